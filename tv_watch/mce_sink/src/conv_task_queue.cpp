#include "mce_sink/conv_task_queue.h"

#include "handover/handover.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace lp::mce {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string queueFolder() { return lp::shared::pathOf("Lumaport").string(); }

using lp::shared::CheckedFolder;

constexpr char kQueueFile[] = "ConvTask.txt";
constexpr char kInProgressFile[] = "ConvTaskInProgress.txt";
// The entry requeued once after a converter died, so that the second time it is dropped.
constexpr char kRetriedFile[] = "ConvTaskRetried.txt";

// The queue's folder through the shared-names gate, the only handle on its files from then on:
// a member may exchange the folder for a link at any moment, which changes nothing once it is
// open. A refusal is said with its repair; missing is quiet.
CheckedFolder openQueueFolder(bool make) { return lp::shared::openCheckedFolder(queueFolder(), make); }

// Reads a whole queue file through the gate (a regular file, never through a link, bounded);
// empty when missing or refused (said: nothing the suite wrote, since its writers keep to the
// bound, so the next write replaces it).
std::string readQueueFile(const CheckedFolder& folder, const char* name) {
  std::string bytes;
  if (!folder.readFile(name, lp::shared::entry(name), bytes)) bytes.clear();
  return bytes;
}

// The first path of a queue file; none when it holds none or cannot be read.
std::optional<std::string> headOf(const CheckedFolder& folder, const char* name) {
  const std::string bytes = readQueueFile(folder, name);
  const std::optional<std::string_view> head = ConvTaskReader(bytes).next();
  if (!head) return std::nullopt;
  return std::string(*head);
}

// Writes a queue file whole: the byte-order mark, then lines, each already ended. One that
// would pass the table's bound is not written, and said: its writer keeps the entry.
bool writeQueueFile(const CheckedFolder& folder, const char* name, std::string_view lines,
                    const std::string& entry) {
  std::string bytes;
  bytes.reserve(kByteOrderMark.size() + lines.size());
  bytes.append(kByteOrderMark).append(lines);
  std::string why;
  if (folder.writeFile(name, lp::shared::entry(name), bytes, &why)) return true;
  const int error = errno;
  lp::shared::reportFailure(error == EFBIG ? why + "; " + entry + " stays where it was" : why);
  errno = error;
  return false;
}

bool writeOneTask(const CheckedFolder& folder, const char* name, const std::string& task) {
  return writeQueueFile(folder, name, task + std::string(lp::handover::kLineEnd), task);
}

// Whether a queued path names a recording that is there to convert (a link names none).
bool namesRegularFile(std::string_view path) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

std::string GetConvTaskPath() { return queueFolder() + "/" + kQueueFile; }
std::string GetInProgressTaskPath() { return queueFolder() + "/" + kInProgressFile; }

ConvTaskReader::ConvTaskReader(std::string_view bytes) : lines_(bytes) {
  if (bytes.starts_with(kByteOrderMark)) lines_ = lp::handover::LineReader(bytes.substr(kByteOrderMark.size()));
}

std::optional<std::string_view> ConvTaskReader::next() {
  std::string_view line;
  while (lines_.next(line))
    if (!line.empty() && line.size() <= kMaxQueueLineBytes && lp::utf8::isValid(line)) return line;
  return std::nullopt;
}

bool QueueConvTask(const std::string& path) {
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
  const CheckedFolder folder = openQueueFolder(true);
  if (!folder.valid()) return false;
  TaskLock lock;
  if (!lock.held()) return false;
  const std::string bytes = readQueueFile(folder, kQueueFile);
  std::string_view lines(bytes);
  if (lines.starts_with(kByteOrderMark)) lines.remove_prefix(kByteOrderMark.size());
  std::string queued(lines);
  if (!queued.empty() && !queued.ends_with('\n')) queued += lp::handover::kLineEnd;
  queued.append(path).append(lp::handover::kLineEnd);
  return writeQueueFile(folder, kQueueFile, queued, path);
}

