/*
 * Tests the utility launcher, the ROOTPATH reader, control of the recording-monitor service, the
 * probe for an older monitor and the AutoTransferHold counter. Launches go through a
 * RecordingProcessRunner that records program, arguments, working folder and elevation, and can be
 * told to fail to start, never end or end with a given code. Service calls go through a
 * FakeServiceControl that has the monitor service installed for each test. The program path is
 * ROOTPATH from the machine-wide utilities key joined with the name, and every refusal must happen
 * before the runner is called.
 */
#include "settings/utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "platform/named_object.h"
#include "test_support.h"

namespace {

using lp::reg::Hive;
using lp::reg::Key;

// ROOTPATH lives in the machine-wide utilities key.
Key utilitiesKey() { return Key::create(Hive::LocalMachine, fileprops::kUtilitiesKeyPath); }

TEST(RunUtilityProgram, StartsFromRootPathWithArgumentVector) {
  lp::test::ScopedRoot root;
  utilitiesKey().writeString("ROOTPATH", "/opt/lumaport/bin");
  lp::test::RecordingProcessRunner runner;
  // The argument line is split on runs of white space only: quotes and semicolons stay as literal
  // characters inside the pieces, so "a b" yields two arguments.
  ASSERT_TRUE(RunUtilityProgram("LpMceTray", "  /install  \"a b\";rm -rf ~ ", runner));
  ASSERT_EQ(runner.calls.size(), 1u);
  const auto& call = runner.calls[0];
  EXPECT_EQ(call.program, "/opt/lumaport/bin/LpMceTray");
  EXPECT_EQ(call.args,
            (std::vector<std::string>{"/install", "\"a", "b\";rm", "-rf", "~"}));
  EXPECT_EQ(call.folder, "/opt/lumaport/bin");
  EXPECT_FALSE(call.elevated);

  // A null argument line starts the program with no arguments.
  ASSERT_TRUE(RunUtilityProgram("LpKzMon", nullptr, runner));
  EXPECT_TRUE(runner.calls.back().args.empty());
}

TEST(RunUtilityProgram, RefusesWithoutStarting) {
  lp::test::ScopedRoot root;
  lp::test::RecordingProcessRunner runner;
  EXPECT_FALSE(RunUtilityProgram("LpMceTray", "", runner));  // no ROOTPATH

  utilitiesKey().writeString("ROOTPATH", "/opt/lumaport/bin");
  // Names with a slash, absolute names, the empty name, ".." and "." are refused, so the program
  // stays directly inside ROOTPATH.
  for (const char* name : {"../bin/sh", "sub/prog", "/bin/sh", "", "..", "."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RunUtilityProgram(name, "", runner));
  }
  // 17 + 240 + 3 = 260: one too many.
  EXPECT_FALSE(RunUtilityProgram(std::string(240, 'p').c_str(), "", runner));
  // None of the refusals above reached the runner.
  EXPECT_TRUE(runner.calls.empty());
  // With 239 characters the full path is 259 characters long, which fits.
  ASSERT_TRUE(RunUtilityProgram(std::string(239, 'p').c_str(), "", runner));

  // The same text typed as an expandable string is refused: ROOTPATH must be a plain string.
  utilitiesKey().writeString("ROOTPATH", "/opt/lumaport/bin", lp::reg::kExpandSz);
  EXPECT_FALSE(RunUtilityProgram("LpMceTray", "", runner));

  runner.calls.clear();
  utilitiesKey().writeString("ROOTPATH", "/opt/lumaport/bin");
  // A runner that fails to start turns into false.
  runner.result.started = false;
  EXPECT_FALSE(RunUtilityProgram("LpMceTray", "", runner));
}

TEST(RunUtilityElevated, DirectForAnAdministratorThroughPkexecElseAndWaitedFor) {
  lp::test::ScopedRoot root;
  utilitiesKey().writeString("ROOTPATH", "/opt/lumaport/bin");
  struct Case {
    bool admin;
    bool started;
    bool ends;
    int exitCode;
    bool result;
  };
  // An administrator runs directly; any other user goes through the elevated path. Exit codes 126
  // and 127 count as failure, other codes such as 1 as success; a process that never ends or never
  // starts also gives false.
  const Case cases[] = {{true, true, true, 0, true},    {false, true, true, 0, true},
                        {false, true, true, 126, false}, {false, true, true, 127, false},
                        {false, true, true, 1, true},    {false, true, false, 0, false},
                        {false, false, true, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.admin << c.started << c.ends << c.exitCode);
    lp::test::RecordingProcessRunner runner;
    runner.result.started = c.started;
    runner.result.ends = c.ends;
    runner.result.exitCode = c.exitCode;
    EXPECT_EQ(RunUtilityElevated("LpMceTray", "/deletelink", c.admin, runner), c.result);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "/opt/lumaport/bin/LpMceTray");
    EXPECT_EQ(runner.calls[0].args, std::vector<std::string>{"/deletelink"});
    // Only the non-administrator's call is marked elevated.
    EXPECT_EQ(runner.calls[0].elevated, !c.admin);
  }
  // The 260 rule holds here too: nothing starts.
  lp::test::RecordingProcessRunner runner;
  EXPECT_FALSE(RunUtilityElevated(std::string(240, 'p').c_str(), "", false, runner));
  EXPECT_TRUE(runner.calls.empty());
}

