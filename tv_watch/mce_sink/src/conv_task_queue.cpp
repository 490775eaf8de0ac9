#include "mce_sink/conv_task_queue.h"

#include "handover/handover.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace lp::mce {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string queueFolder() { return lp::shared::pathOf("Lumaport").string(); }

bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    size_t extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;  // cut short
    uint32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = text[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Reads a whole queue file through the shared-names gate (a regular file, never through a link,
// bounded); empty when missing or refused.
std::string readQueueFile(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  std::string bytes;
  if (!lp::shared::readFile(file, lp::shared::entry(name), bytes)) bytes.clear();
  return bytes;
}

std::vector<std::string> readTasks(const std::string& file) {
  return ParseConvTasks(readQueueFile(file));
}

bool writeTasks(const std::string& file, const std::vector<std::string>& tasks) {
  std::string bytes(kByteOrderMark);
  for (const std::string& task : tasks) {
    bytes += task;
    bytes += lp::handover::kLineEnd;
  }
  return lp::handover::WriteStatusFile(file, bytes);
}

// Holds the task lock for a scope; every read-modify-write of the files runs under it. The wait
// has no time limit, but ends when the process is asked to stop: any account may hold the lock.
class TaskLock {
 public:
  TaskLock() : mutex_(lp::NamedMutex::create(lp::kMceTaskLockName, false)) {
    if (mutex_) {
      const WaitResult result = lp::waitStoppably(*mutex_, &lp::processStopFlag());
      owned_ = result == WaitResult::Acquired || result == WaitResult::Abandoned;
    }
  }
  ~TaskLock() {
    if (owned_) mutex_->release();
  }
  bool held() const { return owned_; }

 private:
  std::unique_ptr<lp::NamedMutex> mutex_;
  bool owned_ = false;
};

}  // namespace

std::string GetConvTaskPath() { return queueFolder() + "/ConvTask.txt"; }
std::string GetInProgressTaskPath() { return queueFolder() + "/ConvTaskInProgress.txt"; }
// The entry requeued once after a converter died, so that the second time it is dropped.
static std::string retriedTaskPath() { return queueFolder() + "/ConvTaskRetried.txt"; }

std::vector<std::string> ParseConvTasks(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> tasks;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.size() > kMaxQueueLineBytes || !isUtf8(line)) continue;
    tasks.emplace_back(line);
  }
  return tasks;
}

bool QueueConvTask(const std::string& path) {
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
  if (!lp::shared::prepareFolder(queueFolder())) return false;
  TaskLock lock;
  if (!lock.held()) return false;
  std::vector<std::string> tasks = readTasks(GetConvTaskPath());
  tasks.push_back(path);
  return writeTasks(GetConvTaskPath(), tasks);
}

std::optional<std::string> TakeQueuedTask() {
  // LpMceTray asks every 300 ms and the queue is nearly always empty: a file that is missing
  // or holds no more than the byte-order mark is answered without the lock.
  struct stat st {};
  if (lstat(GetConvTaskPath().c_str(), &st) != 0 ||
      st.st_size <= static_cast<off_t>(kByteOrderMark.size()))
    return std::nullopt;
  TaskLock lock;
  if (!lock.held()) return std::nullopt;
  std::vector<std::string> tasks = readTasks(GetConvTaskPath());
  if (tasks.empty()) return std::nullopt;
  std::string head = tasks.front();
  tasks.erase(tasks.begin());
  if (!writeTasks(GetInProgressTaskPath(), {head})) return std::nullopt;
  if (!writeTasks(GetConvTaskPath(), tasks)) {
    ::unlink(GetInProgressTaskPath().c_str());  // the entry stays queued
    return std::nullopt;
  }
  return head;
}

std::optional<std::string> InProgressTask() {
  TaskLock lock;
  if (!lock.held()) return std::nullopt;
  std::vector<std::string> tasks = readTasks(GetInProgressTaskPath());
  if (tasks.empty()) return std::nullopt;
  return tasks.front();
}

bool ClearInProgressTask() {
  TaskLock lock;
  if (!lock.held()) return false;
  ::unlink(retriedTaskPath().c_str());
  return ::unlink(GetInProgressTaskPath().c_str()) == 0 || errno == ENOENT;
}

LeftTask RequeueLeftTask(std::string* path) {
  TaskLock lock;
  if (!lock.held()) return LeftTask::None;
  const std::vector<std::string> left = readTasks(GetInProgressTaskPath());
  if (left.empty()) return LeftTask::None;
  if (path) *path = left.front();
  const std::vector<std::string> retried = readTasks(retriedTaskPath());
  if (!retried.empty() && retried.front() == left.front()) {
    ::unlink(retriedTaskPath().c_str());
    ::unlink(GetInProgressTaskPath().c_str());
    return LeftTask::Dropped;
  }
  std::vector<std::string> tasks = readTasks(GetConvTaskPath());
  tasks.insert(tasks.begin(), left.front());
  if (!writeTasks(retriedTaskPath(), {left.front()}) || !writeTasks(GetConvTaskPath(), tasks))
    return LeftTask::None;  // stays in progress for the next start
  ::unlink(GetInProgressTaskPath().c_str());
  return LeftTask::Requeued;
}

}  // namespace lp::mce
