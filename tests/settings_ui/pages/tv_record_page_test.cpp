/*
 * Tests the TV recording page: which recording platform it finds in the machine store, the text
 * and state of its record check box, and what apply runs, which services it changes and what it
 * stores for each platform. TvPageTest gives each test a fresh root, a recording page context, a
 * process runner that records each run, and a fake service control with the recording monitor
 * installed; page() wires these into a loaded presenter. HeldMutex keeps a named mutex held from a
 * child process so the page sees another program at work, and runs() and serviceCalls() reduce the
 * recorded calls to the short strings the tables compare.
 */
#include "settings_pages/tv_record_page.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "media_center/media_center.h"
#include "pages_fixture.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "settings/utilities.h"

namespace {

namespace sp = lp::settings_pages;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;
using lp::reg::Hive;
using lp::reg::Key;

// Mutex name of the old recording monitor; while it is held, switching recording on is refused.
constexpr const char* kOldMonitorName =
    "Orvane Lumaport 1.5 Korvo Zone recording monitor service runnning Mutex";

// What the machine store holds of the platforms.
struct Platforms {
  // Each field writes its key only when set, so a default Platforms writes nothing.
  bool reelbox = false;
  int simultaneous = -1;  // SIMULTRANSFORM under Pewter; -1: no Pewter key
  int korvo = -1;         // ChannelDataState; -1: no key
  bool mediaCenter = false;
};

void writePlatforms(const Platforms& p) {
  // Only the existence of the installed path is checked here; the value is never read back by the
  // tests.
  if (p.reelbox) Key::create(Hive::LocalMachine, sp::kReelboxKeyPath).writeString("INSTALLEDPATH", "/opt/reelbox");
  if (p.simultaneous >= 0)
    Key::create(Hive::LocalMachine, sp::kReelboxOptionsKeyPath).writeDword("SIMULTRANSFORM", uint32_t(p.simultaneous));
  if (p.korvo >= 0)
    Key::create(Hive::LocalMachine, sp::kKorvoTvDeviceKeyPath).writeDword("ChannelDataState", uint32_t(p.korvo));
  // Media Center is detected by the key existing, so it is created with no values.
  if (p.mediaCenter) Key::create(Hive::LocalMachine, kMediaCenterRecordingKey);
}

// Holds a named mutex in another process until the object goes.
class HeldMutex {
 public:
  // Two pipes order the handover: the parent blocks on ready until the child has created the
  // mutex, and the child blocks on release until the destructor closes the parent's write end.
  explicit HeldMutex(const char* name) {
    EXPECT_EQ(pipe(ready_), 0);
    EXPECT_EQ(pipe(release_), 0);
    child_ = std::make_unique<lp::test::GatedChild>([this, name] {
      // The child closes its own write end of release, or its read below would never see end of
      // file and never return.
      close(release_[1]);
      auto mutex = lp::NamedMutex::create(name, false);
      (void)!write(ready_[1], "x", 1);
      char byte = 0;
      (void)!read(release_[0], &byte, 1);
      // The child exits 0 only when the mutex was created, which the destructor checks.
      return mutex ? 0 : 1;
    });
    child_->open();
    char byte = 0;
    // Returns only after the child's byte arrives, so the mutex is held before any page is built.
    EXPECT_EQ(read(ready_[0], &byte, 1), 1);
  }
  ~HeldMutex() {
    // Closing the last write end lets the child's read return; the child then drops the mutex and
    // exits.
    close(release_[1]);
    EXPECT_EQ(child_->wait(), 0);
    for (int fd : {ready_[0], ready_[1], release_[0]}) close(fd);
  }

 private:
  // Both pipes start at -1; ready's write end and release's read end stay open in the parent until
  // the destructor.
  int ready_[2]{-1, -1}, release_[2]{-1, -1};
  std::unique_ptr<lp::test::GatedChild> child_;
};

struct TvPageTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recording;
  lp::test::RecordingProcessRunner runner;
  lp::test::FakeServiceControl services;
  std::string utilities;

