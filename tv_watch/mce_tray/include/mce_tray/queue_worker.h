// The thread that does LpMceTray's work on the conversion queue. Every step of it waits for the
// queue's lock, which any account may hold for as long as it likes; the tray's icon and commands
// must answer meanwhile, so none of it runs on the UI thread. Jobs run one at a time, in the
// order they were posted, so the queue sees the same steps in the same order as before.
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

  QueueWorker();
  // Runs the jobs already posted, then ends. A job waiting for the queue's lock gives up at the
  // process's stop request, which the program raises once its event loop is over.
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  void post(std::function<void()> job);
  // When the job now running started; none while idle.
  std::optional<Clock::time_point> runningSince() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::optional<Clock::time_point> since_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lp::mcetray
