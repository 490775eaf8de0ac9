// LpKzMon's service shell: switches, its unit, the service run's start argument, control code
// 128 and stop, and the program's exit codes.
#include "kz_monitor/kz_service.h"

#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "platform/endpoint.h"
#include "platform/registry.h"
#include "platform/systemd.h"
#include "settings/utilities.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

using namespace lp::kzmon;

namespace {

// One switch line as RunSwitch gets it, the exit code it must return, and the FakeServiceControl
// operations it must cause, compared in full and in order.
struct SwitchCase {
  const char* line;
  int exitCode;
  std::vector<std::string> operations;  // FakeServiceControl calls, in order
};

// Gives gtest the quoted switch line as the case's name in failure output.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Switches : public testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, ActOnTheUserService) {
  lp::test::FakeServiceControl services;
  // The service is installed first and the calls cleared, so only the switch's own calls are
  // compared; this is why "-Install" is refused with 1 and "-stop" fails with 1 when nothing runs.
  services.install(MonitorServiceDefinition("/opt/lumaport/bin/LpKzMon"));
  services.calls.clear();
  EXPECT_EQ(RunSwitch(GetParam().line, services, "/opt/lumaport/bin/LpKzMon"),
            GetParam().exitCode);
  std::vector<std::string> operations;
  for (const auto& call : services.calls) operations.push_back(call.op);
  EXPECT_EQ(operations, GetParam().operations);
}

// Matching ignores case and takes either '-' or '/' as the prefix. A switch followed by more words
// ("-Install now") or an unknown one gives 2 without any service call. "-Uninstall" stops before
// it removes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Switches,
    testing::Values(SwitchCase{"-Install", 1, {"install"}},  // installed already: refused
                    SwitchCase{"/START", 0, {"start"}},
                    SwitchCase{"-stop", 1, {"stop"}},  // not running
                    SwitchCase{"-AutoStart", 0, {"setStartType"}},
                    SwitchCase{"/manualstart", 0, {"setStartType"}},
                    SwitchCase{"-Uninstall", 0, {"stop", "remove"}},
                    SwitchCase{"-Install now", 2, {}},
                    SwitchCase{"-Bogus", 2, {}}));

// Starts with nothing installed, so the odd-cased switch must install: a user service started on
// demand with no dependencies. Its unit has a 600 s stop timeout and no RuntimeDirectory line,
// since systemd removes such a folder when the service stops.
TEST(KzService, InstallsAUserServiceThatStopsSlowlyAndKeepsTheRuntimeFolder) {
  lp::test::FakeServiceControl services;
  ASSERT_EQ(RunSwitch("-iNSTALL", services, "/opt/lumaport/bin/LpKzMon"), kExitSuccess);
  const auto* service = services.find(kRecMonitorServiceName);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->definition.scope, lp::ServiceScope::User);
  EXPECT_EQ(service->definition.start, lp::ServiceStart::OnDemand);
  EXPECT_TRUE(service->definition.dependsOn.empty());
  std::string text;
  ASSERT_TRUE(lp::systemd::serviceUnitText(service->definition, "/env", text));
  EXPECT_NE(text.find("TimeoutStopSec=600\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("RuntimeDirectory"), std::string::npos) << text;
  EXPECT_NE(text.find("/opt/lumaport/bin/LpKzMon"), std::string::npos) << text;
}

// A simulated server that accepts every connection and sends nothing.
class QuietKorvoServer : public KorvoServer {
 public:
  // Accepts the registration and never keeps the events pointer, so the run under test gets no
  // recording events.
  int32_t Advise(KorvoEvents*, uint32_t& cookie) override {
    cookie = 1;
    return 0;
  }
  int32_t Unadvise(uint32_t) override { return 0; }
};

class SilentNotify : public KorvoNotify {
 public:
  void Post(int) override {}
};

struct ServiceRunCase {
  const char* description;
  std::string startArgument;
  bool stopByCode128;
  // Compared as "program switch" strings, one per run the RecordingProcessRunner recorded.
  std::vector<std::string> started;  // programs and their switch, in order
};

void PrintTo(const ServiceRunCase& c, std::ostream* os) { *os << c.description; }

class ServiceRun : public testing::TestWithParam<ServiceRunCase> {};

TEST_P(ServiceRun, StartsItsHelpersAndEndsOnStop) {
  const ServiceRunCase& c = GetParam();
  lp::test::ScopedRoot root;
  // The helper programs' paths are built from this ROOTPATH, kept inside the scoped root, so the
  // expected paths below start with /opt/lumaport/bin.
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
      .writeString("ROOTPATH", "/opt/lumaport/bin");
  QuietKorvoServer server;
  SilentNotify notify;
  lp::test::FakeSleepInhibitor inhibitor;
  lp::test::RecordingProcessRunner runner;
  std::promise<void> running;
  // The last member is called once the service runs; the stop is sent only after that, so it
  // cannot arrive before the service is ready for it.
  ServiceEnvironment environment{server, notify, inhibitor, runner, c.startArgument,
                                 [&] { running.set_value(); }};
  auto run = std::async(std::launch::async, [&] { return RunMonitorService(environment); });
  ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Code 128 goes as a command over the user service's control socket; otherwise the stop is the
  // one SIGTERM would make.
  if (c.stopByCode128) {
    ASSERT_TRUE(lp::sendCommand(
        lp::serviceControlSocket(kRecMonitorServiceName, lp::ServiceScope::User),
        lp::controlCommand(128)));
  } else {
    RequestServiceStop();  // SIGTERM
  }
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), kExitSuccess);
  std::vector<std::string> started;
  for (const auto& call : runner.calls)
    started.push_back(call.program + " " + (call.args.empty() ? "" : call.args[0]));
  EXPECT_EQ(started, c.started);
}

