// What keeps the pages in step with the drives and the settings while the main window is up:
// timer 100 (the drive poll, 300 ms), the automatic transfer's countdown (1 s) and the idle
// refresh (at most once a second).
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>

class QWidget;

namespace lp {

class StagePages;

// FILETYPE_PANEL is 0: the video page is the one shown.
bool IsMoviePanelSelected();

class DriveWatch {
 public:
  // closing: set once the window closes; the idle refresh stops then.
  DriveWatch(QWidget* window, const StagePages& pages, const std::atomic<bool>& closing);

  void StartPolling() { poll_.start(); }
  void StopPolling() { poll_.stop(); }
  bool IsPolling() const { return poll_.isActive(); }
  // The next poll refreshes the drive lists as the first one does.
  void ForgetDrives() { polledBefore_ = false; }
  // One pass of timer 100.
  void Poll();
  void IdleRefresh();

  void StartCountdown() { countdownTimer_.start(); }
  void StopCountdown() { countdownTimer_.stop(); }
  int countdown() const { return countdown_; }
  void setCountdown(int seconds) { countdown_ = seconds; }
  // Back to WAIT_TIME minutes.
  void ResetCountdown();

 private:
  QWidget* window_;
  const StagePages& pages_;
  const std::atomic<bool>& closing_;
  QTimer poll_;
  QTimer countdownTimer_;
  QElapsedTimer lastIdle_;
  unsigned driveMask_ = 0;
  bool polledBefore_ = false;
  int countdown_ = 0;
};

}  // namespace lp
