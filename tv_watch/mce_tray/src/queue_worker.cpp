/*
 * Runs posted jobs one at a time, in the order posted, on a single thread started at construction.
 * post, running and waitIdle share the queue and the current step under one mutex, and destruction
 * waits until every job already queued has run.
 */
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

void QueueWorker::post(const char* lock, std::function<void()> job) {
  {
    std::lock_guard guard(mutex_);
    jobs_.emplace_back(lock, std::move(job));
  }
  wake_.notify_one();
}

std::optional<QueueWorker::Step> QueueWorker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool QueueWorker::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return jobs_.empty() && !running_; });
}

void QueueWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    // This is reached only when ending_ is set and the queue is empty, so jobs posted before
    // destruction still run before the join returns.
    if (jobs_.empty()) return;
    auto [waitsFor, job] = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = Step{Clock::now(), waitsFor};
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the step counts as done
    lock.lock();
    running_.reset();
    // Waiters in waitIdle are woken only once nothing is queued, because their condition also
    // needs an empty queue.
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace lp::mcetray
