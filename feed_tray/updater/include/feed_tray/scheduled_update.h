// FeedTray's scheduled update: timer 2 asks every period whether a run is due, by the stored
// time of the last run and the interval the settings choose; the end of each run stores the
// time anew.
#pragma once

#include "feed_tray/schedule.h"

#include <QTimer>

#include <functional>

namespace lp::feedtray {

class ScheduledUpdate {
 public:
  // check runs at each period while the schedule is started.
  ScheduledUpdate(const Clock& clock, int periodMs, std::function<void()> check);

  void start() { scheduleTimer_.start(); }
  void stop() { scheduleTimer_.stop(); }
  // Automatic updates are on and the interval since the last run has passed.
  bool isDue() const;
  // A run ended (finished or stopped): the interval counts from now.
  void recordRun();

 private:
  const Clock& clock_;
  QTimer scheduleTimer_;  // 2
};

}  // namespace lp::feedtray
