/*
 * Checks the process-wide app state: the stored start page, the flags, and the modal counter that
 * drives two window hooks. The counter must not drop below zero, including when threads raise and
 * lower it together. The fixture resets the globals before and after each test, so one test's
 * counts never reach another.
 */
#include "appstate/app_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAppStateForTests(); }
  void TearDown() override { ResetAppStateForTests(); }
};

TEST_F(AppStateTest, StartsWithTheStoredPageAndNoFlags) {
  EXPECT_EQ(g_StartPanel.load(), 3);
  EXPECT_FALSE(g_MainDialogRunning.load());
  EXPECT_FALSE(g_AddingVideos.load());
  EXPECT_FALSE(g_TransferRunning.load());
  EXPECT_FALSE(IsModalStateRaised());
}

TEST_F(AppStateTest, ModalCounterNeverGoesBelowZeroAndDrivesTheWindows) {
  std::vector<bool> feedManager;
  std::vector<bool> mainWindow;
  SetModalStateHooks({[&](QObject*, bool modal) { feedManager.push_back(modal); },
                      [&](bool modal) { mainWindow.push_back(modal); }});
  // The returns show that false raises the counter and true lowers it. They trace 0 (a floor, not
  // -1), 1, 2, 1, 0, with SetMainWindowModal(true) lowering the same counter.
  EXPECT_EQ(SetModalState(nullptr, true), 0);  // leave without enter stays at 0
  EXPECT_EQ(SetModalState(nullptr, false), 1);
  EXPECT_EQ(SetModalState(nullptr, false), 2);
  EXPECT_EQ(SetMainWindowModal(true), 1);
  EXPECT_EQ(SetModalState(nullptr, true), 0);
  EXPECT_EQ(feedManager, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(mainWindow, (std::vector<bool>{true}));
  {
    ScopedModalState modal(nullptr);
    EXPECT_TRUE(IsModalStateRaised());
  }
  EXPECT_FALSE(IsModalStateRaised());
}

TEST_F(AppStateTest, CounterHoldsUnderConcurrentEnterAndLeave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) {
        // Each thread raises before it lowers, so the true count never goes below zero and the
        // floor never swallows a step. A final 0 after 4 x 10000 pairs shows no update was lost.
        SetModalState(nullptr, false);
        SetModalState(nullptr, true);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_ModalCount.load(), 0);
}

}  // namespace
