// The hand-over polling threads: FeedTray's status files and episodes, the TV watchers'
// recordings, handed to the video page.
#include "handover_polling/handover_polling.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>

#include "clipkit/testing.h"
#include "handover/handover.h"
#include "page_fixture.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/ui_call.h"

namespace lp::test {
namespace {

using namespace lp::handover;

// The feed page as the feed-import cycle sees it.
class RecordingPickUp : public FeedPickUp {
 public:
  void ResetBackgroundItemStates() override { calls.push_back("reset"); }
  void ApplyItemProgress(const std::string& url, int channel, int state, float percent,
                         const std::string& path, long long size) override {
    calls.push_back("progress " + url + " " + std::to_string(channel) + " " + std::to_string(state) + " " +
                    std::to_string(int(percent)) + " " + path + " " + std::to_string(size));
  }
  void MarkItemConverted(const std::string& path, const std::string& url) override {
    calls.push_back("converted " + path + " " + url);
  }
  void FindItemByVideoPath(const std::string& path) override { calls.push_back("downloaded " + path); }
  void RequestReload() override { calls.push_back("reload"); }
  std::vector<std::string> calls;
};

TEST(HandoverStatusFiles, ProgressRecordsAsATable) {
  TempFolder feed;
  const std::string in = (feed.path() / "ch0001" / "ep.mp4").string();
  struct Case {
    const char* name;
    ProgressFile kind;
    std::string text;
    std::vector<ProgressRecord> records;
  };
  const std::vector<Case> cases{
      {"download in state 7 with its path", ProgressFile::Downloads, "0001\thttp://e/1\t7\t12.5\t900\r\n" + in + "\r\n",
       {{1, "http://e/1", 7, 12.5f, 900, in}}},
      {"states 5 and 6 keep both lines in step", ProgressFile::Downloads,
       "0001\thttp://e/5\t5\t\r\n\r\n0002\thttp://e/6\t6\t\r\n\r\n0003\thttp://e/2\t2\t\r\n" + in + "\r\n",
       {{1, "http://e/5", 5, 0, 0, ""}, {2, "http://e/6", 6, 0, 0, ""}, {3, "http://e/2", 2, 0, 0, in}}},
      {"conversion in state 8; a 7 there carries no path", ProgressFile::Conversions,
       "0001\thttp://e/8\t8\t40\r\n" + in + "\r\n0002\thttp://e/7\t7\t1\r\n" + in + "\r\n",
       {{1, "http://e/8", 8, 40, 0, in}, {2, "http://e/7", 7, 1, 0, ""}}},
      {"the channel as the leading number of a folder's last four characters", ProgressFile::Downloads,
       "lpha\thttp://e/a\t7\t50\r\n" + in + "\r\n12ab\thttp://e/b\t5\r\n\r\n\thttp://e/c\t6\r\n\r\n",
       {{0, "http://e/a", 7, 50, 0, in}, {12, "http://e/b", 5, 0, 0, ""}, {0, "http://e/c", 6, 0, 0, ""}}},
      {"unparsable URL or state, a path outside the feed folder, a torn record", ProgressFile::Downloads,
       "0001\t\t7\r\n\r\n0001\thttp://e/1\tseven\r\n\r\n"
       "0001\thttp://e/1\t2\r\n/etc/passwd\r\n0001\thttp://e/9\t7\t5\t5\r\n",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<ProgressRecord> records;
    ForEachProgressRecord(c.text, c.kind, feed.path(), [&](const ProgressRecord& r) { records.push_back(r); });
    EXPECT_EQ(records, c.records) << c.name;
  }
}

TEST(HandoverStatusFiles, ResultPairsSkipFailedConversionsAndAnOddLine) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs pairs;
  ForEachResultPair("/f/a.mp4\r\nhttp://e/a\r\n\r\nhttp://e/failed\r\n/f/b.mp4\r\nno convert\r\n/f/odd.mp4\r\n",
                    [&](std::string_view path, std::string_view second) { pairs.emplace_back(path, second); });
  EXPECT_EQ(pairs, (Pairs{{"/f/a.mp4", "http://e/a"}, {"/f/b.mp4", "no convert"}}));
}

class HandOverPollingTest : public VideoPageTest {
 protected:
  void SetUp() override {
    VideoPageTest::SetUp();
    folders_.commonVideos = common_.path();
    folders_.commonData = data_.path();
    folders_.feedFolder = feed_.path();
    folders_.saveFolder = save_.path();
  }
  HandOverPolling::Options options(bool withPickUp = true) {
    HandOverPolling::Options o;
    o.periodMs = 20;
    o.folders = [this] { return folders_; };
    if (withPickUp) o.pickUp = [this] { return pickUp_; };
    o.feedUpdateRunning = [this] { return running_; };
    return o;
  }
  // A clip as our converters leave one.
  fs::path video(const TempFolder& folder, const std::string& name) {
    const fs::path path = folder.path() / name;
    EXPECT_TRUE(cliptest::makeClip(path, cliptest::tinyClipSpec(1000)));
    return path;
  }

