// FeedTray's timer periods and pauses, in one place: the window, the schedule and the run each
// take theirs from it.
#pragma once

namespace lp::feedtray {

// Periods and pauses; tests shorten them.
struct FeedTrayTimings {
  int scheduleMs = 1000;         // timer 2
  int animationMs = 300;         // timer 1
  int downloadsDoneMs = 2000;    // timer 3
  int convertProgressMs = 3000;  // timer 4
  int reportMs = 3000;           // RSSDonwloading.txt while an episode downloads
  int downloadPauseMs = 5000;    // before and after the downloads
  int finalProgressMs = 4000;    // the last conversion's progress stays readable before the end
};

}  // namespace lp::feedtray
