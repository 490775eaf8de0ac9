// The desktop's default applications: asked once per type on the worker, never on the asking
// thread, and again once the associations change.
#include "platform/default_apps.h"
#include "platform/paths.h"

#include "fakes.h"
#include "scoped_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace lp {
namespace {

namespace fs = std::filesystem;
using Runner = test::RecordingProcessRunner;

class DefaultApplicationsTest : public ::testing::Test {
 protected:
  // Gives the fake runner a mimeapps.list naming a video/mp4 default, and a responder that records
  // every query and the thread it ran on, so a test can count repeats and check which thread
  // asked.
  DefaultApplicationsTest() {
    fs::create_directories(applications);
    test::writeTextFile(mimeapps, "[Default Applications]\nvideo/mp4=player.desktop\n");
    runner.responder = [this](const Runner::Call& call) {
      std::lock_guard hold(mutex);
      asked.push_back(call.args);
      threads.push_back(std::this_thread::get_id());
      Runner::Result result;
      // Empty output is how the runner says no default exists; the tests expect that to settle to
      // false, while "player.desktop" settles to true.
      result.output = hasPlayer ? "player.desktop\n" : "";
      return result;
    };
  }
  // Waits until the kept answer for type is expected.
  bool settles(DefaultApplications& apps, const std::string& type, bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // answer gives an optional, so nullopt never equals expected and the loop keeps polling while
    // the worker has not answered yet.
    while (apps.answer(type) != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  size_t askedFor(const std::string& type) {
    std::lock_guard hold(mutex);
    return static_cast<size_t>(std::count_if(asked.begin(), asked.end(), [&](const auto& args) {
      // Counts only queries whose arguments are exactly query, default, type, so each type is
      // counted apart from the others.
      return args == std::vector<std::string>{"query", "default", type};
    }));
  }

  test::TempFolder folder;
  const fs::path mimeapps = folder.path() / "mimeapps.list";
  const fs::path applications = folder.path() / "applications";
  Runner runner;
  std::mutex mutex;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::thread::id> threads;
  // Atomic because the test writes it while the responder reads it on the worker thread.
  std::atomic<bool> hasPlayer{true};
};

TEST_F(DefaultApplicationsTest, EachTypeIsAskedOnceAndNeverOnTheAskingThread) {
  DefaultApplications apps(runner, {mimeapps, applications});
  EXPECT_EQ(apps.answer("video/mp4"), std::nullopt);  // not known yet: the caller does not wait
  ASSERT_TRUE(settles(apps, "video/mp4", true));
  // Changed only after video/mp4 has settled, so image/png gets false while the kept video/mp4
  // answer stays true.
  hasPlayer = false;
  ASSERT_TRUE(settles(apps, "image/png", false));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(apps.answer("video/mp4"), true);
    EXPECT_EQ(apps.answer("image/png"), false);
  }
  // The worker takes questions in order: once this one is answered, any repeat would have been.
  ASSERT_TRUE(settles(apps, "audio/ogg", false));
  EXPECT_EQ(askedFor("video/mp4"), 1u);
  EXPECT_EQ(askedFor("image/png"), 1u);
  std::lock_guard hold(mutex);
  // Three calls in all, one each for video/mp4, image/png and audio/ogg. The lock is still held
  // because threads is written under it.
  EXPECT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].program, "xdg-mime");
  for (const std::thread::id& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(DefaultApplicationsTest, AChangeOfTheAssociationsAsksAgainAndTheOldAnswerHoldsMeanwhile) {
  DefaultApplications apps(runner, {mimeapps, applications});
  ASSERT_TRUE(settles(apps, "video/mp4", true));
  struct Change {
    const char* name;
    std::function<void()> make;
    bool answer;
  };
  const std::vector<Change> changes{
      {"mimeapps.list edited", [&] { test::writeTextFile(mimeapps, "[Default Applications]\n"); }, false},
      {"an application installed",
       [&] { test::writeTextFile(applications / "player.desktop", "[Desktop Entry]\nMimeType=video/mp4;\n"); }, true},
      {"mimeapps.list removed", [&] { fs::remove(mimeapps); }, false},
  };
  // Starts at 1 for the query made while settling video/mp4 before the loop.
  size_t times = 1;
  bool kept = true;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Set before the change is made, so the query the change sets off already sees the new answer.
    hasPlayer = change.answer;
    change.make();
    // Straight after the change, the answer kept from before must still come back instead of
    // nullopt.
    EXPECT_EQ(apps.answer("video/mp4"), kept);
    ASSERT_TRUE(settles(apps, "video/mp4", change.answer));
    EXPECT_EQ(askedFor("video/mp4"), ++times);
    kept = change.answer;
  }
}

TEST(DesktopAssociationPaths, FollowTheXdgFoldersAndTheDesktop) {
  test::ScopedEnv config("XDG_CONFIG_HOME", "/c");
  test::ScopedEnv configDirs("XDG_CONFIG_DIRS", "/x:relative");
  test::ScopedEnv data("XDG_DATA_HOME", "/d");
  test::ScopedEnv dataDirs("XDG_DATA_DIRS", "/s");
  test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  // XDG_CURRENT_DESKTOP "ubuntu:GNOME" gives the lowercased ubuntu- and gnome- prefixes, in that
  // order, before the plain mimeapps.list in each folder. The relative entry of XDG_CONFIG_DIRS
  // yields no paths. Each data folder adds its applications folder and mimeinfo.cache ahead of its
  // lists.
  const std::vector<fs::path> expected{
      "/c/ubuntu-mimeapps.list", "/c/gnome-mimeapps.list", "/c/mimeapps.list",
      "/x/ubuntu-mimeapps.list", "/x/gnome-mimeapps.list", "/x/mimeapps.list",
      "/d/applications", "/d/applications/mimeinfo.cache", "/d/applications/ubuntu-mimeapps.list",
      "/d/applications/gnome-mimeapps.list", "/d/applications/mimeapps.list",
      "/s/applications", "/s/applications/mimeinfo.cache", "/s/applications/ubuntu-mimeapps.list",
      "/s/applications/gnome-mimeapps.list", "/s/applications/mimeapps.list"};
  EXPECT_EQ(paths::desktopAssociationPaths(), expected);
}

}  // namespace
}  // namespace lp