TEST(ReadRootPath, AcceptsOnlyATextThatFits) {
  lp::test::ScopedRoot root;
  char buffer[260];
  // Without ROOTPATH the read fails.
  EXPECT_FALSE(ReadRootPath(buffer));
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    utilitiesKey().writeString("ROOTPATH", std::string(length, 'r'));
    std::vector<char> heap(260, '#');
    // 259 characters fit; 260 and 261 fail and leave an empty, terminated buffer.
    EXPECT_EQ(ReadRootPath(heap.data(), heap.size()), length < 260);
    EXPECT_EQ(std::string(heap.data()).size(), length < 260 ? length : 0u);
  }
}

class RecMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    lp::ServiceDefinition service;
    service.name = kRecMonitorServiceName;
    service.program = "/opt/lumaport/bin/LpKzMon";
    ASSERT_TRUE(services_.install(service));
  }
  // Clears the signal so the lambda capturing a test's local counter is not called after that test
  // ends.
  void TearDown() override { lp::settings::setRecMonitorFailureSignal(nullptr); }
  lp::test::FakeServiceControl services_;
};

TEST_F(RecMonitor, StartsWithOrWithoutArgument) {
  ASSERT_TRUE(StartRecMonitorService("recorded", services_));
  EXPECT_EQ(services_.find(kRecMonitorServiceName)->lastArgument, "recorded");
  // Starting a service that is already running is refused.
  EXPECT_FALSE(StartRecMonitorService(nullptr, services_));  // already running
  ASSERT_TRUE(services_.stop(kRecMonitorServiceName));
  ASSERT_TRUE(StartRecMonitorService(nullptr, services_));
  EXPECT_EQ(services_.find(kRecMonitorServiceName)->lastArgument, "");
}

TEST_F(RecMonitor, RefusedControlCodeBeeps) {
  int beeps = 0;
  lp::settings::setRecMonitorFailureSignal([&] { ++beeps; });
  // A refused control code fires the failure signal once; the later accepted code does not.
  EXPECT_FALSE(ControlRecMonitorService(128, services_));  // not running
  EXPECT_EQ(beeps, 1);
  ASSERT_TRUE(StartRecMonitorService(nullptr, services_));
  EXPECT_TRUE(ControlRecMonitorService(128, services_));
  // The accepted code reaches the service unchanged.
  EXPECT_EQ(services_.find(kRecMonitorServiceName)->codes, std::vector<int>{128});
  EXPECT_EQ(beeps, 1);
}

TEST_F(RecMonitor, StartTypeSwitches) {
  ASSERT_TRUE(SetRecMonitorStartType(true, services_));
  EXPECT_EQ(services_.find(kRecMonitorServiceName)->start, lp::ServiceStart::Automatic);
  ASSERT_TRUE(SetRecMonitorStartType(false, services_));
  EXPECT_EQ(services_.find(kRecMonitorServiceName)->start, lp::ServiceStart::OnDemand);
  // With every fake call failing, the start-type change reports false.
  services_.failAll = true;
  EXPECT_FALSE(SetRecMonitorStartType(true, services_));
}

TEST(RecMonitorProbe, SeesTheOlderMonitor) {
  lp::test::ScopedRoot root;
  EXPECT_FALSE(IsOldRecMonitorRunning());
  auto old = lp::NamedMutex::create(
      "Orvane Lumaport 1.5 Korvo Zone recording monitor service runnning Mutex", true);
  ASSERT_TRUE(old);
  EXPECT_TRUE(IsOldRecMonitorRunning());
}

// Holds nest: held() stays true until the last living hold is destroyed.
TEST(AutoTransferHold, HeldWhileAnyHoldLives) {
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
  {
    lp::settings::AutoTransferHold message;
    {
      lp::settings::AutoTransferHold deleting;
      EXPECT_TRUE(lp::settings::AutoTransferHold::held());
    }
    EXPECT_TRUE(lp::settings::AutoTransferHold::held());
  }
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
}

}  // namespace
