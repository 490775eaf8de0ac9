/*
 * Answers whether a dragged path is a supported video without blocking the caller. Answer returns
 * a kept verdict while the file's stat identity (device, inode, size, modification time) still
 * matches. Otherwise it records a pending entry, queues the path and returns no answer yet. One
 * worker thread, started on the first miss, drains the queue, releasing the shared mutex for the
 * slow read. The destructor stops it and joins it.
 */
#include "video/page/drag_examiner.h"

#include "clipkit/Movie.h"

#include <sys/stat.h>

namespace lp::video {

DragExaminer::~DragExaminer() {
  {
    std::lock_guard hold(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::optional<DragExaminer::Identity> DragExaminer::identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The modification time is joined into one nanosecond count, so a rewrite of equal size within
  // the same second still changes the identity.
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

std::optional<bool> DragExaminer::Answer(const std::string& path) {
  // A name that names nothing is no video; stat reads the folder entry, never the file.
  const std::optional<Identity> now = identityOf(path);
  if (!now) return false;
  std::lock_guard hold(mutex_);
  const auto found = entries_.find(path);
  if (found != entries_.end() && found->second.identity == *now) return found->second.supported;
  // A repeat call while the read is pending finds this empty-answered entry with the same identity
  // and returns no answer without queuing the path twice.
  entries_[path] = Entry{*now, std::nullopt};
  queue_.push_back(path);
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
  return std::nullopt;
}

void DragExaminer::SetBeforeRead(std::function<void(const std::string&)> hook) {
  std::lock_guard hold(mutex_);
  beforeRead_ = std::move(hook);
}

void DragExaminer::run() {
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string path = std::move(queue_.front());
    queue_.pop_front();
    // The hook is copied under the lock, so SetBeforeRead may replace it while the copy runs
    // unlocked.
    const auto beforeRead = beforeRead_;
    hold.unlock();
    if (beforeRead) beforeRead(path);
    // The answer is kept for the file as it was before the read.
    const std::optional<Identity> read = identityOf(path);
    const bool supported = read && Movie::IsSupport(path.c_str()) == 0;
    hold.lock();
    // A file gone before the read loses its entry, so the next Answer stats it afresh and returns
    // false.
    if (read) entries_[path] = Entry{*read, supported};
    else entries_.erase(path);
  }
}

}  // namespace lp::video