  // ROOTPATH points at the utilities folder so runs() can strip it from program paths; the monitor
  // is installed first and its calls cleared so install is not counted.
  void SetUp() override {
    lp::test::loadProgramStrings();
    utilities = (root.path() / "utilities").string();
    lp::test::keyOf(Store::Utilities).writeString("ROOTPATH", utilities);
    lp::ServiceDefinition monitor;
    monitor.name = kRecMonitorServiceName;
    services.install(monitor);
    services.calls.clear();
  }
  std::unique_ptr<sp::TvRecordPagePresenter> page() {
    sp::PageContext context = recording.context();
    context.processRunner = &runner;
    context.serviceControl = &services;
    auto presenter = std::make_unique<sp::TvRecordPagePresenter>(context);
    presenter->load();
    return presenter;
  }
  // Each program run: its name in the utilities folder, its arguments, "!" when elevated.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    for (const auto& call : runner.calls) {
      std::string line = call.program.rfind(utilities + "/", 0) == 0
                             ? call.program.substr(utilities.size() + 1)
                             : call.program;
      for (const auto& arg : call.args) line += " " + arg;
      lines.push_back(call.elevated ? "!" + line : line);
    }
    return lines;
  }
  // Each service call becomes its operation, followed by the start argument, the control code or
  // the start type.
  std::vector<std::string> serviceCalls() const {
    std::vector<std::string> lines;
    for (const auto& call : services.calls) {
      std::string line = call.op;
      if (call.op == "start") line += " " + call.argument;
      if (call.op == "control") line += " " + std::to_string(call.code);
      if (call.op == "setStartType")
        line += call.start == lp::ServiceStart::Automatic ? " automatic" : " on demand";
      lines.push_back(line);
    }
    return lines;
  }
};

struct DetectionCase {
  const char* name;
  Platforms platforms;
  sp::TvPlatform expected;
  int notice;  // shown when the box is checked
};

void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class TvDetection : public TvPageTest, public testing::WithParamInterface<DetectionCase> {};

TEST_P(TvDetection, FindsThePlatformAndStoresItsType) {
  const DetectionCase& c = GetParam();
  // A type of 9 is written first, so a row without a platform shows it left alone while a found
  // platform overwrites it with its own value.
  putDword(Store::Settings, "TV_RECORD_TYPE", 9);
  writePlatforms(c.platforms);
  auto presenter = page();
  EXPECT_EQ(presenter->platform(), c.expected);
  EXPECT_EQ(presenter->IsPresent(), c.expected != sp::kNoTvPlatform);
  EXPECT_EQ(dword(Store::Settings, "TV_RECORD_TYPE"), c.expected == sp::kNoTvPlatform ? 9 : c.expected);
  if (!presenter->IsPresent()) return;
  // The platform's name string is placed into string 247's "%s" to form the box text.
  const int name = c.expected == sp::kReelbox ? 242 : c.expected == sp::kKorvo ? 243 : 279;
  const sp::Control& box = presenter->control(sp::tv_ids::kRecordCheck);
  EXPECT_EQ(box.text, lp::resString(247).replace("%s", lp::resString(name)).toStdString());
  EXPECT_TRUE(box.enabled);
  EXPECT_FALSE(presenter->control(sp::tv_ids::kAdminOnlyLine).visible);
  // Clearing and then checking the box shows exactly one notice, the platform's own.
  presenter->onRecordClicked(false);
  presenter->onRecordClicked(true);
  ASSERT_EQ(recording.messages.size(), 1u);
  EXPECT_EQ(recording.messages[0].first, c.notice);
}

