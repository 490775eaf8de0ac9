// CMutexList: a list of record pointers with its own re-entrant lock, used for the feed
// store's channel list and its download queue. The queue keeps a worker-running flag under
// the same lock, so an item can never be left queued without a worker.
#pragma once

#include <list>
#include <mutex>

namespace lp::feeds {

template <typename T>
class CMutexList {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  // Holds the list for a walk; re-entrant for the thread that holds it.
  Lock lock() const { return Lock(mutex_); }
  // The entries; read or change them only while holding lock().
  std::list<T>& entries() { return list_; }
  const std::list<T>& entries() const { return list_; }

  int GetCount() const {
    Lock hold(mutex_);
    return static_cast<int>(list_.size());
  }

  void Append(T entry) {
    Lock hold(mutex_);
    list_.push_back(std::move(entry));
  }

  // Queues an item behind the first run of queued items of its channel (or at the end).
  // True when the queue had no worker: the flag is now set and the caller starts one.
  bool Insert(T item) {
    Lock hold(mutex_);
    auto owner = item->owner.lock();
    auto position = list_.end();
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if ((*it)->owner.lock() != owner) continue;
      auto runEnd = it;
      while (runEnd != list_.end() && (*runEnd)->owner.lock() == owner) ++runEnd;
      position = runEnd;
      break;
    }
    list_.insert(position, std::move(item));
    if (workerRunning_) return false;
    workerRunning_ = true;
    return true;
  }

  // The next item to download (the entry stays queued); a downloaded first entry is dropped
  // first. Null when the queue is empty, and the worker flag is cleared in the same step.
  T GetNext() {
    Lock hold(mutex_);
    if (!list_.empty() && list_.front()->itemStatus == 2) list_.pop_front();
    if (list_.empty()) {
      workerRunning_ = false;
      return T();
    }
    return list_.front();
  }

  // Unlinks the first entry that points to entry; nothing when there is none.
  void Remove(const T& entry) {
    Lock hold(mutex_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (*it == entry) {
        list_.erase(it);
        return;
      }
    }
  }

  void RemoveAll() {
    Lock hold(mutex_);
    list_.clear();
  }

  bool IsWorkerRunning() const {
    Lock hold(mutex_);
    return workerRunning_;
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::list<T> list_;
  bool workerRunning_ = false;
};

}  // namespace lp::feeds
