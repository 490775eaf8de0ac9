// The thread that does LpMceTray's work on the conversion queue and on TVOutPut.ini. Those
// steps wait for locks which any account may hold for as long as it likes; the tray's icon and
// commands must answer meanwhile, so none of it runs on the UI thread. Jobs run one at a time,
// in the order they were posted, so the queue and the hand-over file see the same steps in the
// same order as before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lp::mcetray {

class QueueWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // The job now running: since when, and the named lock it may wait for (null: none).
  struct Step {
    Clock::time_point since;
    const char* lock = nullptr;
  };

  QueueWorker();
  // Runs the jobs already posted, then ends. A job waiting for the queue's lock gives up at the
  // process's stop request, which the program raises once its event loop is over.
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  // lock: the named lock the job waits for, named when it waits long; null when it takes none.
  void post(const char* lock, std::function<void()> job);
  // The job now running; none while idle.
  std::optional<Step> running() const;
  // Waits up to timeout for every job posted so far to end: true when none is left.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<const char*, std::function<void()>>> jobs_;
  std::optional<Step> running_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lp::mcetray
