/*
 * Carries out LpKzMon's command-line switches and its service run. RunSwitch matches the switch
 * word in any letter case, calls the service control, and logs why a refused call failed, going by
 * errno. RunMonitorService opens the control socket and runs any tray install its start argument
 * asks for. It then starts the recording monitor at a lower priority and checks the stop flag
 * every 100 ms. When SIGTERM or control code 128 sets the flag, it stops the monitor.
 */
#include "kz_monitor/kz_service.h"

#include "kz_monitor/recording_monitor.h"
#include "platform/endpoint.h"
#include "settings/utilities.h"

#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

namespace lp::kzmon {

namespace {

// The stop event of the run, in-process: set by SIGTERM and by control code 128.
volatile sig_atomic_t g_stopRequested = 0;

// A higher nice value gives the process a lower priority than normal.
constexpr int kBelowNormalNice = 10;
constexpr auto kStopSlice = std::chrono::milliseconds(100);

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Why the service control refused a switch, from the errno it left.
const char* whyNotCarriedOut(int error) {
  switch (error) {
    case EEXIST: return "the service is installed already";
    case ENOENT: return "the service is not installed";
    case EBUSY: return "the service runs already";
    case ENOTSUP: return "this install is relocated (LUMAPORT_ROOT), and a relocated install calls no service manager";
    case EHOSTDOWN: return "no service manager runs";
    default: return "the user's service manager did not carry it out (is one running?)";
  }
}

}  // namespace

lp::ServiceDefinition MonitorServiceDefinition(const std::string& program) {
  lp::ServiceDefinition service;
  service.name = kRecMonitorServiceName;
  service.displayName = kRecMonitorServiceName;
  service.program = program;
  service.scope = lp::ServiceScope::User;
  service.start = lp::ServiceStart::OnDemand;
  // A running conversion is given time to end and be handed over. No RuntimeDirectory=:
  // systemd would delete the runtime folder, locks and sockets included, at each stop.
  service.extra = {"TimeoutStopSec=600"};
  return service;
}

int RunSwitch(const std::string& line, lp::ServiceControl& services, const std::string& program) {
  const auto unknown = [&line] {
    syslog(LOG_ERR, "unknown switch \"%s\" (-Install, -Uninstall, -Start, -Stop, -AutoStart, -ManualStart)",
           line.c_str());
    return kExitUnknownSwitch;
  };
  // An empty line, or one that starts with neither "-" nor "/", returns kExitUnknownSwitch. Since
  // the whole rest of the line is compared, "-Install now" is unknown too.
  if (line.empty() || (line[0] != '-' && line[0] != '/')) return unknown();
  const std::string name = kRecMonitorServiceName;
  const std::string command = lower(line.substr(1));
  bool done = false;
  // Cleared so that a stale errno is not blamed for a call that fails without setting one.
  errno = 0;
  if (command == "install") {
    done = services.install(MonitorServiceDefinition(program));
  } else if (command == "uninstall") {
    // The stop's result is ignored, so removing a service that is already stopped still goes
    // ahead.
    services.stop(name);  // a stopped service is removed all the same
    done = services.remove(name);
  } else if (command == "start") {
    done = services.start(name);
  } else if (command == "stop") {
    done = services.stop(name);
  } else if (command == "autostart") {
    done = services.setStartType(name, lp::ServiceStart::Automatic);
  } else if (command == "manualstart") {
    done = services.setStartType(name, lp::ServiceStart::OnDemand);
  } else {
    return unknown();
  }
  if (done) return kExitSuccess;
  syslog(LOG_ERR, "\"%s\" was not carried out: %s", line.c_str(), whyNotCarriedOut(errno));
  return kExitFailure;
}

void RequestServiceStop() { g_stopRequested = 1; }

int RunMonitorService(ServiceEnvironment& environment) {
  // Reset so that a stop left from an earlier run in the same process does not end this one at
  // once.
  g_stopRequested = 0;
  lp::CommandEndpoint controls(
      lp::serviceControlSocket(kRecMonitorServiceName, lp::ServiceScope::User),
      [&environment](const std::string& line, uid_t) {
        int code = 0;
        // Lines that do not parse, and any code other than 128, are ignored.
        if (!lp::parseControlCommand(line, code) || code != kUninstallControlCode) return;
        RequestServiceStop();
        RunUtilityProgram("LpKzTray", "/uninstall", environment.runner);
      });
  if (!controls.listening()) {
    syslog(LOG_ERR, "LpKzMon: the control socket cannot be opened: %m");
    return kExitFailure;
  }
  if (environment.startArgument == "createlink")
    RunUtilityProgram("LpKzTray", "/install", environment.runner);
  else if (environment.startArgument == "createlinkMCE")
    RunUtilityProgram("LpKzTrayMce", "/install", environment.runner);

  RecordingMonitor monitor(environment.server, environment.notify, environment.inhibitor);
  // A negative result means there is no server. With makeRealKorvoServer this is always the case,
  // so the run ends here.
  const int32_t started = monitor.Start();
  if (started < 0) {
    syslog(LOG_ERR, "LpKzMon: no Korvo TV platform server (0x%08X); the monitor ends",
           static_cast<unsigned>(started));
    return kExitFailure;
  }
  // The nice value is saved so the normal priority can be restored before stopping.
  const int normalNice = getpriority(PRIO_PROCESS, 0);
  setpriority(PRIO_PROCESS, 0, kBelowNormalNice);
  if (environment.onRunning) environment.onRunning();
  while (!g_stopRequested) std::this_thread::sleep_for(kStopSlice);
  setpriority(PRIO_PROCESS, 0, normalNice);  // only root may raise it again; tried all the same
  monitor.Stop();  // joins the conversions; a running one is stopped and handed over
  return kExitSuccess;
}

}  // namespace lp::kzmon
