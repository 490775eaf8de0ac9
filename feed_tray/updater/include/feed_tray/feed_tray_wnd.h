// FeedTrayWnd: FeedTray's window without a window. It checks the schedule every second, runs
// update runs (feeds refreshed on an update thread, chosen episodes downloaded by one worker
// at a time, then converted one by one on the UI thread through Movie), publishes progress and
// results in the status files, keeps the tray icon and menu current and answers the commands
// of the menu and of a second instance.
//
// Threads: the UI thread owns the timers, the converter and the run's control; the update
// thread joins each download worker and ends with an exit code that reaches the UI thread as a
// queued call, which joins it. Everything that reads or writes the feed store from the UI side
// runs on a short store thread, joined the same way, so the UI thread never waits for the
// store's lock. updateState is atomic, the episodes' state and percentage are the records'
// atomics, the other fields of a run are guarded by the run's mutex.
#pragma once

#include "clipkit/Movie.h"
#include "feed_tray/output.h"
#include "feed_tray/run_journal.h"
#include "feed_tray/schedule.h"
#include "feed_tray/status_files.h"
#include "feeds/feed_settings.h"
#include "tray/tray_icon.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lp {
class NamedMutex;
}
namespace lp::feeds {
class CRSSHttpGet;
class EnclosureFetch;
}

namespace lp::feedtray {

// Tray menu commands.
inline constexpr int kCommandStartMainProgram = 32771;
inline constexpr int kCommandStopUpdate = 32772;
inline constexpr int kCommandEndWatching = 32773;
// Commands a second instance sends.
inline constexpr char kCloseCommand[] = "close";
inline constexpr char kUninstallCommand[] = "OrvaneLPRSSAutoUpdateUninstall";
// Icons and tips of FeedTrayRes.
inline constexpr int kIconIdle = 133;
inline constexpr int kAnimationIcons[] = {133, 134, 135, 132, 136, 137, 138, 139};
inline constexpr int kTipIdle = 103;
inline constexpr int kTipUpdating = 106;
// Exists while a run is open: the main program's sign of a running feed update.
inline constexpr char kUpdatingMutexName[] = "LP3UPDATAINGEVENT061124";
// A downloaded enclosure shorter than this, or of unknown length, counts as failed.
inline constexpr int64_t kMinimumEnclosureBytes = 2000;

// End code of a conversion that did not start.
inline constexpr int kStartFailed = 255;

// updateState.
enum UpdateState : int { kIdle = 0, kUpdating = 1, kConverting = 2 };

// Periods and pauses; tests shorten them.
struct FeedTrayTimings {
  int scheduleMs = 1000;         // timer 2
  int animationMs = 300;         // timer 1
  int downloadsDoneMs = 2000;    // timer 3
  int convertProgressMs = 3000;  // timer 4
  int reportMs = 3000;           // RSSDonwloading.txt while an episode downloads
  int downloadPauseMs = 5000;    // before and after the downloads
};

// What the window asks of the program around it.
struct FeedTrayHooks {
  std::function<void()> startMainProgram;
  std::function<void(bool create)> startupShortcut;  // creates or deletes the shortcut
  std::function<void()> quit;                         // the window closed: end the program
  // The conversion library's steps after a conversion; the real ones by default.
  std::function<OutputTools()> outputTools;
};

class FeedTrayWnd : public QObject, public MovieNoticeSink {
  Q_OBJECT

 public:
  FeedTrayWnd(feeds::FeedSettings& settings, TrayIcon& tray, FeedTrayHooks hooks,
              const Clock& clock = systemClock(), FeedTrayTimings timings = {},
              std::string journalPath = RunJournal::defaultPath());
  ~FeedTrayWnd() override;  // stops a run and joins every thread

  // The window's creation: a run left open by a crash is finished, the claims of an earlier
  // FeedTray are reset, the icon is added, the shortcut made with install, the schedule
  // started.
  void Start(bool install);

  // Tray menu command, and a second instance's command line.
  void OnCommand(int commandId);
  void OnRemoteCommand(const std::string& line);

  // Schedule check (timer 2), a run's start, its stop (32772). A stop returns at once: what
  // must wait for the update thread follows when it ended; then runs after the whole stop.
  void CheckSchedule();
  void StartFeedUpdate();
  void StopFeedUpdate(std::function<void()> then = {});
  void EndFeedWatching();
  void OnUninstallMessage();
  // A close: a running run is stopped first, then the icon goes and the program ends.
  void Close();

  int updateState() const { return updateState_; }
  bool IsStopping() const { return stopping_; }
  // The update thread or a store step still runs, or a stop is under way.
  bool IsBusy() const;

  // Notices of the converter, on the UI thread.
  void onMovieNotice(unsigned msg, int code) override;

 private:
  // UI thread.
  void AddTrayIcon();
  void AnimateTrayIcon();
  void ResetTrayIcon();
  void SetUpdateState(int state);
  void ToggleStartupShortcut();
  void OnUpdateThreadEnded(int exitCode);
  void OnDownloadsFinishedTimer();
  void ConvertNextDownload();
  // Codes 1, 2 and 4 keep the output; kStartFailed (nothing was made) deletes nothing; any
  // other code deletes the output.
  void OnEndOfTranscode(int code);
  void WriteConvertProgress(bool final);
  void FinishFeedUpdate();
  void PublishUpdateResults();
  void WriteAddFileList();
  void FinishStop();
  void AfterStoreWork();
  void RunStoreWork(std::function<void()> work, std::function<void()> then);

  // Update thread and workers.
  int FeedUpdateThread();
  void DownloadEpisodes();
  void DownloadEpisodeThread(std::shared_ptr<DownloadEntry> entry, std::string folder,
                             std::string base, std::string extension);
  bool Pause(int milliseconds);  // false when a stop ended it
  void Wake();

  // Any thread but the UI one.
  void WriteBackEpisodeStates();

  feeds::FeedSettings& settings_;
  TrayIcon& tray_;
  FeedTrayHooks hooks_;
  const Clock& clock_;
  FeedTrayTimings timings_;
  std::string journalPath_;
  RunJournal journal_;

  QTimer animationTimer_;  // 1
  QTimer scheduleTimer_;   // 2
  QTimer downloadsTimer_;  // 3
  QTimer progressTimer_;   // 4
  int animationPosition_ = 0;
  bool shortcutPresent_ = false;

  std::atomic<int> updateState_{kIdle};
  std::unique_ptr<NamedMutex> updatingMutex_;
  std::thread updateThread_;
  bool updateThreadRunning_ = false;
  std::thread storeThread_;
  bool storeWorkRunning_ = false;
  std::function<void()> afterStoreWork_;
  bool stopping_ = false;
  std::vector<std::function<void()>> afterStop_;
  bool closing_ = false;

  // The run.
  std::mutex runMutex_;
  std::condition_variable wake_;
  DownloadEntries downloads_;
  feeds::CRSSHttpGet* activeFeedGet_ = nullptr;
  feeds::EnclosureFetch* activeFetch_ = nullptr;
  std::vector<std::string> pendingAddFiles_;

  // Conversion (UI thread).
  std::vector<std::shared_ptr<DownloadEntry>> sources_;
  size_t nextSource_ = 0;
  std::shared_ptr<DownloadEntry> currentSource_;
  std::string currentOutput_;
  std::unique_ptr<Movie> converter_;
  int conversionMode_ = 0;
  int largestPercent_ = 0;
  int64_t sourceDurationMs_ = 0;
};

}  // namespace lp::feedtray
