#include "mce_sink/conv_task_queue.h"

#include "handover/handover.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <syslog.h>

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

// Reads a whole queue file through the shared-names gate (a regular file, never through a
// link, bounded); empty when missing or refused (said in the system log: nothing the suite
// wrote, since its writers keep to the bound, so the next write replaces it).
std::string readQueueFile(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  std::string bytes;
  if (!lp::shared::readFile(file, lp::shared::entry(name), bytes)) bytes.clear();
  return bytes;
}

// The first path of a queue file; none when it holds none or cannot be read.
std::optional<std::string> headOf(const std::string& file) {
  const std::string bytes = readQueueFile(file);
  const std::optional<std::string_view> head = ConvTaskReader(bytes).next();
  if (!head) return std::nullopt;
  return std::string(*head);
}

// Writes a queue file whole: the byte-order mark, then lines, each already ended. One that
// would pass the table's bound is not written, and said: its writer keeps the entry.
bool writeQueueFile(const std::string& file, std::string_view lines, const std::string& entry) {
  std::string bytes;
  bytes.reserve(kByteOrderMark.size() + lines.size());
  bytes.append(kByteOrderMark).append(lines);
  if (lp::handover::WriteStatusFile(file, bytes)) return true;
  if (errno == EFBIG) syslog(LOG_WARNING, "%s stays where it was", entry.c_str());
  return false;
}

bool writeOneTask(const std::string& file, const std::string& task) {
  return writeQueueFile(file, task + std::string(lp::handover::kLineEnd), task);
}

// Holds the task lock for a scope; every read-modify-write of the files runs under it. The wait
// has no time limit, but ends when the process is asked to stop: any account may hold the lock.
// A step still owed at the stop waits afterStopMs more, whatever the stop request.
class TaskLock {
 public:
  explicit TaskLock(int afterStopMs = 0)
      : mutex_(lp::NamedMutex::create(lp::kMceTaskLockName, false)) {
    if (mutex_) {
      WaitResult result = lp::waitStoppably(*mutex_, &lp::processStopFlag());
      if (result == WaitResult::Timeout && afterStopMs > 0)
        result = lp::waitStoppably(*mutex_, nullptr, afterStopMs);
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

ConvTaskReader::ConvTaskReader(std::string_view bytes) : lines_(bytes) {
  if (bytes.starts_with(kByteOrderMark)) lines_ = lp::handover::LineReader(bytes.substr(kByteOrderMark.size()));
}

std::optional<std::string_view> ConvTaskReader::next() {
  std::string_view line;
  while (lines_.next(line))
    if (!line.empty() && line.size() <= kMaxQueueLineBytes && isUtf8(line)) return line;
  return std::nullopt;
}

bool QueueConvTask(const std::string& path) {
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
  if (!lp::shared::prepareFolder(queueFolder())) return false;
  TaskLock lock;
  if (!lock.held()) return false;
  const std::string bytes = readQueueFile(GetConvTaskPath());
  std::string_view lines(bytes);
  if (lines.starts_with(kByteOrderMark)) lines.remove_prefix(kByteOrderMark.size());
  std::string queued(lines);
  if (!queued.empty() && !queued.ends_with('\n')) queued += lp::handover::kLineEnd;
  queued.append(path).append(lp::handover::kLineEnd);
  return writeQueueFile(GetConvTaskPath(), queued, path);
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
  const std::string bytes = readQueueFile(GetConvTaskPath());
  ConvTaskReader reader(bytes);
  const std::optional<std::string_view> found = reader.next();
  if (!found) return std::nullopt;
  const std::string head(*found);
  if (!writeOneTask(GetInProgressTaskPath(), head)) return std::nullopt;
  if (!writeQueueFile(GetConvTaskPath(), reader.rest(), head)) {
    ::unlink(GetInProgressTaskPath().c_str());  // the entry stays queued
    return std::nullopt;
  }
  return head;
}

std::optional<std::string> InProgressTask() {
  TaskLock lock;
  if (!lock.held()) return std::nullopt;
  return headOf(GetInProgressTaskPath());
}

bool ClearInProgressTask() {
  TaskLock lock(kClearAfterStopMs);
  if (!lock.held()) return false;
  ::unlink(retriedTaskPath().c_str());
  return ::unlink(GetInProgressTaskPath().c_str()) == 0 || errno == ENOENT;
}

LeftTask RequeueLeftTask(std::string* path) {
  TaskLock lock;
  if (!lock.held()) return LeftTask::None;
  const std::optional<std::string> left = headOf(GetInProgressTaskPath());
  if (!left) return LeftTask::None;
  if (path) *path = *left;
  if (headOf(retriedTaskPath()) == left) {
    ::unlink(retriedTaskPath().c_str());
    ::unlink(GetInProgressTaskPath().c_str());
    return LeftTask::Dropped;
  }
  const std::string bytes = readQueueFile(GetConvTaskPath());
  std::string_view rest(bytes);
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  std::string queued = *left + std::string(lp::handover::kLineEnd);
  queued.append(rest);
  if (!writeOneTask(retriedTaskPath(), *left) || !writeQueueFile(GetConvTaskPath(), queued, *left))
    return LeftTask::None;  // stays in progress for the next start
  ::unlink(GetInProgressTaskPath().c_str());
  return LeftTask::Requeued;
}

}  // namespace lp::mce
