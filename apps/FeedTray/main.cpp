// FeedTray: one per machine; a second start passes "/exit" or "/uninstall" on to the first.
#include "feed_tray/feed_tray_wnd.h"
#include "feeds/rss_manager.h"
#include "feeds/store_feed_settings.h"
#include "media_center/media_center.h"
#include "platform/display.h"
#include "platform/end_signals.h"
#include "platform/endpoint.h"
#include "platform/lock_holders.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "tray/system_tray_icon.h"
#include "tray/tray_tools.h"

#include <QApplication>
#include <QSessionManager>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kIdsNoDisplay = 61001;
constexpr int kIdsShortcutName = 104;
constexpr int kIdsShortcutDescription = 105;
constexpr int kTrayMenu = 131;

std::string shortcutPath() {
  return (lp::paths::autostart() / lp::resString(kIdsShortcutName).toStdString()).string();
}

void setStartupShortcut(bool create) {
  if (create)
    lp::CreateShellLink(shortcutPath(), lp::resString(kIdsShortcutDescription).toStdString(),
                        (lp::paths::programFolder() / "FeedTray").string());
  else
    ::unlink(shortcutPath().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const lp::AppResourcesScope resources(lp::loadProgramBundle("FeedTrayRes"));
  if (!resources.loaded()) return 1;
  if (IsMediaCenterPresent()) lp::lowerOwnPriority();

  lp::TraySwitches switches =
      lp::ScanTraySwitches(lp::JoinArguments(std::vector<std::string>(argv + 1, argv + argc)));
  bool existed = false;
  auto instance = lp::NamedMutex::create(lp::feeds::kFeedTrayMutexName, true, &existed);
  if (!instance) {
    // Refused (an account outside the suite's group, say): a start that did not run failed.
    lp::sayWhyStartEnds("FeedTray", lp::feeds::kFeedTrayMutexName);
    return 1;
  }
  if (existed) {
    // Nobody listening means nobody to tell: the start ends without effect, saying who runs.
    const std::string endpoint = lp::endpointPath("FeedTray");
    bool told = false;
    if (switches.exit)
      told = lp::sendCommand(endpoint, lp::feedtray::kCloseCommand);
    else if (switches.uninstall)
      told = lp::sendCommand(endpoint, lp::feedtray::kUninstallCommand);
    // Refused its name by a program that is not the suite's: a start that did not run failed.
    if (!told && !lp::SayAlreadyRuns("FeedTray", lp::feeds::kFeedTrayMutexName)) return 1;
    return 0;
  }
  if (switches.exit) return 0;
  if (switches.uninstall) {
    setStartupShortcut(false);
    return 0;
  }
  if (lp::namedDisplay().isEmpty()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  lp::feeds::StoreFeedSettings settings;
  lp::SystemTrayIcon tray(kTrayMenu, lp::feedtray::kCommandStartMainProgram);
  lp::feedtray::FeedTrayHooks hooks;
  hooks.startMainProgram = [] { lp::StartMainProgram(lp::systemProcessRunner()); };
  hooks.startupShortcut = setStartupShortcut;
  hooks.quit = [] { QCoreApplication::quit(); };
  lp::feedtray::FeedTrayWnd window(settings, tray, hooks);

  lp::CommandEndpoint endpoint(lp::endpointPath("FeedTray"),
                               [&window](const std::string& line, uid_t) {
                                 lp::postCall(&window, [&window, line] { window.OnRemoteCommand(line); });
                               });
  // Without its socket nobody could close it (a later "/exit" would go nowhere).
  if (!endpoint.listening()) {
    std::fprintf(stderr, "FeedTray: cannot listen at %s: %s\n",
                 lp::endpointPath("FeedTray").c_str(), std::strerror(errno));
    return 1;
  }

  // The end of the session, SIGTERM, SIGHUP and SIGINT close it as "/exit" would.
  const lp::EndSignals endSignals(&window, [&window] { window.Close(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager&) { window.Close(); });

  window.Start(switches.install);
  return app.exec();
}