// A Reelbox needs its installed path and a SIMULTRANSFORM that is missing or nonzero, and that
// value alone finds nothing; Korvo needs a nonzero ChannelDataState and wins over a Reelbox; Media
// Center wins over Korvo.
INSTANTIATE_TEST_SUITE_P(
    Table, TvDetection,
    testing::Values(DetectionCase{"none", {}, sp::kNoTvPlatform, 0},
                    DetectionCase{"reelbox", {true}, sp::kReelbox, 251},
                    DetectionCase{"reelbox simultaneous 0", {true, 0}, sp::kNoTvPlatform, 0},
                    DetectionCase{"reelbox simultaneous 5", {true, 5}, sp::kReelbox, 251},
                    DetectionCase{"pewter without reelbox", {false, 1}, sp::kNoTvPlatform, 0},
                    DetectionCase{"korvo", {false, -1, 1}, sp::kKorvo, 252},
                    DetectionCase{"korvo state 0", {false, -1, 0}, sp::kNoTvPlatform, 0},
                    DetectionCase{"reelbox and korvo 0", {true, -1, 0}, sp::kReelbox, 251},
                    DetectionCase{"reelbox and korvo", {true, -1, 1}, sp::kKorvo, 252},
                    DetectionCase{"korvo and media center", {false, -1, 1, true}, sp::kMediaCenter, 283},
                    DetectionCase{"media center", {false, -1, -1, true}, sp::kMediaCenter, 283}));

// One apply row: the platforms, the box state, the link switch's exit code, and the runs, service
// calls and stored MOVIE_RECORD_CHECK expected.
struct ApplyCase {
  const char* name;
  Platforms platforms;
  bool check;
  int elevationExit;  // of LpMceTray's link switch
  std::vector<std::string> runs;
  std::vector<std::string> serviceCalls;
  int stored;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class TvApply : public TvPageTest, public testing::WithParamInterface<ApplyCase> {};

TEST_P(TvApply, StartsOrStopsTheWatcherAndStoresTheBox) {
  const ApplyCase& c = GetParam();
  writePlatforms(c.platforms);
  // Rows that switch off start the monitor first, so stopping it records a control code.
  if (!c.check) services.start(kRecMonitorServiceName);  // running, to take the stop code
  services.calls.clear();
  // Only a run whose first argument is "/createlink" gets the row's exit code; every other run
  // keeps the default result.
  runner.responder = [&c](const lp::test::RecordingProcessRunner::Call& call) {
    lp::test::RecordingProcessRunner::Result result;
    if (!call.args.empty() && call.args[0] == "/createlink") result.exitCode = c.elevationExit;
    return result;
  };
  auto presenter = page();
  presenter->control(sp::tv_ids::kRecordCheck).checked = c.check;
  EXPECT_TRUE(presenter->apply());
  EXPECT_EQ(runs(), c.runs);
  EXPECT_EQ(serviceCalls(), c.serviceCalls);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), c.stored);
  // The box is left matching what was stored, so a refused link also unchecks it.
  EXPECT_EQ(presenter->control(sp::tv_ids::kRecordCheck).checked, c.stored == 1);
  // No apply leaves the converting mutex behind.
  EXPECT_FALSE(lp::NamedMutex::exists(lp::kRecConvertingName));
}

// Reelbox runs LpRbMon to install or uninstall; Korvo on runs LpKzTray, makes the service
// automatic and starts it with "createlink", and off sends control 128 and sets it on demand;
// Media Center runs the link switch then the tray, stopping after a nonzero exit such as 126.
INSTANTIATE_TEST_SUITE_P(
    Table, TvApply,
    testing::Values(
        ApplyCase{"reelbox on", {true}, true, 0, {"LpRbMon /install"}, {}, 1},
        ApplyCase{"reelbox off", {true}, false, 0, {"LpRbMon /uninstall"}, {}, 0},
        ApplyCase{"korvo on", {false, -1, 1}, true, 0, {"LpKzTray"},
                  {"setStartType automatic", "start createlink"}, 1},
        ApplyCase{"korvo off", {false, -1, 1}, false, 0, {},
                  {"control 128", "setStartType on demand"}, 0},
        ApplyCase{"media center on", {false, -1, -1, true}, true, 0,
                  {"LpMceTray /createlink", "LpMceTray"}, {}, 1},
        ApplyCase{"media center on, link refused", {false, -1, -1, true}, true, 126,
                  {"LpMceTray /createlink"}, {}, 0},
        ApplyCase{"media center off, not running", {false, -1, -1, true}, false, 0, {}, {}, 0}));

