// The window around the runs: schedule on a test clock, tray icon and menu, commands.
#include "run_fixture.h"

#include "feed_tray/schedule.h"
#include "platform/named_object.h"
#include "settings/settings_store.h"

namespace fs = std::filesystem;
using namespace lp::feedtray;
using lp::test::Answer;

namespace {

// Fixture for the tray window tests; its helpers build on the feed server, settings, test clock
// and tray recorder that RunTest provides.
class FeedTrayWindow : public lp::test::RunTest {
 protected:
  // One channel whose feed has nothing new: a run is quick.
  void quietChannel() {
    serve();
    // The channel has a single known episode, so later fetches of /q.xml find nothing new; the
    // first test expects one fetch before any run, so this setup itself fetches once.
    subscribe("/q.xml", {{"old", server->url("/e/old.mp4"), "Mon, 01 Jan 2024 10:00:00 GMT"}});
  }
  // A run counts as finished only when all three agree: state idle, not busy, and the auto-update
  // status file holding kAutoUpdateSection; waitFor polls this until it holds or times out.
  bool runFinished(FeedTrayWnd& wnd) {
    return wnd.updateState() == kIdle && !wnd.IsBusy() &&
           lp::test::readText(statusFile(kAutoUpdateFile)) == kAutoUpdateSection;
  }
};

TEST_F(FeedTrayWindow, ScheduleStartsRunsWhenDue) {
  quietChannel();
  // With this interval value, the checks below expect the next run exactly 3600 seconds after the
  // last one.
  SetRssUpdateInterval(0);
  auto wnd = window();
  wnd->Start(false);
  // Off: never on its own, stored time or not.
  waitFor([] { return false; }, 200);
  EXPECT_EQ(servedCount("/q.xml"), 1);
  // On, never run before: at once.
  SetRssAutoUpdate(1);
  ASSERT_TRUE(waitFor([&] { return runFinished(*wnd); }, 30000));
  EXPECT_EQ(servedCount("/q.xml"), 2);
  EXPECT_EQ(ReadLastUpdateTime(), clock.seconds);
  // Not before an hour has passed.
  clock.seconds += 3599;
  waitFor([] { return false; }, 200);
  EXPECT_EQ(servedCount("/q.xml"), 2);
  clock.seconds += 1;
  ASSERT_TRUE(waitFor([&] { return servedCount("/q.xml") == 3 && runFinished(*wnd); }, 30000));
}

TEST_F(FeedTrayWindow, AStopCountsAsARun) {
  quietChannel();
  auto wnd = window();
  wnd->Start(false);
  // The clock is set before the stop so the stored time can be compared exactly.
  clock.seconds = 1800000000;
  wnd->StopFeedUpdate();  // idle: still stores the time and leaves RSSAutoStop.txt
  ASSERT_TRUE(waitFor([&] { return !wnd->IsStopping(); }));
  EXPECT_EQ(ReadLastUpdateTime(), 1800000000);
  EXPECT_TRUE(fs::exists(statusFile(kAutoStopFile)));
  // The stop stored the current time, so turning auto-update on starts no run and the count stays
  // at 1.
  SetRssAutoUpdate(1);
  waitFor([] { return false; }, 200);
  EXPECT_EQ(servedCount("/q.xml"), 1);
}

TEST_F(FeedTrayWindow, ARunWithoutAStoreClosesAndWaitsAnInterval) {
  // With no feed folder the run still starts, which enables the stop command, then ends idle:
  // mutex released, time stored, no status file left.
  settings.folder.clear();
  auto wnd = window();
  wnd->Start(false);
  SetRssAutoUpdate(1);
  ASSERT_TRUE(waitFor([&] { return tray.enabled[kCommandStopUpdate]; }, 10000));
  ASSERT_TRUE(waitFor([&] { return wnd->updateState() == kIdle; }, 10000));
  EXPECT_FALSE(lp::NamedMutex::exists(kUpdatingMutexName));
  EXPECT_EQ(ReadLastUpdateTime(), clock.seconds);
  for (const char* name : {kAutoUpdateFile, kVideoNameFile, kAutoStopFile})
    EXPECT_FALSE(fs::exists(statusFile(name))) << name;
  // An unchanged icon count over 200 ms shows no new run began.
  auto icons = tray.icons.size();
  waitFor([] { return false; }, 200);
  EXPECT_EQ(wnd->updateState(), kIdle);  // no retry before the interval
  EXPECT_EQ(tray.icons.size(), icons);
}

TEST_F(FeedTrayWindow, TrayFollowsTheRun) {
  quietChannel();
  int started = 0;
  FeedTrayHooks hooks;
  hooks.startMainProgram = [&] { ++started; };
  auto wnd = window(hooks);
  wnd->Start(false);
  ASSERT_FALSE(tray.icons.empty());
  EXPECT_EQ(tray.icons.back(), std::make_pair(kIconIdle, kTipIdle));
  EXPECT_FALSE(tray.enabled[kCommandStopUpdate]);

  // Withheld keeps the feed request unanswered, so the run stays busy while the animation plays.
  answer("/q.xml", {Answer::Withheld, "<rss/>"});
  wnd->StartFeedUpdate();
  EXPECT_TRUE(tray.enabled[kCommandStopUpdate]);
  // icons[0] is the idle icon from Start; entries 1 to 8 must be one full cycle, which needs
  // kAnimationIcons to hold exactly eight frames, and entry 9 wraps to the first frame.
  ASSERT_TRUE(waitFor([&] { return tray.icons.size() >= 10; }, 10000));
  std::vector<int> cycle;
  for (size_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(tray.icons[i].second, kTipUpdating);
    cycle.push_back(tray.icons[i].first);
  }
  EXPECT_EQ(cycle, std::vector<int>(std::begin(kAnimationIcons), std::end(kAnimationIcons)));
  EXPECT_EQ(tray.icons[9].first, kAnimationIcons[0]);

  // After the panel comes back the idle icon and tip are shown again, even in the middle of this
  // run.
  tray.onTrayBack();  // the panel restarted
  EXPECT_EQ(tray.icons.back(), std::make_pair(kIconIdle, kTipIdle));
  tray.onActivated();
  EXPECT_EQ(started, 1);

  // After the stop the command is disabled, and the last icon recorded is still an animation
  // frame.
  tray.onCommand(kCommandStopUpdate);
  ASSERT_TRUE(waitFor([&] { return !wnd->IsStopping(); }));
  EXPECT_FALSE(tray.enabled[kCommandStopUpdate]);
  EXPECT_EQ(tray.icons.back(), std::make_pair(kAnimationIcons[0], kTipUpdating));
}

TEST_F(FeedTrayWindow, EndingTheWatchingRemovesIconAndShortcut) {
  quietChannel();
  std::vector<bool> shortcut;
  int quit = 0;
  FeedTrayHooks hooks;
  hooks.startupShortcut = [&](bool create) { shortcut.push_back(create); };
  hooks.quit = [&] { ++quit; };
  auto wnd = window(hooks);
  SetRssAutoUpdate(1);
  // High part zero and low part the clock's seconds, so the stored last update time is now.
  SetRssLastUpdateHTime(0);
  SetRssLastUpdateLTime(static_cast<int>(clock.seconds));
  // Start(true) asks for the startup shortcut, which the hook records as true.
  wnd->Start(true);
  EXPECT_EQ(shortcut, std::vector<bool>{true});
  wnd->OnRemoteCommand(kUninstallCommand);
  ASSERT_TRUE(waitFor([&] { return quit == 1; }));
  EXPECT_EQ(shortcut, (std::vector<bool>{true, false}));
  EXPECT_FALSE(tray.shown);
  // Preset to 1 so that reading 0 proves the uninstall command turned auto-update off.
  uint32_t autoUpdate = 1;
  GetRssAutoUpdate(&autoUpdate);
  EXPECT_EQ(autoUpdate, 0u);
}

}  // namespace