  TempFolder common_, data_, feed_, save_, elsewhere_;
  PollingFolders folders_;
  std::shared_ptr<RecordingPickUp> pickUp_ = std::make_shared<RecordingPickUp>();
  bool running_ = true;
};

TEST_F(HandOverPollingTest, FeedCycleAppliesStatusFilesAndStopsWhereItNeedsTheFeedPage) {
  const fs::path ep = video(feed_, "ep.mp4");
  writeTextFile(common_.path() / kAutoUpdateFile, "[RSSAutoUpdate]\r\nPath=\r\n");
  writeTextFile(common_.path() / kVideoNameFile, ep.string() + "\r\nhttp://e/1\r\n");
  writeTextFile(common_.path() / kDownloadingFile, "0002\thttp://e/2\t7\t50\t1000\r\n" + ep.string() + "\r\n");
  writeTextFile(common_.path() / kAutoStopFile, "");
  writeTextFile(feed_.path() / kAddFileListFile, ep.string() + "\r\n");

  // Without the feed page the marker and its results wait; nothing after them runs.
  HandOverPolling without(options(false));
  without.Attach(&host_, page_);
  without.FeedImportCycle();
  EXPECT_FALSE(fs::exists(common_.path() / kAutoStopFile));
  EXPECT_TRUE(fs::exists(common_.path() / kAutoUpdateFile));
  EXPECT_TRUE(fs::exists(common_.path() / kVideoNameFile));
  EXPECT_TRUE(fs::exists(feed_.path() / kAddFileListFile));

  HandOverPolling polling(options());
  polling.Attach(&host_, page_);
  host_.sendResult = SendResult::Delivered;
  polling.FeedImportCycle();
  EXPECT_EQ(pickUp_->calls, (std::vector<std::string>{"converted " + ep.string() + " http://e/1", "reload",
                                                      "progress http://e/2 2 7 50 " + ep.string() + " 1000"}));
  EXPECT_FALSE(fs::exists(common_.path() / kAutoUpdateFile));
  EXPECT_FALSE(fs::exists(common_.path() / kVideoNameFile));
  EXPECT_EQ(host_.sentAdded(), QStringList{QString::fromStdString(ep.string())});
  EXPECT_FALSE(fs::exists(feed_.path() / kAddFileListFile));

  // FeedTray idle: stale progress files go.
  running_ = false;
  polling.FeedImportCycle();
  EXPECT_FALSE(fs::exists(common_.path() / kDownloadingFile));
}

// A signal counts only as a regular file: a folder, a FIFO or a link a member put at its name is
// refused once, named with its repair, and neither acted on nor taken away, also by the removal
// of the progress files an ended update left.
TEST_F(HandOverPollingTest, AnythingButARegularFileAtASignalNameIsRefusedOnceAndNotActedOn) {
  const fs::path ep = video(feed_, "ep.mp4");
  enum class Plant { Folder, Fifo, Link };
  const std::pair<Plant, const char*> plants[] = {
      {Plant::Folder, "a folder"}, {Plant::Fifo, "a FIFO"}, {Plant::Link, "a link"}};
  for (const bool updating : {true, false}) {
    for (const char* name : {kAutoStopFile, kAutoUpdateFile, kVideoUrlFile, kDownloadingFile}) {
      for (const auto& [plant, kind] : plants) {
        SCOPED_TRACE(std::string(name) + " as " + kind + (updating ? ", an update running" : ", no update"));
        // A folder of its own: each refusal is said once in a process's life.
        TempFolder common;
        folders_.commonVideos = common.path();
        running_ = updating;
        const fs::path at = common.path() / name;
        if (plant == Plant::Fifo) { ASSERT_EQ(::mkfifo(at.c_str(), 0660), 0); }
        if (plant == Plant::Folder) fs::create_directory(at);
        if (plant == Plant::Link) fs::create_symlink(ep, at);
        // What a signal would apply, were it one.
        writeTextFile(common.path() / kVideoNameFile, ep.string() + "\r\nhttp://e/1\r\n");
        HandOverPolling polling(options());
        polling.Attach(&host_, page_);
        pickUp_->calls.clear();
        testing::internal::CaptureStderr();
        polling.FeedImportCycle();
        polling.FeedImportCycle();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(pickUp_->calls.empty()) << pickUp_->calls.front();
        const std::string refusal =
            "refused " + at.string() + (plant == Plant::Link ? " is a link" : " is not a regular file");
        ASSERT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_EQ(said.find(refusal), said.rfind(refusal)) << said;
        EXPECT_NE(said.find("removing it repairs this"), std::string::npos) << said;
        EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
        EXPECT_TRUE(fs::exists(common.path() / kVideoNameFile));
      }
    }
  }
}

TEST_F(HandOverPollingTest, OnlyOurOwnRegularFilesAreHandedAndARefusingReceiverKeepsThem) {
  const fs::path recording = video(save_, "rec.mp4");
  const fs::path outside = video(elsewhere_, "out.mp4");
  const fs::path link = save_.path() / "link.mp4";
  fs::create_symlink(outside, link);
  const std::string lines = recording.string() + "\r\n" + outside.string() + "\r\nrelative.mp4\r\n" + link.string() +
                            "\r\n" + save_.path().string() + "/bad\x01name.mp4\r\n" + save_.path().string() + "\r\n";
  writeTextFile(data_.path() / kRecordedFile, lines);
  HandOverPolling polling(options());
  polling.Attach(&host_, page_);
  host_.sendResult = SendResult::TimedOut;
  polling.RecordedFileCycle();
  EXPECT_TRUE(host_.sentCopied().isEmpty());
  std::string kept;
  ASSERT_TRUE(lp::files::readAll(data_.path() / (std::string(kRecordedFile) + ".claimed"), kept));
  EXPECT_EQ(kept, lines);
  host_.sendResult = SendResult::Delivered;
  HandOverPolling pageless(options());
  pageless.Attach(&host_, nullptr);  // without a page no file is touched
  pageless.RecordedFileCycle();
  EXPECT_TRUE(fs::exists(data_.path() / (std::string(kRecordedFile) + ".claimed")));
  HandOverPolling running(options());
  running.Start(&host_, page_);
  QElapsedTimer waited;
  waited.start();
  while (fs::exists(data_.path() / (std::string(kRecordedFile) + ".claimed")) && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QElapsedTimer stopping;
  stopping.start();
  running.Stop();
  running.Join();
  EXPECT_LT(stopping.elapsed(), 1000);
  EXPECT_EQ(host_.sentCopied(), QStringList{QString::fromStdString(recording.string())});
}

// A line naming a listed file another way ("<save>/./tv1.mp4") is handed on in the form the
// list compares; ".." through a link to another folder names another file and stays as given.
TEST_F(HandOverPollingTest, AHandedPathIsPassedOnInItsPlainForm) {
  const std::string save = save_.path().string();
  const fs::path tv = video(save_, "tv1.mp4");
  fs::create_directories(save_.path() / "sub");
  fs::create_directories(elsewhere_.path() / "deep");
  video(elsewhere_, "tv1.mp4");
  fs::create_symlink(elsewhere_.path() / "deep", save_.path() / "away");
  const struct {
    std::string line, handed;
  } cases[] = {
      {save + "/./tv1.mp4", tv.string()},
      {save + "//tv1.mp4", tv.string()},
      {save + "/sub/../tv1.mp4", tv.string()},
      {save + "/away/../tv1.mp4", save + "/away/../tv1.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainHandedPath(c.line), c.handed) << c.line;

  writeTextFile(data_.path() / kRecordedFile, save + "/./tv1.mp4\r\n");
  HandOverPolling polling(options());
  polling.Attach(&host_, page_);
  host_.sendResult = SendResult::Delivered;
  polling.RecordedFileCycle();
  EXPECT_EQ(host_.sentCopied(), QStringList{QString::fromStdString(tv.string())});
}

// The main window as it takes a hand-over: the page adds the path on the UI thread.
class DeliveringHost : public FakeMainWindow {
 public:
  explicit DeliveringHost(CPnItemMovieFileViewerPanel* page) : page_(page) {}
  SendResult SendCopyData(const QString& path, int timeoutMs, const std::atomic<bool>* stop,
                          std::shared_ptr<ClipFacts> read) override {
    return lp::sendCall(page_, [this, path, read] { page_->AddSourceFile(path, read); }, timeoutMs, stop);
  }

 private:
  CPnItemMovieFileViewerPanel* page_;
};

// A member who puts a FIFO at a handed-over recording's name once the line was checked holds no
// thread: the polling thread opens it without blocking and drops the line, the UI thread keeps
// answering queued calls meanwhile, and the stop ends the polling.
TEST_F(HandOverPollingTest, AFifoSwappedInAfterTheCheckHoldsNeitherTheWindowNorTheStop) {
  const fs::path recording = video(save_, "rec.mp4");
  const fs::path next = video(save_, "next.mp4");
  writeTextFile(data_.path() / kRecordedFile, recording.string() + "\r\n" + next.string() + "\r\n");
  std::atomic<bool> swapped{false};
  clipkit::testing::Limits limits;
  limits.sourceOpening = [&](const fs::path& source) {
    if (source != recording || swapped) return;
    fs::remove(source);
    swapped = ::mkfifo(source.c_str(), 0660) == 0;
  };
  clipkit::testing::setLimits(limits);
  DeliveringHost host(page_);
  HandOverPolling running(options());
  running.Start(&host, page_);
  // The UI thread's answers, asked from another thread until the lines are handed over; a FIFO
  // opened on the UI thread would hold it until a writer comes, which the asker then is.
  std::atomic<bool> done{false}, unanswered{false}, left{false};
  std::thread asker([&] {
    const fs::path claimed = data_.path() / (std::string(kRecordedFile) + ".claimed");
    while (!unanswered && !(swapped && !fs::exists(claimed) && !fs::exists(data_.path() / kRecordedFile))) {
      if (lp::sendCall(page_, [] {}, 10000) != SendResult::Delivered) unanswered = true;
    }
    done = true;
    // Held: every open of the FIFO is released until the UI thread is back in the test.
    while (unanswered && !left) {
      lp::Fd(::open(recording.c_str(), O_WRONLY | O_NONBLOCK));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  left = true;
  asker.join();
  running.Stop();
  running.Join();
  clipkit::testing::setLimits({});
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(unanswered) << "the UI thread did not answer a queued call within 10 s";
  EXPECT_EQ(page_->GetSourceList()->GetElementCount(), 1);
}

// Any account that reads TVOutPut.ini can hold its lock: the close still ends within a slice of
// the waits, and the file stays for the next start.
TEST_F(HandOverPollingTest, AHeldLineFileLockKeepsTheStopWaitingNoLongerThanASlice) {
  const fs::path file = data_.path() / kRecordedFile;
  const std::string lines = video(save_, "rec.mp4").string() + "\r\n";
  writeTextFile(file, lines);
  HoldingChild holder([&file] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(holder.holding());
  HandOverPolling running(options());
  running.Start(&host_, page_);
  // The recorded-file thread has the file open while it waits for its lock.
  ASSERT_TRUE(waitUntil([&] { return hasOpen(::getpid(), file); }));
  QElapsedTimer stopping;
  stopping.start();
  running.Stop();
  running.Join();
  EXPECT_LT(stopping.elapsed(), 1000);
  EXPECT_TRUE(host_.sentCopied().isEmpty());
  std::string kept;
  ASSERT_TRUE(lp::files::readAll(file, kept));
  EXPECT_EQ(kept, lines);
}

// The feed page's pick-up as a call no stop cuts short: it waits until the test lets it go (or
// half a minute has passed).
class HeldPickUp : public RecordingPickUp {
 public:
  void ResetBackgroundItemStates() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A feed-import thread held inside the feed page keeps the close no longer than its second; the
// thread then ends alone, after the window's objects are gone, without touching them.
TEST_F(HandOverPollingTest, TheCloseWaitsForAFeedThreadHeldInTheFeedPageAtMostASecond) {
  writeTextFile(common_.path() / kAutoStopFile, "");
  writeTextFile(feed_.path() / kAddFileListFile, video(feed_, "ep.mp4").string() + "\r\n");
  host_.sendResult = SendResult::Delivered;
  auto held = std::make_shared<HeldPickUp>();
  {
    HandOverPolling::Options o = options();
    o.pickUp = [held] { return held; };
    HandOverPolling running(o);
    running.Start(&host_, page_);
    ASSERT_TRUE(held->waitEntered());
    QElapsedTimer stopping;
    stopping.start();
    running.Stop();
    running.Join();
    EXPECT_LT(stopping.elapsed(), 3000);
  }
  held->release();
  // Only the test holds the pick-up once the thread and what it kept are gone.
  EXPECT_TRUE(waitUntil([&] { return held.use_count() == 1; }));
  EXPECT_TRUE(host_.sentAdded().isEmpty());
  EXPECT_TRUE(fs::exists(feed_.path() / kAddFileListFile));
}

}  // namespace
}  // namespace lp::test
