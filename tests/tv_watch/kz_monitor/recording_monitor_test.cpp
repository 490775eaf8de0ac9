// LpKzMon's recording monitor against a simulated Korvo server, with real conversions.
#include "kz_monitor/recording_monitor.h"

#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "clipkit/testing.h"
#include "clipkit/tv_source.h"
#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/registry.h"
#include "recorded_output/recorded_output.h"
#include "test_support.h"
#include "../coloured_clips.h"
#include "../tv_output_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::kzmon;
using namespace std::chrono_literals;

namespace {

// The platform's server: events come on a thread of its own.
class FakeKorvoServer : public KorvoServer {
 public:
  int32_t Advise(KorvoEvents* events, uint32_t& cookie) override {
    std::lock_guard lock(mutex_);
    events_ = events;
    cookie = 7;
    return 0;
  }
  int32_t Unadvise(uint32_t cookie) override {
    std::lock_guard lock(mutex_);
    events_ = cookie == 7 ? nullptr : events_;
    return 0;
  }
  void fire(std::vector<int32_t> codes, std::vector<int32_t> values, std::vector<std::string> ids) {
    std::thread([&] {
      std::lock_guard lock(mutex_);
      if (events_) events_->OnRecordingEvent(codes, values, ids);
    }).join();
  }

 private:
  std::mutex mutex_;
  KorvoEvents* events_ = nullptr;
};

class FakeKorvoNotify : public KorvoNotify {
 public:
  void Post(int wParam) override {
    std::lock_guard lock(mutex_);
    posts_.push_back(wParam);
    changed_.notify_all();
  }
  std::vector<int> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  bool waitFor(size_t count, std::chrono::milliseconds timeout = 120s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return posts_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> posts_;
};

class FakeTvSource : public clipkit::TvSource {
 public:
  int capsuleState(int) override { return 1; }
  bool capsuleClip(int, std::string&, std::string&) override { return false; }
  std::string resolveContentId(const std::string& id) override {
    {
      std::lock_guard lock(mutex_);
      ++resolved_;
      changed_.notify_all();
    }
    const auto found = recordings.find(id);
    return found == recordings.end() ? std::string() : found->second;
  }
  // Waits until a conversion thread has looked its recording up.
  bool waitForResolve() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return resolved_ > 0; });
  }
  std::map<std::string, std::string> recordings;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int resolved_ = 0;
};

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    fileprops::MovieSettings settings;
    settings.quality = 8;
    ASSERT_TRUE(fileprops::writeMovieSettingsFile(settings));
    auto utilities = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
    utilities.writeString("SAVE_FOLDER", save.path().string());
    utilities.writeDword("DIVIDE_ENABLE", 0);
    Movie::SetTvSource(&tv);
  }
  void TearDown() override { Movie::SetTvSource(nullptr); }

  // A recording of the platform under a content id.
  // A slow one (grain over a larger picture) takes seconds to convert even on a fast
  // machine, so a stop lands in the middle of it.
  void record(const std::string& id, int durationMs, bool slow = false) {
    cliptest::ClipSpec spec;
    if (slow) {
      spec.width = 640;
      spec.height = 480;
      spec.noise = true;
    }
    spec.durationMs = durationMs;
    const std::string path = (folder.path() / (id + ".mp4")).string();
    ASSERT_TRUE(cliptest::makeClip(path, spec));
    tv.recordings[id] = path;
  }
  static std::vector<std::string> tvOutputLines() { return tvtest::tvOutputLines(); }

  // Waits until a file in the save folder has content: the conversion is writing.
  bool outputGrows() {
    for (auto waited = 0ms; waited < 60s; waited += 20ms) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(save.path(), error))
        if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  lp::test::ScopedRoot root;
  lp::test::TempFolder folder;
  lp::test::TempFolder save;
  FakeTvSource tv;
  FakeKorvoServer server;
  FakeKorvoNotify notify;
  lp::test::FakeSleepInhibitor inhibitor;
};

struct EventCase {
  const char* description;
  std::vector<int32_t> codes;
  std::vector<int32_t> values;
  std::vector<std::string> ids;
  size_t conversions;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.description; }

class MonitorEvents : public MonitorTest, public testing::WithParamInterface<EventCase> {};

