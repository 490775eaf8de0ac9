// Lumaport 3, the main program.
#include "pixkit/pixkit.h"
#include "platform/display.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings/install_defaults.h"
#include "settings/utilities.h"
#include "handover_polling/handover_polling.h"
#include "main_window/app.h"
#include "menubar/menu_bar.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"
#include "video/page/unsupported_file_dlg.h"
#include "settings_dialog/wizard_dialog.h"
#include "video/picker/converted_dlg.h"
#include "video/shortcut/movie_shortcut.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr int kIdsNoDisplay = 61001;
constexpr int kIdsDisplayUnreachable = 61002;

}  // namespace

int main(int argc, char** argv) {
  // Without its resource bundle the program ends at once, silently.
  auto resources = lp::ResourceBundle::load("LumaportRes");
  if (!resources) return 1;
  lp::setAppResources(std::move(resources));

  // Qt would abort with its own message; say plainly what is missing instead.
  if (lp::namedDisplay().isEmpty()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return 2;
  }

  // A relocated suite has no installer run before it: its first start prepares the folders
  // and the machine-wide defaults itself (only what is missing is written).
  if (!lp::paths::relocationRoot().empty()) {
    lp::install::prepareMachineFolders();
    lp::settings::writeMachineDefaults();
  }

  // A display that is named but does not answer (no server behind DISPLAY) ends as plainly.
  std::optional<QApplication> application;
  lp::openDisplayOrExit([&] { application.emplace(argc, argv); }, lp::resString(kIdsDisplayUnreachable));
  lp::settings::setRecMonitorFailureSignal([] { QApplication::beep(); });
  // The picture decoder's memory limit and the tag reader are set before any worker runs.
  lp::pixkit::initialize();
  // The pages' libraries register their classes; the menu bar is ours, the rest stand as
  // placeholders until their libraries land.
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  lp::RegisterUnsupportedFileDialog();
  lp::settings_dialog::RegisterSettingsDialogs();
  lp::RegisterConvertedVideoPicker();
  lp::RegisterMovieShortCut();
  RegisterPlaceholderItems();
  RegisterMenuBarItem();
  // The feed page's pick-up handle comes with the feed page's library; until then the
  // feed-import cycles stop where they need it.
  lp::mainWindowParts().makeHandOverThreads = [] {
    return std::make_unique<lp::handover::HandOverPolling>(lp::handover::HandOverPolling::Options{});
  };
  QStringList args = QApplication::arguments();
  args.removeFirst();
  return CClipwrightApp().InitInstance(args, QDir::currentPath());
}
