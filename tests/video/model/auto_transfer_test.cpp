/*
 * Tests the auto-transfer countdown, which UpdateAutoTransferCountdown advances one tick per call
 * against a fake page that records the box text and each start. The fixture clears the global
 * g_AutoTransferRunning flag and enables the tick before and after each test. step() passes in
 * whether the user was active. The tests cover the text in minutes and then seconds, the start at
 * zero, the conditions that reset or hold the count, and a start that no batch follows.
 */
#include "video/model/auto_transfer.h"

#include <gtest/gtest.h>

#include "appstate/app_state.h"
#include "video_model_support.h"

namespace {

using lp::video::AutoTransferTick;
using lp::video::CountdownText;

// The page as the countdown sees it; records the box and the starts.
struct FakePage : lp::video::AutoTransferPage {
  bool IsCapabilityDialogShown() const override { return capabilityDialog; }
  bool HasSources() const override { return sources; }
  bool HasSelectedSources() const override { return selected; }
  char targetDriveLetter() const override { return drive; }
  void ShowCountdownText(const QString& text) override { box = text; }
  void HideCountdownText() override { box.clear(); }
  void StartAutomaticTransfer() override { ++starts; }
  // A start only counts as a running transfer when this reports true, so tests set batchRuns to
  // choose whether a start was refused.
  bool IsConverting() const override { return batchRuns; }

  bool capabilityDialog = false, sources = true, selected = true, batchRuns = false;
  char drive = 'E';
  QString box;
  int starts = 0;
};

class AutoTransferTest : public ::testing::Test {
 public:
  void SetUp() override {
    lp::test::loadProductStrings();
    // The flag is global, so a transfer started in one test would otherwise freeze the next test's
    // countdown.
    g_AutoTransferRunning = false;
    tick_.enabled = true;
  }
  void TearDown() override { g_AutoTransferRunning = false; }
  void step(bool activity = false) {
    // The lambda captures the flag by value, so each tick sees the activity that was passed for it
    // alone.
    lp::video::UpdateAutoTransferCountdown(countdown_, tick_, [activity] { return activity; }, &page_);
  }
  AutoTransferTick tick_;
  FakePage page_;
  // 300 is also the value the countdown returns to after a start.
  int countdown_ = 300;
};

TEST_F(AutoTransferTest, CountsDownInRoundedUpMinutesThenSecondsAndStartsAtZero) {
  step();
  EXPECT_EQ(countdown_, 299);
  EXPECT_EQ(page_.box, CountdownText(299));
  // The tick takes 300 to 299 and shows it as 5 minutes. The minute count is rounded up, so 4
  // whole minutes plus 59 seconds reads as 5.
  EXPECT_TRUE(page_.box.endsWith(QStringLiteral("\r\n5 ") + lp::resString(133)));
  countdown_ = 61;
  step();
  // 61 becomes 60, which still shows in minutes, as 2. The next tick reaches 59, which shows in
  // seconds.
  EXPECT_TRUE(page_.box.endsWith(QStringLiteral("\r\n2 ") + lp::resString(133)));
  step();
  EXPECT_TRUE(page_.box.endsWith(QStringLiteral("\r\n59 ") + lp::resString(125)));
  countdown_ = 1;
  step();
  // The tick from 1 reaches zero. It calls the page's start once, sets the count back to 300 and
  // clears the box.
  EXPECT_EQ(page_.starts, 1);
  EXPECT_EQ(countdown_, 300);
  EXPECT_TRUE(page_.box.isEmpty());
}

TEST_F(AutoTransferTest, WhatHoldsOrPausesTheCountdown) {
  struct Case {
    const char* name;
    std::function<void(AutoTransferTest&)> arrange;
    bool activity;
    int expected;  // countdown after one tick from 100
  };
  // The first four cases reset the count to 300. The last three leave it at 100. Every case hides
  // the box and starts nothing.
  const std::vector<Case> cases{
      {"switched off", [](AutoTransferTest& t) { t.tick_.enabled = false; }, false, 300},
      {"held by a dialog", [](AutoTransferTest& t) { t.tick_.held = true; }, false, 300},
      {"photo page shown", [](AutoTransferTest& t) { t.tick_.videoPageShown = false; }, false, 300},
      {"user activity", [](AutoTransferTest&) {}, true, 300},
      {"nothing selected", [](AutoTransferTest& t) { t.page_.selected = false; }, false, 100},
      {"no device", [](AutoTransferTest& t) { t.page_.drive = 0; }, false, 100},
      {"capability dialog", [](AutoTransferTest& t) { t.page_.capabilityDialog = true; }, false, 100},
  };
  for (const Case& c : cases) {
    // All cases run inside one test, so the fixture state is rebuilt by hand. The box is preset so
    // the check proves the tick cleared it.
    SetUp();
    tick_ = AutoTransferTick{};
    tick_.enabled = true;
    page_ = FakePage{};
    page_.box = QStringLiteral("shown");
    c.arrange(*this);
    countdown_ = 100;
    step(c.activity);
    EXPECT_EQ(countdown_, c.expected) << c.name;
    EXPECT_TRUE(page_.box.isEmpty()) << c.name;
    EXPECT_EQ(page_.starts, 0) << c.name;
  }
}

TEST_F(AutoTransferTest, ARefusedStartDoesNotLeaveTheCountdownStuck) {
  countdown_ = 1;
  // The start is called, but IsConverting stays false, so the running flag is left clear and the
  // countdown can run again.
  step();  // the batch refuses (a dialog was up): no batch runs
  EXPECT_EQ(page_.starts, 1);
  EXPECT_FALSE(g_AutoTransferRunning.load());
  countdown_ = 1;
  page_.batchRuns = true;
  step();
  EXPECT_EQ(page_.starts, 2);
  EXPECT_TRUE(g_AutoTransferRunning.load());
  // While that transfer runs the countdown stands still.
  countdown_ = 50;
  // With the running flag set, a tick neither counts down nor starts another transfer.
  step();
  EXPECT_EQ(countdown_, 50);
  EXPECT_EQ(page_.starts, 2);
}

}  // namespace