std::optional<std::string> TakeQueuedTask() {
  const CheckedFolder folder = openQueueFolder(false);
  if (!folder.valid()) return std::nullopt;
  // LpMceTray asks every 300 ms and the queue is nearly always empty: a file that is missing
  // or holds no more than the byte-order mark is answered without the lock.
  struct stat st {};
  if (::fstatat(folder.fd(), kQueueFile, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_size <= static_cast<off_t>(kByteOrderMark.size()))
    return std::nullopt;
  TaskLock lock;
  if (!lock.held()) return std::nullopt;
  const std::string bytes = readQueueFile(folder, kQueueFile);
  ConvTaskReader reader(bytes);
  // Lines before the first that names a recording to convert go in the same rewrite: a queue of
  // any number of such lines costs one take, not one read and rewrite of the whole file each.
  std::optional<std::string_view> found;
  while ((found = reader.next()) && !namesRegularFile(*found)) {
  }
  if (!found) {
    if (!bytes.empty() && bytes != kByteOrderMark) writeQueueFile(folder, kQueueFile, {}, {});
    return std::nullopt;
  }
  const std::string head(*found);
  if (!writeOneTask(folder, kInProgressFile, head)) return std::nullopt;
  if (!writeQueueFile(folder, kQueueFile, reader.rest(), head)) {
    folder.remove(kInProgressFile);  // the entry stays queued
    return std::nullopt;
  }
  return head;
}

std::optional<std::string> InProgressTask() {
  const CheckedFolder folder = openQueueFolder(false);
  if (!folder.valid()) return std::nullopt;
  TaskLock lock;
  if (!lock.held()) return std::nullopt;
  return headOf(folder, kInProgressFile);
}

namespace {

// The queue's folder and its lock for a step that ends an entry's life in progress, which still
// tries for kClearAfterStopMs once the process is asked to stop; why receives the cause when
// either cannot be had (a missing folder holds no entry: valid, and folder invalid).
bool lockForEnd(CheckedFolder& folder, std::optional<TaskLock>& lock, std::string* why) {
  std::string refused;
  folder = CheckedFolder::open(queueFolder(), false, &refused);
  if (!folder.valid()) {
    if (errno == ENOENT) return true;
    lp::shared::reportRefusal(refused);
    if (why) *why = refused;
    return false;
  }
  lock.emplace(kClearAfterStopMs);
  if (lock->held()) return true;
  if (why) *why = "its lock was held";
  return false;
}

// Puts entry back at the queue's head.
bool putBack(const CheckedFolder& folder, const std::string& entry) {
  const std::string bytes = readQueueFile(folder, kQueueFile);
  std::string_view rest(bytes);
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  std::string queued = entry + std::string(lp::handover::kLineEnd);
  queued.append(rest);
  return writeQueueFile(folder, kQueueFile, queued, entry);
}

}  // namespace

bool ClearInProgressTask(std::string* why) {
  CheckedFolder folder;
  std::optional<TaskLock> lock;
  if (!lockForEnd(folder, lock, why)) return false;
  if (!folder.valid()) return true;
  folder.remove(kRetriedFile);
  if (folder.remove(kInProgressFile)) return true;
  if (why) *why = std::string(kInProgressFile) + " could not be removed: " + std::strerror(errno);
  return false;
}

bool ReturnInProgressTask(std::string* why) {
  CheckedFolder folder;
  std::optional<TaskLock> lock;
  if (!lockForEnd(folder, lock, why)) return false;
  if (!folder.valid()) return true;
  const std::optional<std::string> left = headOf(folder, kInProgressFile);
  if (!left) return true;
  if (!putBack(folder, *left)) {
    if (why) *why = std::string(kQueueFile) + " could not be written";
    return false;
  }
  folder.remove(kInProgressFile);
  return true;
}

LeftTask RequeueLeftTask(std::string* path) {
  const CheckedFolder folder = openQueueFolder(false);
  if (!folder.valid()) return LeftTask::None;
  TaskLock lock;
  if (!lock.held()) return LeftTask::None;
  const std::optional<std::string> left = headOf(folder, kInProgressFile);
  if (!left) return LeftTask::None;
  if (path) *path = *left;
  if (headOf(folder, kRetriedFile) == left) {
    folder.remove(kRetriedFile);
    folder.remove(kInProgressFile);
    return LeftTask::Dropped;
  }
  if (!writeOneTask(folder, kRetriedFile, *left) || !putBack(folder, *left))
    return LeftTask::None;  // stays in progress for the next start
  folder.remove(kInProgressFile);
  return LeftTask::Requeued;
}

}  // namespace lp::mce
