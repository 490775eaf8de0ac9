#include "mce_tray/queue_worker.h"

namespace lp::mcetray {

QueueWorker::QueueWorker() : thread_([this] { run(); }) {}

QueueWorker::~QueueWorker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void QueueWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::optional<QueueWorker::Clock::time_point> QueueWorker::runningSince() const {
  std::lock_guard lock(mutex_);
  return since_;
}

void QueueWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    since_ = Clock::now();
    lock.unlock();
    job();
    lock.lock();
    since_.reset();
  }
}

}  // namespace lp::mcetray
