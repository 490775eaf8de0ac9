/*
 * Tests the platform's process runner, desktop opener and service back ends. The first part runs
 * real programs through systemProcessRunner and checks argument passing, exit codes, time-outs,
 * reaping of dropped children, working folders, errno on failure, nice level and descriptor
 * inheritance. The opener tests check which addresses count as web URLs, using both a recording
 * fake and the real opener. The service part checks the fake service manager's rules, the text of
 * the generated systemd units and environment files, and SystemdServiceControl. That class is
 * driven through a RecordingProcessRunner whose responder answers "systemctl show" from the
 * fixture's active_ field, so each test reads back the exact systemctl command lines it caused.
 */
#include "platform/process.h"
#include "platform/endpoint.h"
#include "platform/files.h"
#include "platform/systemd.h"

#include "fakes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace lp {
namespace {

namespace fs = std::filesystem;

TEST(ProcessRunner, ArgumentsArriveUnchanged) {
  // No shell in between: blanks, quotes, "$", "*" and empty words reach the program as given.
  const std::vector<std::string> words = {"two words", "\"quoted\" 'single'", "$HOME", "*",
                                          "", "back\\slash;|&"};
  // "%s\n" is reused for each further argument, so printf prints every word on its own line; the
  // empty word gives an empty line.
  std::vector<std::string> args{"%s\n"};
  args.insert(args.end(), words.begin(), words.end());
  std::string output;
  int code = -1;
  // run returns whether the program ran; its exit status goes to code.
  ASSERT_TRUE(systemProcessRunner().run("/usr/bin/printf", args, &output, &code));
  EXPECT_EQ(code, 0);
  std::string expected;
  for (const auto& w : words) expected += w + "\n";
  EXPECT_EQ(output, expected);
}

TEST(ProcessRunner, ExitCodes) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"/bin/true", {}, 0},
      {"/bin/false", {}, 1},
      {"false", {}, 1},  // looked up in PATH
      {"/bin/ls", {"/no/such/folder"}, 2},
  };
  for (const auto& c : cases) {
    auto child = systemProcessRunner().start(c.program, c.args);
    ASSERT_TRUE(child) << c.program;
    int code = -1;
    EXPECT_TRUE(child->wait(ChildProcess::kInfinite, &code)) << c.program;
    EXPECT_EQ(code, c.code) << c.program;
  }
}

TEST(ProcessRunner, WaitTimesOutThenSeesTheKilledProgram) {
  auto child = systemProcessRunner().start("/bin/sleep", {"5"});
  ASSERT_TRUE(child);
  // sleep runs for 5 s, so a 100 ms wait returns false.
  EXPECT_FALSE(child->wait(100));
  ASSERT_EQ(kill(child->pid(), SIGKILL), 0);
  int code = -1;
  EXPECT_TRUE(child->wait(ChildProcess::kInfinite, &code));
  // A signal death is reported as 128 plus the signal number: SIGKILL 9 gives 137.
  EXPECT_EQ(code, 128 + SIGKILL);
  // The child was already reaped by the first wait, so a zero wait still returns the same code.
  EXPECT_TRUE(child->wait(0, &code));  // a second wait gives the same result
  EXPECT_EQ(code, 128 + SIGKILL);
}