// Without administrator rights the box is disabled and the admin-only line visible; apply still
// succeeds but runs nothing and keeps the stored 7.
TEST_F(TvPageTest, SomeoneElseSeesTheBoxDisabledAndNothingIsApplied) {
  recording.admin = false;
  putDword(Store::Settings, "MOVIE_RECORD_CHECK", 7);
  writePlatforms({false, -1, 1});
  auto presenter = page();
  EXPECT_FALSE(presenter->control(sp::tv_ids::kRecordCheck).enabled);
  EXPECT_TRUE(presenter->control(sp::tv_ids::kAdminOnlyLine).visible);
  presenter->control(sp::tv_ids::kRecordCheck).checked = true;
  EXPECT_TRUE(presenter->apply());
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), 7);
}

TEST_F(TvPageTest, ARunningMediaCenterTrayIsLeftAsItIs) {
  writePlatforms({false, -1, -1, true});
  // A held tray mutex makes the box load checked, and apply then starts no program yet stores 1.
  HeldMutex tray(lp::kMceMonitorRunningName);
  auto presenter = page();
  EXPECT_TRUE(presenter->control(sp::tv_ids::kRecordCheck).checked);
  EXPECT_TRUE(presenter->apply());
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), 1);
}

TEST_F(TvPageTest, SwitchingOffDuringATvConversionIsRefused) {
  writePlatforms({false, -1, 1});
  putDword(Store::Settings, "MOVIE_RECORD_CHECK", 1);
  // While the converting mutex is held, switching off fails: one message, the box checked again,
  // no service calls and the stored 1 kept.
  HeldMutex converting(lp::kRecConvertingName);
  auto presenter = page();
  presenter->control(sp::tv_ids::kRecordCheck).checked = false;
  EXPECT_FALSE(presenter->apply());
  ASSERT_EQ(recording.messages.size(), 1u);
  EXPECT_EQ(recording.messages[0].first, sp::tv_ids::kConverting);
  EXPECT_TRUE(presenter->control(sp::tv_ids::kRecordCheck).checked);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), 1);
}

TEST_F(TvPageTest, SwitchingOnWhileTheOldMonitorRunsIsRefused) {
  writePlatforms({false, -1, 1});
  putDword(Store::Settings, "MOVIE_RECORD_CHECK", 7);
  // While the old monitor's mutex is held, switching on fails and the box is cleared again.
  HeldMutex oldMonitor(kOldMonitorName);
  auto presenter = page();
  presenter->control(sp::tv_ids::kRecordCheck).checked = true;
  EXPECT_FALSE(presenter->apply());
  ASSERT_EQ(recording.messages.size(), 1u);
  EXPECT_EQ(recording.messages[0].first, sp::tv_ids::kOldMonitorRunning);
  EXPECT_FALSE(presenter->control(sp::tv_ids::kRecordCheck).checked);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), 7);
}

TEST_F(TvPageTest, AWatcherThatNeverEndsDoesNotHoldTheApply) {
  writePlatforms({true});
  // The uninstall run never ends, yet apply still returns, stores 0 and drops the converting
  // mutex.
  runner.result.ends = false;
  auto presenter = page();
  presenter->control(sp::tv_ids::kRecordCheck).checked = false;
  EXPECT_TRUE(presenter->apply());
  EXPECT_EQ(runs(), std::vector<std::string>{"LpRbMon /uninstall"});
  EXPECT_FALSE(lp::NamedMutex::exists(lp::kRecConvertingName));
  EXPECT_EQ(dword(Store::Settings, "MOVIE_RECORD_CHECK"), 0);
}

}  // namespace
