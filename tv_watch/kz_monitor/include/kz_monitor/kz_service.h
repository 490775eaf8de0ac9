// LpKzMon's service shell: a systemd user service of the installing user (no root process
// converts outside input). Switches install, remove, start, stop and reconfigure it; started
// by the service manager it runs the recording monitor until SIGTERM or control code 128.
#pragma once

#include "kz_monitor/korvo.h"
#include "platform/process.h"
#include "platform/sleep_inhibitor.h"

#include <functional>
#include <string>

namespace lp::kzmon {

enum ExitCode : int { kExitSuccess = 0, kExitFailure = 1, kExitUnknownSwitch = 2 };

// The user control code that also removes the platform tray's start-up entry.
inline constexpr int kUninstallControlCode = 128;

// The unit "-Install" makes for program.
lp::ServiceDefinition MonitorServiceDefinition(const std::string& program);

// A command line starting with "-" or "/": the switch (the rest of the line as a whole, in any
// letter case) acted on through services.
int RunSwitch(const std::string& line, lp::ServiceControl& services, const std::string& program);

struct ServiceEnvironment {
  KorvoServer& server;
  KorvoNotify& notify;
  SleepInhibitor& inhibitor;
  lp::ProcessRunner& runner;  // starts the platform's tray helpers
  std::string startArgument;  // LP_SERVICE_ARG
  std::function<void()> onRunning;  // tests: the monitor is up
};

// The service run: 0 after a stop, 1 when the control socket or the monitor cannot be had.
int RunMonitorService(ServiceEnvironment& environment);
// What SIGTERM does: ends a service run (safe in a signal handler).
void RequestServiceStop();

}  // namespace lp::kzmon