// "createlink" starts LpKzTray /install; "createlinkMCE" starts LpKzTrayMce /install instead; code
// 128 adds LpKzTray /uninstall. "CreateLink" matches neither argument, so case counts here, and
// only the uninstall runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRun,
    testing::Values(
        ServiceRunCase{"no argument, stop", "", false, {}},
        ServiceRunCase{"createlink, stop", "createlink", false, {"/opt/lumaport/bin/LpKzTray /install"}},
        ServiceRunCase{"createlinkMCE, code 128", "createlinkMCE", true,
                       {"/opt/lumaport/bin/LpKzTrayMce /install",
                        "/opt/lumaport/bin/LpKzTray /uninstall"}},
        ServiceRunCase{"other argument, code 128", "CreateLink", true,
                       {"/opt/lumaport/bin/LpKzTray /uninstall"}}));

// The program itself, as a process: its exit code, and what it said on stderr.
int runLpKzMon(const std::vector<std::string>& args, bool underServiceManager, std::string& said) {
  const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/LpKzMon";
  lp::test::TempFolder folder;
  const std::string errFile = folder.path() / "stderr";
  // INVOCATION_ID, which systemd sets for each service it starts, is set or removed to choose
  // whether the program believes a service manager started it; JOURNAL_STREAM is removed in both
  // cases.
  const int pid = lp::test::forkChild([&] {
    if (underServiceManager) setenv("INVOCATION_ID", "0123456789abcdef", 1);
    else unsetenv("INVOCATION_ID");
    unsetenv("JOURNAL_STREAM");
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 leaves the new stderr without close-on-exec, so it survives execv while the opened
    // descriptor closes; 126 when the file cannot be opened or duplicated.
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) return 126;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails.
    return 127;
  });
  // A child killed by a signal gives 128 plus the signal's number, which no case expects.
  const int status = lp::test::waitChild(pid);
  std::ifstream err(errFile);
  said.assign(std::istreambuf_iterator<char>(err), {});
  return status;
}

// Every way it ends without doing its work says why in one line, keeping its exit code; a
// switch done says nothing. In order, on one relocated install.
TEST(LpKzMonProgram, ExitCodesAndOneLineOnStderr) {
  lp::test::ScopedRoot root;
  const std::string relocated = "relocated (LUMAPORT_ROOT), and a relocated install calls no service manager";
  struct Case {
    std::vector<std::string> args;
    bool underServiceManager;
    int code;
    std::string says;  // empty: nothing
  } cases[] = {
      {{}, false, kExitFailure, "runs only as its service"},
      {{}, true, kExitFailure, "no Korvo TV platform server"},
      {{"-Whatever"}, false, kExitUnknownSwitch, "unknown switch \"-Whatever\""},
      {{"-Start"}, false, kExitFailure, "\"-Start\" was not carried out: the service is not installed"},
      {{"-Install"}, false, kExitSuccess, ""},
      {{"-Install"}, false, kExitFailure, "\"-Install\" was not carried out: the service is installed already"},
      {{"-Start"}, false, kExitFailure, "\"-Start\" was not carried out: this install is " + relocated},
      {{"-Stop"}, false, kExitFailure, "\"-Stop\" was not carried out: this install is " + relocated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string said;
    EXPECT_EQ(runLpKzMon(c.args, c.underServiceManager, said), c.code);
    // A case with no text must leave stderr empty; any other must contain its text and hold
    // exactly one newline, so it is a single line.
    if (c.says.empty()) {
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