// A program whose object was dropped while it ran is reaped when it ends, without another
// start: no zombie stays behind (its /proc entry goes once it is reaped).
TEST(ProcessRunner, ADroppedChildIsReapedWhenItEnds) {
  struct {
    const char* what;
    const char* seconds;
    int count;
    bool kill;
  } cases[] = {{"ends by itself", "0.3", 1, false}, {"killed", "30", 1, true},
               {"two at once", "0.2", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> pids;
    for (int n = 0; n < c.count; ++n) {
      // child goes out of scope at the end of each iteration; only its pid is kept.
      auto child = systemProcessRunner().start("/bin/sleep", {c.seconds});
      ASSERT_TRUE(child);
      pids.push_back(child->pid());
    }
    if (c.kill) {
      ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    }
    for (int pid : pids) {
      const fs::path entry = "/proc/" + std::to_string(pid);
      // Polls for up to 1000 × 10 ms = 10 s. A zombie keeps its /proc entry until it is reaped.
      for (int i = 0; i < 1000 && fs::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(fs::exists(entry)) << "still a zombie";
    }
  }
}

TEST(ProcessRunner, RunsInTheWorkingFolder) {
  test::TempFolder folder;
  // The third argument is the working folder, so touch's relative name lands there.
  auto child = systemProcessRunner().start("/usr/bin/touch", {"made-here"}, folder.path().string());
  ASSERT_TRUE(child);
  int code = -1;
  ASSERT_TRUE(child->wait(ChildProcess::kInfinite, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(folder.path() / "made-here"));
}

TEST(ProcessRunner, ReportsWhatCannotStart) {
  // Cleared first so the check sees the errno that start sets.
  errno = 0;
  EXPECT_FALSE(systemProcessRunner().start("/no/such/program", {}));
  EXPECT_EQ(errno, ENOENT);
  // A missing working folder is also reported as ENOENT.
  EXPECT_FALSE(systemProcessRunner().start("/bin/true", {}, "/no/such/folder"));
  EXPECT_EQ(errno, ENOENT);
  // run also accepts null output and code pointers.
  EXPECT_FALSE(systemProcessRunner().run("/no/such/program", {}, nullptr, nullptr));
}

TEST(ProcessRunner, LowPriorityChildRunsNicer) {
  auto normal = systemProcessRunner().start("/bin/sleep", {"5"});
  // The fourth argument asks for low priority.
  auto low = systemProcessRunner().start("/bin/sleep", {"5"}, {}, true);
  ASSERT_TRUE(normal && low);
  // getpriority can legitimately return -1, so errno, cleared before and read after, is the only
  // error signal.
  errno = 0;
  const int normalNice = getpriority(PRIO_PROCESS, normal->pid());
  const int lowNice = getpriority(PRIO_PROCESS, low->pid());
  ASSERT_EQ(errno, 0);
  EXPECT_GT(lowNice, normalNice);
  // 19 is the lowest priority Linux allows.
  EXPECT_EQ(lowNice, 19);
  // Both sleepers are killed and waited for so none outlives the test.
  kill(normal->pid(), SIGKILL);
  kill(low->pid(), SIGKILL);
  normal->wait(ChildProcess::kInfinite);
  low->wait(ChildProcess::kInfinite);
}

TEST(ProcessRunner, NoDescriptorLeaksIntoTheProgram) {
  // A lock file descriptor inherited by a child would keep a named object alive after us.
  test::TempFolder folder;
  // Opened without O_CLOEXEC, so it survives exec unless the runner closes it.
  int fd = open((folder.path() / "lock").c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC
  ASSERT_GE(fd, 0);
  // Moved to 57 so it has a fixed number. ls lists its own descriptors, so a "57" in the output
  // means the descriptor leaked.
  ASSERT_EQ(dup2(fd, 57), 57);
  std::string output;
  ASSERT_TRUE(systemProcessRunner().run("/bin/ls", {"/proc/self/fd"}, &output, nullptr));
  EXPECT_EQ(output.find("57"), std::string::npos) << output;
  close(57);
  close(fd);
}

TEST(ProcessRunner, RunKillsAProgramThatDoesNotEnd) {
  errno = 0;
  // The fifth argument is a 100 ms limit. Past it, run returns false with errno ETIMEDOUT.
  EXPECT_FALSE(systemProcessRunner().run("/bin/sleep", {"5"}, nullptr, nullptr, 100));
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(DesktopOpener, OnlyWebUrlsAreOpened) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // Accepted cases have an http or https scheme in any letter case, then "//" and a host. A wrong
  // scheme, a missing slash or host, and a space, line feed or DEL anywhere are refused.
  const Case cases[] = {
      {"http://example.com/", true},
      {"HTTPS://Example.com/feed?id=1&x=%20", true},
      {"hTtP://127.0.0.1:8080", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"mailto:someone@example.com", false},
      {"http:/example.com", false},
      {"https://", false},
      {"//example.com", false},
      {"httpx://example.com", false},
      {"http://exa mple.com/", false},
      {"http://example.com/\nfile:///etc/passwd", false},
      {"http://example.com/\x7f", false},
      {"", false},
  };
  // The fake applies the same check and records each address in urls or refused, so the two lists
  // together hold one entry per case.
  test::RecordingDesktopOpener fake;
  for (const auto& c : cases) {
    EXPECT_EQ(isWebUrl(c.url), c.accepted) << c.url;
    EXPECT_EQ(fake.openUrl(c.url), c.accepted) << c.url;
    // The real opener refuses the same ones without reaching the desktop.
    if (!c.accepted) {
      // Only refused addresses reach the real opener, so the test never launches a browser.
      EXPECT_FALSE(systemDesktopOpener().openUrl(c.url)) << c.url;
    }
  }
  EXPECT_EQ(fake.urls.size() + fake.refused.size(), std::size(cases));
}

// A desktop without a browser for the address's scheme: the page is not said to be open.
TEST(DesktopOpener, WithoutABrowserAWebAddressIsNotOpened) {
  test::TempFolder empty;
  std::vector<std::pair<std::string, std::string>> saved;
  // Saves and clears every variable that steers how the desktop picks a browser.
  for (const char* name : {"BROWSER", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                           "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    const char* value = std::getenv(name);
    // "\x01" marks a variable that was unset, so the restore loop can unset it again.
    saved.emplace_back(name, value ? value : "\x01");
    unsetenv(name);
  }
  // Every XDG search folder points at an empty folder, so no handler for the scheme can be found.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
    setenv(name, empty.path().c_str(), 1);
  EXPECT_FALSE(systemDesktopOpener().openUrl("https://example.com/"));
  // Puts back each saved value, or unsets the variables that had none.
  for (const auto& [name, value] : saved) {
    if (value == "\x01") unsetenv(name.c_str());
    else setenv(name.c_str(), value.c_str(), 1);
  }
}

TEST(DesktopOpener, MissingDocumentIsNotOpened) {
  test::TempFolder folder;
  EXPECT_FALSE(systemDesktopOpener().openDocument((folder.path() / "missing.mp4").string()));
  // An empty path is refused just like a missing file.
  EXPECT_FALSE(systemDesktopOpener().openDocument(""));
}

// --- services ---------------------------------------------------------------------------

TEST(FakeServiceControl, FollowsTheServiceManagerRules) {
  test::FakeServiceControl scm;
  ServiceDefinition def;
  def.name = "Monitor";
  def.program = "/usr/bin/monitor";
  // The fake records each call with its operation and result, in the order checked at the end.
  EXPECT_FALSE(scm.start("Monitor"));  // not installed
  EXPECT_EQ(scm.query("Monitor"), ServiceState::NotInstalled);
  ASSERT_TRUE(scm.install(def));
  EXPECT_FALSE(scm.install(def));  // exists
  // Code 128 is refused while the service is not running.
  EXPECT_FALSE(scm.control("Monitor", 128));  // not running
  EXPECT_TRUE(scm.setStartType("Monitor", ServiceStart::Automatic));
  EXPECT_TRUE(scm.start("Monitor", "createlink"));
  EXPECT_FALSE(scm.start("Monitor"));  // already active
  EXPECT_EQ(scm.query("Monitor"), ServiceState::Running);
  // Codes below 128 are refused even when it is running.
  EXPECT_FALSE(scm.control("Monitor", 1));  // not a user-defined code
  EXPECT_TRUE(scm.control("Monitor", 128));
  EXPECT_TRUE(scm.stop("Monitor"));
  EXPECT_FALSE(scm.stop("Monitor"));
  EXPECT_TRUE(scm.remove("Monitor"));

  std::vector<std::pair<std::string, bool>> ops;
  for (const auto& c : scm.calls) ops.emplace_back(c.op, c.result);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"start", false},   {"query", true},   {"install", true}, {"install", false},
      {"control", false}, {"setStartType", true}, {"start", true}, {"start", false},
      {"query", true},    {"control", false}, {"control", true}, {"stop", true},
      {"stop", false},    {"remove", true}};
  EXPECT_EQ(ops, expected);
  // Indexes into calls: 5 is setStartType, 6 the start with "createlink", 10 the accepted control
  // 128.
  EXPECT_EQ(scm.calls[6].argument, "createlink");
  EXPECT_EQ(scm.calls[10].code, 128);
  EXPECT_EQ(scm.calls[5].start, ServiceStart::Automatic);
}

TEST(SystemdUnits, UnitNamesAreEscaped) {
  // The unit name is "lp-", the escaped name and ".service".
  EXPECT_EQ(systemd::serviceUnit("LPScsiHost"), "lp-LPScsiHost.service");
  EXPECT_EQ(systemd::unitBase("Lumaport video recording monitor"),
            "lp-Lumaport\\x20video\\x20recording\\x20monitor");
  // "-" is escaped as \x2d, "/" becomes "-", and an inner "." is kept.
  EXPECT_EQ(systemd::unitBase("a-b/c.d"), "lp-a\\x2db-c.d");
  // A leading "." is escaped as \x2e.
  EXPECT_EQ(systemd::socketUnit(".x"), "lp-\\x2ex.socket");
}

TEST(SystemdUnits, ServiceUnitText) {
  ServiceDefinition def;
  def.name = "LpKzMon";
  def.displayName = "Recording monitor 100% ready";
  def.program = "/opt/lumaport/bin/Lp KzMon";
  def.args = {"-run", "a \"b\" $HOME %h \\"};
  def.dependsOn = {"Korvo Service", "network-online.target"};
  def.extra = {"AmbientCapabilities=CAP_SYS_RAWIO"};
  std::string text;
  ASSERT_TRUE(systemd::serviceUnitText(def, "/run/lumaport-services/lp-LpKzMon.env", text));
  // Inside each quoted word, quotes and backslashes get a backslash, "%" is doubled as a systemd
  // specifier escape and "$" is doubled. The program path is quoted as well. A dependency already
  // named as a unit is kept as it is, while the others are mapped to lp-...service; each one adds
  // Wants and After.
  const char* expected =
      "[Unit]\n"
      "Description=Recording monitor 100%% ready\n"
      "Wants=lp-Korvo\\x20Service.service\nAfter=lp-Korvo\\x20Service.service\n"
      "Wants=network-online.target\nAfter=network-online.target\n"
      "\n[Service]\nType=simple\n"
      "ExecStart=\"/opt/lumaport/bin/Lp KzMon\" \"-run\" \"a \\\"b\\\" $$HOME %%h \\\\\"\n"
      "EnvironmentFile=-/run/lumaport-services/lp-LpKzMon.env\n"
      "AmbientCapabilities=CAP_SYS_RAWIO\n"
      "\n[Install]\nWantedBy=multi-user.target\n";
  // Compared from "[Unit]" on, so anything before that section is ignored.
  EXPECT_EQ(text.substr(text.find("[Unit]")), expected);

  // A user-scope service is wanted by default.target rather than multi-user.target.
  def.scope = ServiceScope::User;
  ASSERT_TRUE(systemd::serviceUnitText(def, "/run/user/lp.env", text));
  EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);

  // What cannot be written safely is refused rather than written half.
  struct Bad {
    const char* what;
    void (*spoil)(ServiceDefinition&);
  };
  const Bad bad[] = {
      {"relative program", [](ServiceDefinition& d) { d.program = "bin/x"; }},
      {"newline in an argument", [](ServiceDefinition& d) { d.args = {"a\nExecStartPre=/bin/x"}; }},
      {"newline in the display name",
       [](ServiceDefinition& d) { d.displayName = "x\n[Service]"; }},
      {"extra line without a setting", [](ServiceDefinition& d) { d.extra = {"[Service]"}; }},
  };
  for (const auto& b : bad) {
    // Each bad case spoils its own copy of the valid definition, so exactly one thing is wrong.
    ServiceDefinition d = def;
    b.spoil(d);
    EXPECT_FALSE(systemd::serviceUnitText(d, "/run/lp.env", text)) << b.what;
  }
}

TEST(SystemdUnits, SocketActivatedService) {
  ServiceDefinition def;
  def.name = "LPScsiHost";
  def.program = "/usr/lib/lumaport/LPScsiHost";
  def.socketActivated = true;
  def.socketPath = "/run/lumaport/LPScsiHost.sock";
  std::string unit, socket;
  ASSERT_TRUE(systemd::serviceUnitText(def, "/run/x.env", unit));
  // A socket-activated service requires its socket unit and starts after it.
  EXPECT_NE(unit.find("Requires=lp-LPScsiHost.socket\nAfter=lp-LPScsiHost.socket\n"),
            std::string::npos);
  ASSERT_TRUE(systemd::socketUnitText(def, socket));
  EXPECT_EQ(socket.substr(socket.find("[Socket]")),
            "[Socket]\nListenStream=/run/lumaport/LPScsiHost.sock\nSocketMode=0660\n"
            "SocketGroup=lumaport\nService=lp-LPScsiHost.service\n"
            "\n[Install]\nWantedBy=sockets.target\n");
  def.socketPath = "relative.sock";
  // A relative socket path is refused.
  EXPECT_FALSE(systemd::socketUnitText(def, socket));
}

TEST(SystemdUnits, EnvironmentFileAndState) {
  std::string text;
  ASSERT_TRUE(systemd::environmentFileText("createlink", text));
  EXPECT_EQ(text, "LP_SERVICE_ARG=\"createlink\"\n");
  ASSERT_TRUE(systemd::environmentFileText("a\"b$c`d\\e 'f'", text));
  EXPECT_EQ(text, "LP_SERVICE_ARG=\"a\\\"b\\$c\\`d\\\\e 'f'\"\n");
  ASSERT_TRUE(systemd::environmentFileText("", text));
  // An empty argument gives an empty file, so no variable is set.
  EXPECT_EQ(text, "");
  // A line end would let the argument set further variables (LD_PRELOAD) in a root service.
  EXPECT_FALSE(systemd::environmentFileText("x\nLD_PRELOAD=/tmp/evil.so", text));

  struct Case {
    const char* output;
    ServiceState state;
  };
  const Case cases[] = {
      {"ActiveState=active\nLoadState=loaded\n", ServiceState::Running},
      {"LoadState=loaded\nActiveState=inactive\n", ServiceState::Stopped},
      {"ActiveState=failed\nLoadState=loaded\n", ServiceState::Stopped},
      {"ActiveState=activating\nLoadState=loaded\n", ServiceState::Starting},
      {"ActiveState=deactivating\nLoadState=loaded\n", ServiceState::Stopping},
      {"ActiveState=inactive\nLoadState=not-found\n", ServiceState::NotInstalled},
      {"", ServiceState::Unknown},
  };
  // Line order does not matter. failed counts as Stopped, LoadState not-found wins over
  // ActiveState, and empty output is Unknown.
  for (const auto& c : cases) EXPECT_EQ(systemd::parseShowOutput(c.output), c.state) << c.output;
}

// The back end against a recording runner: which systemctl calls it makes and when.
class SystemdControl : public ::testing::Test {
 protected:
  // The user layout copies the system one, then changes its unit folder, systemctl prefix and
  // target; both keep the same env folder.
  SystemdControl() {
    system_.unitFolder = root_.path() / "units";
    system_.envFolder = root_.path() / "env";
    system_.systemctl = {"systemctl"};
    system_.wantedBy = "multi-user.target";
    system_.strictEnvFolder = true;
    user_ = system_;
    user_.unitFolder = root_.path() / "user-units";
    user_.systemctl = {"systemctl", "--user"};
    user_.wantedBy = "default.target";
    def_.name = "Rec Monitor";
    def_.program = "/usr/bin/recmon";
    // Only "show" calls get output; tests change the reported state by setting active_.
    runner_.responder = [this](const test::RecordingProcessRunner::Call& call) {
      test::RecordingProcessRunner::Result r;
      if (std::find(call.args.begin(), call.args.end(), "show") != call.args.end())
        r.output = "ActiveState=" + active_ + "\nLoadState=loaded\n";
      return r;
    };
  }
  // Joins each recorded program and its arguments with spaces, for whole-line comparison.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : runner_.calls) {
      std::string line = c.program;
      for (const auto& a : c.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }

  test::ScopedRoot root_;
  systemd::Layout system_, user_;
  ServiceDefinition def_;
  test::RecordingProcessRunner runner_;
  std::string active_ = "inactive";
};

TEST_F(SystemdControl, InstallStartAndRemove) {
  systemd::SystemdServiceControl scm(runner_, system_, user_);
  // The space in the name is escaped as \x20.
  const std::string unit = "lp-Rec\\x20Monitor.service";
  EXPECT_EQ(scm.query(def_.name), ServiceState::NotInstalled);
  EXPECT_FALSE(scm.start(def_.name));
  def_.start = ServiceStart::Automatic;
  ASSERT_TRUE(scm.install(def_));
  EXPECT_TRUE(fs::is_regular_file(system_.unitFolder / unit));
  EXPECT_FALSE(scm.install(def_));  // already installed
  // The second, failing install adds no call: only the first one's reload and enable (for
  // Automatic) are recorded.
  EXPECT_EQ(commands(), (std::vector<std::string>{"systemctl daemon-reload",
                                                  "systemctl enable " + unit}));
  runner_.calls.clear();

  // start writes the argument file, checks the state with show, then starts.
  ASSERT_TRUE(scm.start(def_.name, "createlink"));
  std::string env;
  ASSERT_TRUE(files::readAll(system_.envFolder / "lp-Rec\\x20Monitor.env", env));
  EXPECT_EQ(env, "LP_SERVICE_ARG=\"createlink\"\n");
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"systemctl show -p ActiveState,LoadState " + unit,
                                      "systemctl start " + unit}));
  runner_.calls.clear();

  // Already active: refused without starting, and the argument file is left alone.
  active_ = "active";
  // Refused after show alone: no start, and the file keeps "createlink".
  EXPECT_FALSE(scm.start(def_.name, "other"));
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"systemctl show -p ActiveState,LoadState " + unit}));
  ASSERT_TRUE(files::readAll(system_.envFolder / "lp-Rec\\x20Monitor.env", env));
  EXPECT_EQ(env, "LP_SERVICE_ARG=\"createlink\"\n");

  // The next start without an argument does not see the old one.
  active_ = "inactive";
  ASSERT_TRUE(scm.start(def_.name));
  ASSERT_TRUE(files::readAll(system_.envFolder / "lp-Rec\\x20Monitor.env", env));
  // An empty file: no variable, so the old argument is gone.
  EXPECT_EQ(env, "");
  runner_.calls.clear();

  EXPECT_TRUE(scm.setStartType(def_.name, ServiceStart::OnDemand));
  EXPECT_TRUE(scm.stop(def_.name));
  ASSERT_TRUE(scm.remove(def_.name));
  EXPECT_FALSE(fs::exists(system_.unitFolder / unit));
  // OnDemand disables, stop stops, and remove runs "disable --now", deletes the unit file and
  // reloads.
  EXPECT_EQ(commands(), (std::vector<std::string>{"systemctl disable " + unit,
                                                  "systemctl stop " + unit,
                                                  "systemctl disable --now " + unit,
                                                  "systemctl daemon-reload"}));
}

