// FeedTray's update run and its control: it opens the run (the updating mutex, the journal),
// refreshes the feeds and downloads the chosen episodes on an update thread, converts them on
// the UI thread once timer 3 sees the downloads done, writes the episodes back and hands the
// results over, and stops a run at any point. Each job is a collaborator of its own; this class
// only sequences them and tells the window where the run stands.
//
// Threads: the UI thread owns the timers, the converter and the run's control; the update
// thread joins each download worker and ends with an exit code that reaches the UI thread as a
// queued call, which joins it. Everything that reads or writes the feed store from the UI side
// runs on a short store thread, joined the same way, so the UI thread never waits for the
// store's lock.
#pragma once

#include "feed_tray/episode_conversion.h"
#include "feed_tray/episode_downloads.h"
#include "feed_tray/feed_refresh.h"
#include "feed_tray/run_handover.h"
#include "feed_tray/run_journal.h"
#include "feed_tray/run_state.h"
#include "feed_tray/timings.h"
#include "feeds/feed_settings.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lp {
class NamedMutex;
}

namespace lp::feedtray {

// Exists while a run is open: the main program's sign of a running feed update.
inline constexpr char kUpdatingMutexName[] = "LP3UPDATAINGEVENT061124";

class UpdateRun : public QObject {
  Q_OBJECT

 public:
  // Where the run stands, on the UI thread.
  struct Events {
    std::function<void()> started;
    std::function<void(int state)> stateChanged;
    std::function<void()> ending;  // finished or stopped: before the updating mutex goes
    std::function<void()> ended;   // after a finish, or after the whole of a stop
  };
  UpdateRun(feeds::FeedSettings& settings, const FeedTrayTimings& timings, std::string journalPath,
            std::function<OutputTools()> outputTools, Events events);
  ~UpdateRun() override;  // stops a run and joins every thread

  // A run a crash left open is finished as a stop; then this program's old claims go.
  void recover();
  void StartFeedUpdate();
  // Returns at once: what must wait for the update thread follows when it ended; then runs
  // after the whole stop. A second stop adds nothing.
  void StopFeedUpdate(std::function<void()> then = {});

  int updateState() const { return run_.updateState; }
  bool IsStopping() const { return stopping_; }
  // The update thread or a store step still runs, or a stop is under way.
  bool IsBusy() const;

 private:
  void SetUpdateState(int state);
  void OnUpdateThreadEnded(int exitCode);
  void OnDownloadsFinishedTimer();
  void FinishFeedUpdate();
  void PublishUpdateResults();
  void FinishStop();
  void AfterStoreWork();
  void RunStoreWork(std::function<void()> work, std::function<void()> then);
  // Update thread.
  int FeedUpdateThread();

  feeds::FeedSettings& settings_;
  Events events_;
  std::string journalPath_;
  RunJournal journal_;
  std::vector<RunJournal::Downloaded> carried_;  // what the run took over from an interrupted one
  RunState run_;
  RunHandover handover_;
  FeedRefresh refresh_;
  EpisodeDownloads downloads_;
  EpisodeConversion conversion_;

  QTimer downloadsTimer_;  // 3
  std::unique_ptr<NamedMutex> updatingMutex_;
  std::thread updateThread_;
  bool updateThreadRunning_ = false;
  std::thread storeThread_;
  bool storeWorkRunning_ = false;
  std::function<void()> afterStoreWork_;
  bool stopping_ = false;
  std::vector<std::function<void()>> afterStop_;
};

}  // namespace lp::feedtray
