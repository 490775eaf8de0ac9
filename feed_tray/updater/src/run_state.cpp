/*
 * Guards the run's download list with one mutex; pause sleeps until it times out or a wake finds
 * the run idle.
 */
#include "feed_tray/run_state.h"

#include <chrono>

namespace lp::feedtray {

bool RunState::pause(int milliseconds) {
  std::unique_lock lock(mutex);
  // True means the whole wait passed while the run stayed busy; a run that is already idle returns
  // false at once.
  return !woken.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return idle(); });
}

void RunState::wake() {
  std::lock_guard lock(mutex);
  woken.notify_all();
}

DownloadEntries RunState::entries() {
  std::lock_guard lock(mutex);
  return downloads;
}

}  // namespace lp::feedtray
