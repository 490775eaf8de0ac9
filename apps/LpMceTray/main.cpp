// LpMceTray: converts finished Media Center recordings from the tray, one instance per machine.
// A second start passes "/exit" or "/uninstall" on to the first; "/createlink" and
// "/deletelink" write or remove the common start-up entry and end at once, without a display
// (pkexec passes none).
#include "drive_helpers/drive_helpers.h"
#include "mce_tray/mce_tray_wnd.h"
#include "mce_tray/tray_log.h"
#include "platform/display.h"
#include "platform/end_signals.h"
#include "platform/endpoint.h"
#include "platform/global_names.h"
#include "platform/lock_holders.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/stoppable_wait.h"
#include "platform/ui_call.h"
#include "settings/utilities.h"
#include "tray/system_tray_icon.h"
#include "tray/tray_tools.h"

#include <QApplication>
#include <QSessionManager>

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int kIdsNoDisplay = 61001;
constexpr int kIdsShortcutName = 104;
constexpr int kIdsShortcutDescription = 105;
constexpr int kTrayMenu = 131;
constexpr char kStopMessage[] = "OrvaneLPMCEtMonitorStop";
constexpr char kUninstallMessage[] = "OrvaneLPMCEtMonitorUninstall";

bool makeStartupLink(bool create) {
  const std::string link =
      (lp::paths::commonAutostart() / lp::resString(kIdsShortcutName).toStdString()).string();
  if (!create) return ::unlink(link.c_str()) == 0 || errno == ENOENT;
  return lp::CreateShellLink(link, lp::resString(kIdsShortcutDescription).toStdString(),
                             (lp::paths::programFolder() / "LpMceTray").string());
}

// The poll's steps, told to syslog (debug level) only when they change.
void tracePoll(const char* text) {
  static const char* last = nullptr;
  if (text == last) return;
  last = text;
  syslog(LOG_DEBUG, "%s", text);
}

// One path from the queue through the library's exports. The library is loaded by full path
// at the first poll that finds it and kept: loading it anew every 300 ms would cost more than
// the rest of the idle program.
std::optional<std::string> takeQueuedThroughLibrary() {
  static void* handle = nullptr;
  if (!handle) {
    const std::string library = (lp::paths::programFolder() / "libLpMceWatch.so").string();
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      tracePoll("MCE TRAY: OOPS!");
      return std::nullopt;
    }
    tracePoll("MCE TRAY: FOUND DLL");
  }
  auto get = reinterpret_cast<char16_t* (*)()>(dlsym(handle, "GetQueuedFile"));
  auto release = reinterpret_cast<void (*)(char16_t*)>(dlsym(handle, "FreeWSTR"));
  if (!get || !release) return std::nullopt;
  tracePoll("MCE TRAY: FOUND PROC");
  char16_t* text = get();
  if (!text) return std::nullopt;
  std::string path = QString::fromUtf16(text).toStdString();
  release(text);
  tracePoll("MCE TRAY: SUCCEEDED GET");
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const lp::AppResourcesScope resources(lp::loadProgramBundle("LpMceTrayRes"));
  if (!resources.loaded()) return 1;
  lp::lowerOwnPriority();
  openlog("LpMceTray", LOG_PID, LOG_USER);

  const lp::TraySwitches switches =
      lp::ScanTraySwitches(lp::JoinArguments(std::vector<std::string>(argv + 1, argv + argc)));
  if (switches.createLink) return makeStartupLink(true) ? 0 : 1;
  if (switches.deleteLink) return makeStartupLink(false) ? 0 : 1;

  bool existed = false;
  auto instance = lp::NamedMutex::create(lp::kMceMonitorRunningName, true, &existed);
  if (!instance) {
    // Refused (an account outside the suite's group, say): a start that did not run failed.
    lp::sayWhyStartEnds("LpMceTray", lp::kMceMonitorRunningName);
    return 1;
  }
  if (existed) {
    // Nobody listening means nobody to tell: the start ends without effect, saying who runs.
    const std::string endpoint = lp::endpointPath("LpMceTray");
    bool told = false;
    if (switches.exit)
      told = lp::sendCommand(endpoint, kStopMessage);
    else if (switches.uninstall)
      told = lp::sendCommand(endpoint, kUninstallMessage);
    // Refused its name by a program that is not the suite's: a start that did not run failed.
    if (!told && !lp::SayAlreadyRuns("LpMceTray", lp::kMceMonitorRunningName)) return 1;
    return 0;
  }
  if (switches.exit) return 0;
  if (switches.uninstall) {
    makeStartupLink(false);
    return 0;
  }
  if (lp::namedDisplay().isEmpty()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return lp::kExitNoDisplay;
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  lp::mcetray::TrayLog log;
  lp::SystemTrayIcon tray(kTrayMenu, lp::mcetray::kCmdOpenMainProgram);
  lp::mcetray::MceTrayHooks hooks;
  hooks.takeQueued = takeQueuedThroughLibrary;
  hooks.runSelfElevated = [](const std::string& parameters) {
    return RunUtilityElevated("LpMceTray", parameters.c_str(), IsUserAdmin());
  };
  hooks.makeStartupLink = makeStartupLink;
  hooks.isAdmin = [] { return IsUserAdmin(); };
  hooks.startMainProgram = [] { lp::StartMainProgram(lp::systemProcessRunner()); };
  hooks.close = [] { QCoreApplication::quit(); };
  hooks.log = [&log](const std::string& message, const std::string& detail) {
    log.write(message, detail);
  };
  lp::mcetray::MceTrayWnd window(tray, hooks);

  lp::CommandEndpoint endpoint(lp::endpointPath("LpMceTray"),
                               [&window](const std::string& line, uid_t) {
                                 lp::postCall(&window, [&window, line] {
                                   if (line == kStopMessage) window.OnMceRecordExit();
                                   if (line == kUninstallMessage) window.OnUninstallMessage();
                                 });
                               });
  // Without its socket nobody could close it (a later "/exit" would go nowhere).
  if (!endpoint.listening()) {
    std::fprintf(stderr, "LpMceTray: cannot listen at %s: %s\n",
                 lp::endpointPath("LpMceTray").c_str(), std::strerror(errno));
    return 1;
  }

  // The end of the session, SIGTERM, SIGHUP and SIGINT close the window (a queue wait in
  // progress gives up, so the quit is seen); a recording being converted loses its partial
  // output and goes back to the queue, for the next start to convert.
  const lp::EndSignals endSignals(&window, [] { QCoreApplication::quit(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [](QSessionManager&) { QCoreApplication::quit(); });

  window.Create();
  if (switches.install) makeStartupLink(true);
  const int code = app.exec();
  // A queue step still waiting for the lock (held elsewhere, perhaps for good) gives up, so the
  // window's worker ends. The clear of a recording whose conversion ended, and the return to the
  // queue of one whose conversion the end cut short, still try the lock for a bounded while.
  lp::requestProcessStop();
  return code;
}