TEST_F(SystemdControl, UserServiceAndFailingManager) {
  systemd::SystemdServiceControl scm(runner_, system_, user_);
  def_.scope = ServiceScope::User;
  ASSERT_TRUE(scm.install(def_));
  EXPECT_TRUE(fs::is_regular_file(user_.unitFolder / "lp-Rec\\x20Monitor.service"));
  // Only a --user reload: without an Automatic start, nothing is enabled.
  EXPECT_EQ(commands(), (std::vector<std::string>{"systemctl --user daemon-reload"}));
  // systemctl refusing (no rights) is a failure, not a success.
  runner_.responder = nullptr;
  runner_.result.exitCode = 1;
  EXPECT_FALSE(scm.start(def_.name));
  EXPECT_FALSE(scm.stop(def_.name));
  // A failed show cannot tell the state, so the result is Unknown.
  EXPECT_EQ(scm.query(def_.name), ServiceState::Unknown);
}

// A service manager that refuses the registration ("Failed to connect to bus") leaves no unit
// behind, so a later install meets the same refusal instead of "already installed"; without a
// running manager nothing is written at all.
TEST_F(SystemdControl, ARefusedRegistrationLeavesNoUnit) {
  def_.socketActivated = true;
  def_.socketPath = "/run/lumaport/rec.sock";
  runner_.responder = [](const test::RecordingProcessRunner::Call&) {
    test::RecordingProcessRunner::Result r;
    r.exitCode = 1;
    return r;
  };
  systemd::SystemdServiceControl scm(runner_, system_, user_);
  // Both runs fail and leave the folder empty, so the second run meets the same refusal.
  for (int run = 0; run < 2; ++run) {
    EXPECT_FALSE(scm.install(def_));
    EXPECT_TRUE(fs::is_empty(system_.unitFolder));
  }
  std::string why;
  EXPECT_FALSE(scm.checkRegistered(def_.name, why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;

  runner_.calls.clear();
  // A marker path that does not exist makes the manager count as not running: install fails with
  // EHOSTDOWN before any call or file.
  system_.runningMarker = root_.path() / "no-manager";
  systemd::SystemdServiceControl stopped(runner_, system_, user_);
  errno = 0;
  EXPECT_FALSE(stopped.install(def_));
  EXPECT_EQ(errno, EHOSTDOWN);
  EXPECT_TRUE(fs::is_empty(system_.unitFolder));
  EXPECT_TRUE(runner_.calls.empty());
}

// The registration counts when the manager has loaded the units and something starts the service:
// its own unit enabled, or its socket.
TEST_F(SystemdControl, RegistrationIsLoadedAndEnabled) {
  const struct {
    const char* name;
    bool socket;
    std::string serviceState, socketState;
    bool registered;
  } cases[] = {
      {"automatic service", false, "LoadState=loaded\nUnitFileState=enabled\n", "", true},
      {"service not enabled", false, "LoadState=loaded\nUnitFileState=disabled\n", "", false},
      {"on demand through its socket", true, "LoadState=loaded\nUnitFileState=disabled\n",
       "LoadState=loaded\nUnitFileState=enabled\n", true},
      {"socket not enabled", true, "LoadState=loaded\nUnitFileState=disabled\n",
       "LoadState=loaded\nUnitFileState=disabled\n", false},
      {"units not loaded", true, "LoadState=not-found\nUnitFileState=\n",
       "LoadState=not-found\nUnitFileState=\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so the previous case's unit does not make install fail.
    test::ScopedRoot root;
    system_.unitFolder = root.path() / "units";
    def_.socketActivated = c.socket;
    def_.socketPath = "/run/lumaport/rec.sock";
    runner_.responder = [&](const test::RecordingProcessRunner::Call& call) {
      test::RecordingProcessRunner::Result r;
      if (std::find(call.args.begin(), call.args.end(), "show") != call.args.end())
        r.output = call.args.back().ends_with(".socket") ? c.socketState : c.serviceState;
      return r;
    };
    systemd::SystemdServiceControl scm(runner_, system_, user_);
    ASSERT_TRUE(scm.install(def_));
    std::string why;
    EXPECT_EQ(scm.checkRegistered(def_.name, why), c.registered) << why;
    // why is empty exactly when the registration counts.
    EXPECT_EQ(why.empty(), c.registered) << why;
  }
}

TEST_F(SystemdControl, RelocatedLayoutNeverCallsTheManager) {
  // With no manager, install writes the unit and its wants link itself. setStartType removes the
  // link, query reads the files, start fails with ENOTSUP, and the runner is never called.
  system_.managerAvailable = false;
  systemd::SystemdServiceControl scm(runner_, system_, user_);
  def_.start = ServiceStart::Automatic;
  ASSERT_TRUE(scm.install(def_));
  const fs::path link = system_.unitFolder / "multi-user.target.wants/lp-Rec\\x20Monitor.service";
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(scm.setStartType(def_.name, ServiceStart::OnDemand));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(scm.query(def_.name), ServiceState::Stopped);
  errno = 0;
  EXPECT_FALSE(scm.start(def_.name));
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_TRUE(scm.remove(def_.name));
  EXPECT_EQ(scm.query(def_.name), ServiceState::NotInstalled);
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(SystemdControl, ControlCodeReachesTheServiceSocket) {
  systemd::SystemdServiceControl scm(runner_, system_, user_);
  ASSERT_TRUE(scm.install(def_));
  // Refused while nothing listens on the socket.
  EXPECT_FALSE(scm.control(def_.name, 128));  // nobody listens

  // The socket path is derived from name and scope, and lies under the test root.
  const std::string socket = serviceControlSocket(def_.name, ServiceScope::System);
  ASSERT_TRUE(fs::path(socket).parent_path().string().starts_with(root_.path().string()));
  fs::create_directories(fs::path(socket).parent_path());
  std::atomic<int> received{0};
  std::string line;
  {
    CommandEndpoint endpoint(socket, [&](const std::string& l, uid_t) {
      line = l;
      received = 1;
    });
    ASSERT_TRUE(endpoint.listening());
    EXPECT_FALSE(scm.control(def_.name, 1));  // only user-defined codes
    EXPECT_FALSE(scm.control("Not Installed", 128));
    ASSERT_TRUE(scm.control(def_.name, 128));
    // Waits up to 500 × 10 ms = 5 s for the endpoint's callback.
    for (int i = 0; i < 500 && !received; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(line, "control 128");
  int code = 0;
  EXPECT_TRUE(parseControlCommand(line, code));
  EXPECT_EQ(code, 128);
  // The parser wants "control", one space and a decimal from 128 to 255 with no leading zero and
  // nothing after it.
  for (const char* bad : {"control 127", "control 256", "control 0128", "control 12x", "control ",
                          "control  128", "stop 128", "control 128 "})
    EXPECT_FALSE(parseControlCommand(bad, code)) << bad;
}

}  // namespace
}  // namespace lp
