// LpKzMon: converts the Korvo TV platform's recordings as a systemd user service. With a
// switch ("-Install", "/Stop" ...) it manages its own service; without one it runs the
// recording monitor, but only when the service manager started it.
#include "kz_monitor/kz_service.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void onStopSignal(int) { lp::kzmon::RequestServiceStop(); }

}  // namespace

int main(int argc, char** argv) {
  lp::openProgramLog("LpKzMon", LOG_DAEMON);
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (!line.empty() && (line[0] == '-' || line[0] == '/'))
    return lp::kzmon::RunSwitch(line, lp::systemServiceControl(), program);

  if (!std::getenv("INVOCATION_ID")) {
    syslog(LOG_ERR, "LpKzMon runs only as its service");
    return lp::kzmon::kExitFailure;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  auto server = lp::kzmon::makeRealKorvoServer();
  auto notify = lp::kzmon::makeRealKorvoNotify();
  auto inhibitor = lp::makeLogindSleepInhibitor();
  const char* argument = std::getenv(lp::kServiceArgVariable);
  lp::kzmon::ServiceEnvironment environment{*server, *notify, *inhibitor,
                                            lp::systemProcessRunner(), argument ? argument : "",
                                            {}};
  return lp::kzmon::RunMonitorService(environment);
}
