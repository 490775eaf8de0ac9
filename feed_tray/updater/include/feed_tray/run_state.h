// What the collaborators of an update run share across its threads: the run's state, its mutex
// and wake-up, and the episodes chosen for download. updateState is atomic, as are each
// episode's state and percentage; the episode list and the entries' other fields are guarded by
// the mutex.
#pragma once

#include "feed_tray/status_files.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lp::feedtray {

// updateState.
enum UpdateState : int { kIdle = 0, kUpdating = 1, kConverting = 2 };

struct RunState {
  bool idle() const { return updateState == kIdle; }
  // Waits up to milliseconds or until the run goes idle: false when a stop ended it.
  bool pause(int milliseconds);
  // Wakes every pause and every wait on the mutex.
  void wake();
  // The episode list as it stands now.
  DownloadEntries entries();

  std::atomic<int> updateState{kIdle};
  std::mutex mutex;
  std::condition_variable woken;
  DownloadEntries downloads;
};

}  // namespace lp::feedtray
