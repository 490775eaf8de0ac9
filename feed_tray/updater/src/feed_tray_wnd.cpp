/*
 * Ties the tray window together. Tray commands and remote lines become run stops or a shutdown,
 * and the schedule timer starts a run when one is due and nothing else is going on. The run's
 * events stop the schedule and animate the icon while a run lasts, then record the run and restart
 * the schedule. closing_ is set once and turns away later commands, schedule checks and that
 * restart.
 */
#include "feed_tray/feed_tray_wnd.h"

#include "settings/settings_store.h"

namespace lp::feedtray {

FeedTrayWnd::FeedTrayWnd(feeds::FeedSettings& settings, TrayIcon& tray, FeedTrayHooks hooks,
                         const Clock& clock, FeedTrayTimings timings, std::string journalPath)
    : tray_(tray),
      hooks_(std::move(hooks)),
      icon_(tray, timings.animationMs, hooks_.startupShortcut),
      schedule_(clock, timings.scheduleMs, [this] { CheckSchedule(); }),
      run_(settings, timings, std::move(journalPath), hooks_.outputTools, runEvents()) {
  tray_.onCommand = [this](int id) { OnCommand(id); };
  tray_.onActivated = [this] { OnCommand(kCommandStartMainProgram); };
  tray_.onTrayBack = [this] { icon_.AddTrayIcon(); };
}

FeedTrayWnd::~FeedTrayWnd() {
  // Cleared so that a later tray event finds no callback into a destroyed window.
  tray_.onCommand = nullptr;
  tray_.onActivated = nullptr;
  tray_.onTrayBack = nullptr;
}

UpdateRun::Events FeedTrayWnd::runEvents() {
  return {
      [this] {
        schedule_.stop();
        icon_.startAnimation();
      },
      [this](int state) { icon_.enableStop(state != kIdle); },
      [this] {
        // ending comes after a finish and a stop alike, so the animation is stopped only if it
        // still runs.
        if (icon_.isAnimating()) icon_.stopAnimation();
        schedule_.recordRun();
      },
      [this] {
        // After a close or end of watching, ended leaves the schedule stopped.
        if (!closing_) schedule_.start();
      },
  };
}

void FeedTrayWnd::Start(bool install) {
  // Recovery comes first, so a run a crash left open is finished before the schedule can start a
  // new one.
  run_.recover();
  icon_.AddTrayIcon();
  icon_.enableStop(false);
  if (install) icon_.ToggleStartupShortcut();
  schedule_.start();
}

// --- Commands -----------------------------------------------------------------------------

void FeedTrayWnd::OnCommand(int commandId) {
  if (closing_) return;
  switch (commandId) {
    case kCommandStartMainProgram:
      if (hooks_.startMainProgram) hooks_.startMainProgram();
      break;
    case kCommandStopUpdate:
      StopFeedUpdate();
      break;
    case kCommandEndWatching:
      EndFeedWatching();
      break;
    default:
      break;
  }
}

void FeedTrayWnd::OnRemoteCommand(const std::string& line) {
  if (line == kCloseCommand)
    Close();
  else if (line == kUninstallCommand)
    OnUninstallMessage();
}

void FeedTrayWnd::CheckSchedule() {
  // A due run waits while a run or store step is busy, a stop is under way, or the window is
  // closing.
  if (updateState() != kIdle || IsBusy() || closing_) return;
  if (schedule_.isDue()) StartFeedUpdate();
}

void FeedTrayWnd::EndFeedWatching() {
  if (closing_) return;
  // closing_ is set before the stop so that the ended event does not restart the schedule. The
  // shortcut and icon are removed, and quit is called, only after the whole stop.
  SetRssAutoUpdate(0);
  if (icon_.isAnimating()) icon_.stopAnimation();
  schedule_.stop();
  closing_ = true;
  StopFeedUpdate([this] {
    icon_.removeStartupShortcut();
    icon_.remove();
    if (hooks_.quit) hooks_.quit();
  });
}

void FeedTrayWnd::OnUninstallMessage() {
  // Ending the watching removes the shortcut; the second removal attempt changes nothing.
  EndFeedWatching();
}

void FeedTrayWnd::Close() {
  if (closing_) return;
  closing_ = true;
  schedule_.stop();
  auto finish = [this] {
    icon_.remove();
    if (hooks_.quit) hooks_.quit();
  };
  // A stop is requested only when something is running; otherwise the window quits at once.
  if (updateState() != kIdle || IsBusy())
    StopFeedUpdate(finish);
  else
    finish();
}

}  // namespace lp::feedtray