TEST_P(MonitorEvents, ConvertsEachFinishedRecordingOneAfterAnother) {
  const EventCase& c = GetParam();
  record("a", 1000);
  record("b", 1000);
  RecordingMonitor monitor(server, notify, inhibitor);
  ASSERT_EQ(monitor.Start(), 0);
  server.fire(c.codes, c.values, c.ids);
  ASSERT_TRUE(notify.waitFor(2 * c.conversions));
  monitor.Stop();
  std::vector<int> expected;
  for (size_t i = 0; i < c.conversions; ++i) expected.insert(expected.end(), {0, 2});
  EXPECT_EQ(notify.posts(), expected);  // never two conversions at once
  EXPECT_EQ(tvOutputLines().size(), c.conversions);
  EXPECT_EQ(inhibitor.taken[lp::SleepInhibitor::Lock::IdleBlock], static_cast<int>(c.conversions));
  EXPECT_FALSE(inhibitor.held(lp::SleepInhibitor::Lock::IdleBlock));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorEvents,
    testing::Values(EventCase{"two 0x6001", {0x6001, 0x6001}, {0, 0}, {"a", "b"}, 2},
                    EventCase{"0x1010 and another code", {0x1010, 0x6002}, {0, 0}, {"a", "b"}, 1},
                    EventCase{"uneven arrays", {0x6001, 0x6001}, {0}, {"a", "b"}, 1},
                    EventCase{"no qualifying code", {0x1011, 0}, {0, 0}, {"a", "b"}, 0}));

// The recording folder may be one other accounts can write: a member who exchanges a finished
// recording for a link to the user's private video before it is opened gets no conversion of that
// video. The recording is solid blue, the private video solid red.
TEST_F(MonitorTest, ARecordingExchangedForALinkBeforeItIsOpenedIsNotConverted) {
  const fs::path race = folder.path() / "race.dvr-ms";
  std::atomic<int> exchanged{0};
  bool made = false;
  const clipkit::testing::Limits limits = tvtest::exchangeBeforeOpen(race, root.path() / "private", exchanged, made);
  ASSERT_TRUE(made);
  tv.recordings["race"] = race.string();
  clipkit::testing::setLimits(limits);
  RecordingMonitor monitor(server, notify, inhibitor);
  ASSERT_EQ(monitor.Start(), 0);
  server.fire({0x6001}, {0}, {"race"});
  const bool ended = notify.waitFor(2);
  monitor.Stop();
  clipkit::testing::setLimits({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(exchanged.load(), 1);
  for (const auto& e : fs::recursive_directory_iterator(save.path()))
    if (e.is_regular_file()) EXPECT_FALSE(tvtest::showsRed(e.path())) << e.path() << " holds the private video's pictures";
  EXPECT_TRUE(tvOutputLines().empty());
}

TEST_F(MonitorTest, AnUnresolvedIdTriesAndHandsNothingOver) {
  RecordingMonitor monitor(server, notify, inhibitor);
  ASSERT_EQ(monitor.Start(), 0);
  server.fire({0x6001}, {0}, {"unknown"});
  ASSERT_TRUE(notify.waitFor(2));
  monitor.Stop();
  EXPECT_EQ(notify.posts(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(tvOutputLines().empty());
}

TEST_F(MonitorTest, AStopMidConversionHandsTheOutputOverAndJoinsTheThreads) {
  record("long", 120'000, true);
  record("waiting", 1000);
  RecordingMonitor monitor(server, notify, inhibitor);
  ASSERT_EQ(monitor.Start(), 0);
  server.fire({0x6001, 0x6001}, {0, 0}, {"long", "waiting"});
  ASSERT_TRUE(notify.waitFor(1));
  ASSERT_TRUE(outputGrows());  // the long conversion is under way
  const auto before = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  // The running one ended by the stop and was handed over; the waiting one never began.
  EXPECT_EQ(notify.posts(), (std::vector<int>{0, 2}));
  const auto lines = tvOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(fs::file_size(lines[0]), 0u);
  EXPECT_FALSE(lp::NamedMutex::exists(lp::kKorvoMonitorRunningName));
}

TEST_F(MonitorTest, AStopWhileAnotherConverterHoldsTheMutexEndsAtOnce) {
  record("a", 1000);
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Another converter (LpMceTray, say) holds the mutex until the test lets it go.
  lp::test::GatedChild converter([&] {
    close(release[1]);
    auto converting = lp::NamedMutex::create(lp::kRecConvertingName, true);
    (void)!write(ready[1], "x", 1);
    char byte = 0;
    (void)!read(release[0], &byte, 1);
    return 0;
  });
  converter.open();
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  RecordingMonitor monitor(server, notify, inhibitor);
  ASSERT_EQ(monitor.Start(), 0);
  server.fire({0x6001}, {0}, {"a"});
  ASSERT_TRUE(tv.waitForResolve());  // the thread is on its way to the converting mutex
  const auto before = std::chrono::steady_clock::now();
  monitor.Stop();
  // The other converter holds the mutex until the test lets it go: any bound shows the stop
  // does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(notify.posts().empty());
  EXPECT_TRUE(tvOutputLines().empty());
  close(release[1]);
  EXPECT_EQ(converter.wait(), 0);
  for (int fd : {ready[0], ready[1], release[0]}) close(fd);
}

TEST_F(MonitorTest, TheRealServerIsNotRegistered) {
  auto real = makeRealKorvoServer();
  auto silent = makeRealKorvoNotify();
  RecordingMonitor monitor(*real, *silent, inhibitor);
  EXPECT_EQ(monitor.Start(), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(lp::NamedMutex::exists(lp::kKorvoMonitorRunningName));
}

}  // namespace
