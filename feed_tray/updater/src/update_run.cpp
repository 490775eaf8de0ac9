/*
 * Drives one feed-tray update run from the UI thread, using an update thread and a store thread.
 * StartFeedUpdate carries over what an interrupted run's journal left and starts a thread that
 * refreshes the feeds and starts downloads. A timer then polls until every download worker ends,
 * writes states back, and either starts conversion or finishes and publishes the results. Each
 * store step runs its work on a thread and its continuation on the UI thread. A stop waits for
 * both threads before FinishStop writes the stop results.
 */
#include "feed_tray/update_run.h"

#include "feed_tray/episode_write_back.h"
#include "feeds/rss_manager.h"
#include "platform/named_object.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"

namespace lp::feedtray {

namespace {

bool addToVideoList() {
  uint32_t value = 0;
  GetRssAddToLList(&value);
  return value != 0;
}

}  // namespace

// Conversion receives the output tools, a test that lets it go on only while converting and not
// stopping, and a finish step that writes the added-file list and publishes the results.
UpdateRun::UpdateRun(feeds::FeedSettings& settings, const FeedTrayTimings& timings,
                     std::string journalPath, std::function<OutputTools()> outputTools,
                     Events events)
    : settings_(settings),
      events_(std::move(events)),
      journalPath_(std::move(journalPath)),
      journal_(journalPath_),
      handover_(settings, run_, journal_),
      refresh_(settings, run_),
      downloads_(settings, run_, journal_, timings),
      conversion_(run_, journal_, handover_, timings.convertProgressMs, timings.finalProgressMs,
                  {std::move(outputTools),
                   [this] { return run_.updateState == kConverting && !stopping_; },
                   [this] {
                     handover_.WriteAddFileList();
                     FinishFeedUpdate();
                     PublishUpdateResults();
                   }}) {
  downloadsTimer_.setInterval(timings.downloadsDoneMs);
  connect(&downloadsTimer_, &QTimer::timeout, this, [this] { OnDownloadsFinishedTimer(); });
}

UpdateRun::~UpdateRun() {
  // Going idle and waking paused workers before the joins lets both threads end instead of
  // waiting.
  run_.updateState = kIdle;
  downloads_.cancel();
  refresh_.cancel();
  run_.wake();
  if (updateThread_.joinable()) updateThread_.join();
  if (storeThread_.joinable()) storeThread_.join();
}

void UpdateRun::recover() {
  // Completes what an interrupted run's journal left, then clears the tray's channels.
  FinishInterruptedRun(journalPath_, settings_);
  feeds::CRSSMamager reset(feeds::FeedRole::FeedTray, settings_);
  reset.ClearChannels();
}

bool UpdateRun::IsBusy() const { return updateThreadRunning_ || storeWorkRunning_ || stopping_; }

void UpdateRun::SetUpdateState(int state) {
  run_.updateState = state;
  events_.stateChanged(state);
}

void UpdateRun::StartFeedUpdate() {
  // A start is ignored while a run, a stop or store work is under way.
  if (!run_.idle() || IsBusy()) return;
  // Held for the whole run and released when it finishes or stops.
  updatingMutex_ = NamedMutex::create(kUpdatingMutexName, false);
  // Downloads an interrupted run left unconverted are this run's too, journalled again at once.
  // So do the lines no append took yet.
  RunJournal::Contents left;
  carried_.clear();
  std::vector<std::string> lines;
  // Only a journal that reads back and is not marked open is carried over.
  if (RunJournal::read(journalPath_, left) && !left.open) {
    carried_ = std::move(left.downloaded);
    lines = std::move(left.lines);
  }
  refresh_.carry(carried_);
  journal_.open(carried_, lines);
  {
    std::lock_guard lock(run_.mutex);
    run_.downloads.clear();
  }
  handover_.resumeLines(lines);
  SetUpdateState(kUpdating);
  updateThreadRunning_ = true;
  updateThread_ = std::thread([this] {
    int exitCode = FeedUpdateThread();
    // The exit code is posted to the UI thread, which joins this thread there.
    postCall(this, [this, exitCode] { OnUpdateThreadEnded(exitCode); });
  });
  events_.started();
}

int UpdateRun::FeedUpdateThread() {
  try {
    if (!refresh_.refresh()) return -1;
    WriteBackEpisodeStates(settings_, run_);
    // Once the run is idle, no downloads start.
    if (run_.idle()) return 0;
    RunHandover::clearResultSection();
    downloads_.DownloadEpisodes();
    if (!run_.idle())
      postCall(this, [this] {
        // Checked again on the UI thread, since a stop may have come while the call was queued.
        if (run_.updateState == kUpdating && !stopping_) downloadsTimer_.start();
      });
    return 0;
  } catch (...) {
    return -1;
  }
}

void UpdateRun::OnUpdateThreadEnded(int exitCode) {
  if (updateThread_.joinable()) updateThread_.join();
  updateThreadRunning_ = false;
  if (stopping_) {
    // A stop that was waiting on this thread may now complete.
    AfterStoreWork();
    return;
  }
  // A run whose store could not be opened closes as a finished one, without result files.
  if (exitCode != 0 && run_.updateState == kUpdating) {
    downloadsTimer_.stop();
    FinishFeedUpdate();
    journal_.close(true);  // nothing was taken over
    std::lock_guard lock(run_.mutex);
    run_.downloads.clear();
  }
}

void UpdateRun::FinishFeedUpdate() {
  events_.ending();
  conversion_.stopProgress();
  SetUpdateState(kIdle);
  updatingMutex_.reset();
  events_.ended();
}

void UpdateRun::RunStoreWork(std::function<void()> work, std::function<void()> then) {
  // The continuation is kept in afterStoreWork_ so that a stop can drop it before it runs.
  storeWorkRunning_ = true;
  afterStoreWork_ = std::move(then);
  storeThread_ = std::thread([this, work = std::move(work)] {
    work();
    postCall(this, [this] {
      if (storeThread_.joinable()) storeThread_.join();
      storeWorkRunning_ = false;
      AfterStoreWork();
    });
  });
}

void UpdateRun::AfterStoreWork() {
  if (storeWorkRunning_) return;
  // Taken out before the call, so the continuation may itself start new store work.
  auto then = std::move(afterStoreWork_);
  afterStoreWork_ = nullptr;
  if (then) then();
  // A stop only finishes once neither thread is running.
  if (stopping_ && !updateThreadRunning_ && !storeWorkRunning_) FinishStop();
}

void UpdateRun::StopFeedUpdate(std::function<void()> then) {
  // Continuations queue even while a stop is already under way, and all of them run when it ends.
  if (then) afterStop_.push_back(std::move(then));
  if (stopping_) return;  // a second stop adds nothing
  stopping_ = true;
  conversion_.stop();
  downloadsTimer_.stop();
  SetUpdateState(kIdle);
  events_.ending();
  downloads_.cancel();
  refresh_.cancel();
  run_.wake();
  afterStoreWork_ = nullptr;  // what a store step would have started next is not wanted now
  if (!updateThreadRunning_ && !storeWorkRunning_) FinishStop();
}

void UpdateRun::FinishStop() {
  // States are written back and status files removed on the store thread; the rest runs on the UI
  // thread.
  RunStoreWork(
      [this] {
        WriteBackEpisodeStates(settings_, run_);
        RunHandover::removeStatusFiles();
      },
      [this] {
        handover_.WriteAddFileList();
        updatingMutex_.reset();
        RunHandover::writeAutoStop();
        {
          std::lock_guard lock(run_.mutex);
          run_.downloads.clear();
        }
        conversion_.clear();
        // A finished download the stop left unconverted is the next run's to convert.
        journal_.close(true);
        stopping_ = false;
        events_.ended();
        // Moved out first, so a continuation that starts another stop queues its own continuations
        // for that stop.
        auto continuations = std::move(afterStop_);
        afterStop_.clear();
        for (auto& next : continuations) next();
      });
}

// --- Conversion (UI thread) -------------------------------------------------------------------

void UpdateRun::OnDownloadsFinishedTimer() {
  // The timer keeps polling while any worker or helper thread runs; the first tick with none
  // running stops it.
  for (const auto& entry : run_.entries())
    if (entry->workerRunning) return;
  if (updateThreadRunning_ || storeWorkRunning_) return;
  downloadsTimer_.stop();
  if (run_.idle() || stopping_) return;
  RunStoreWork([this] { WriteBackEpisodeStates(settings_, run_); },
               [this] {
                 if (run_.updateState != kUpdating || stopping_) return;
                 conversion_.clear();
                 // Conversion runs only when adding to the video list is set and sources are
                 // found; otherwise the run finishes and publishes at once.
                 if (addToVideoList() && conversion_.pickSources()) {
                   SetUpdateState(kConverting);
                   conversion_.start();
                   return;
                 }
                 FinishFeedUpdate();
                 PublishUpdateResults();
               });
}

void UpdateRun::PublishUpdateResults() {
  bool converted = addToVideoList();
  // Without conversion, the downloaded episodes themselves are handed over.
  if (!converted) handover_.addDownloadedEpisodes();
  RunStoreWork(
      [this, converted] {
        WriteBackEpisodeStates(settings_, run_);
        handover_.writeResults(converted);
        WriteBackEpisodeStates(settings_, run_);
      },
      [this] {
        handover_.WriteAddFileList();
        {
          std::lock_guard lock(run_.mutex);
          run_.downloads.clear();
        }
        conversion_.clear();
        journal_.close();
      });
}

}  // namespace lp::feedtray
