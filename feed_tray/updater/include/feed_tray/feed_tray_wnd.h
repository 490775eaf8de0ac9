// FeedTrayWnd: FeedTray's window without a window. It answers the commands of the tray menu and
// of a second instance, and wires its collaborators together: the tray icon (FeedTrayIcon), the
// scheduled update (ScheduledUpdate) and the update run (UpdateRun, which holds the feed
// refresh, the episode downloads, their conversion and division, and the hand-over of the
// results). The run tells the window where it stands; the window keeps the icon and the
// schedule in step.
#pragma once

#include "feed_tray/feed_tray_icon.h"
#include "feed_tray/output.h"
#include "feed_tray/run_journal.h"
#include "feed_tray/schedule.h"
#include "feed_tray/scheduled_update.h"
#include "feed_tray/status_files.h"
#include "feed_tray/timings.h"
#include "feed_tray/update_run.h"
#include "feeds/feed_settings.h"
#include "tray/tray_icon.h"

#include <QObject>

#include <functional>
#include <string>

namespace lp::feedtray {

// Commands a second instance sends.
inline constexpr char kCloseCommand[] = "close";
inline constexpr char kUninstallCommand[] = "OrvaneLPRSSAutoUpdateUninstall";

// What the window asks of the program around it.
struct FeedTrayHooks {
  std::function<void()> startMainProgram;
  std::function<void(bool create)> startupShortcut;  // creates or deletes the shortcut
  std::function<void()> quit;                         // the window closed: end the program
  // The conversion library's steps after a conversion; the real ones by default.
  std::function<OutputTools()> outputTools;
};

class FeedTrayWnd : public QObject {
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
  void StartFeedUpdate() { run_.StartFeedUpdate(); }
  void StopFeedUpdate(std::function<void()> then = {}) { run_.StopFeedUpdate(std::move(then)); }
  void EndFeedWatching();
  void OnUninstallMessage();
  // A close: a running run is stopped first, then the icon goes and the program ends.
  void Close();

  int updateState() const { return run_.updateState(); }
  bool IsStopping() const { return run_.IsStopping(); }
  // The update thread or a store step still runs, or a stop is under way.
  bool IsBusy() const { return run_.IsBusy(); }

 private:
  UpdateRun::Events runEvents();

  TrayIcon& tray_;
  FeedTrayHooks hooks_;
  FeedTrayIcon icon_;
  ScheduledUpdate schedule_;
  UpdateRun run_;
  bool closing_ = false;
};

}  // namespace lp::feedtray
