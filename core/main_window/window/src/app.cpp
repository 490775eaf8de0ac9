#include "main_window/app.h"

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "main_window/converter_dlg.h"
#include "platform/end_signals.h"
#include "shared_dialogs/shared_dialogs.h"
#include "startup/command_line.h"
#include "startup/instance.h"

#include <QApplication>

namespace {

QString caption() { return QString::fromLatin1(kProductCaption); }

}  // namespace

int CClipwrightApp::InitInstance(const QStringList& args, const QString& currentDir) {
  const lp::startup::StartRequest request = lp::startup::ParseCommandLine(args, currentDir);
  if (request.messageId != 0) {
    BrindleMessageBox(request.messageId, caption(), lp::MB_ICONEXCLAMATION);
  }
  if (request.end) return 0;

  lp::startup::InstanceGuard instance;
  const lp::startup::InstanceResult held = instance.acquire();
  if (held != lp::startup::InstanceResult::First) {
    if (const QString message = instance.messageText(held); !message.isEmpty()) {
      BrindleMessageBox(message, caption(), lp::MB_ICONINFORMATION);
    }
    return lp::startup::InstanceGuard::exitCodeFor(held);
  }

  if (request.kind == lp::startup::StartSwitch::CaptureIds) {
    if (auto& run = lp::mainWindowParts().startupDialogs.movieShortCut) run(request.argument);
    return 0;
  }

  g_StartPanel = request.startPanel;
  CPnConverterDlg window;
  // From here on a logout, a shutdown, a closed terminal or Ctrl+C closes the window as File >
  // Exit does; before, nothing of this run is in its lists yet and the default end loses nothing.
  const lp::EndSignals endSignals(&window, [&window] { window.EndOnRequest(); });
  // Sorted once the window shows: the window stays whatever they turn out to be.
  if (request.withFileList || !request.files.isEmpty()) window.SetStartFiles(request.files);
  // The splash shows while the stage is built and goes 2 s after the window is set up; it
  // stands above the main window but steps down for any box or dialog set-up shows.
  CSplashWnd splash;
  splash.SetAnnouncedWindow(&window);
  if (splash.Create()) {
    splash.show();
    QApplication::processEvents();
    window.closeSplash = [&splash] { splash.CloseSplash(); };
  }
  window.DoModal();
  return 0;
}
