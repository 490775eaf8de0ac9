#include "handover/handover.h"

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/lock_holders.h"
#include "platform/named_object.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lp::handover {

namespace {

using lp::Fd;

using lp::shared::CheckedFolder;

// The table's entry of a line file, also for its claim (same folder, same bounds); null (EINVAL)
// for a name the suite does not hand over.
const lp::shared::SharedName* lineFileEntry(const std::string& base) {
  std::string name = base;
  if (name.ends_with(kClaimedSuffix)) name.resize(name.size() - kClaimedSuffix.size());
  const lp::shared::SharedName* entry = lp::shared::find(name);
  if (entry && entry->kind == lp::shared::Kind::LineFile) return entry;
  errno = EINVAL;
  return nullptr;
}

std::string baseName(const std::string& file) { return std::filesystem::path(file).filename().string(); }

// Opens a line file or its claim in its folder through the gate; a refusal is said with how to
// repair it. A writer makes a missing file at the group's mode. A reader only renames and
// removes what it opens and reads no more of it than withinLimit allows, so it opens one of any
// size: an oversized file is then taken away rather than left to refuse every writer for good.
Fd openLineFile(const CheckedFolder& folder, const std::string& base, int access, bool reader) {
  const lp::shared::SharedName* entry = lineFileEntry(base);
  if (!entry) return {};
  lp::shared::SharedName name = *entry;
  if (reader) name.maxBytes = UINT64_MAX;
  std::string why;
  Fd fd = folder.openFile(base, name, access, &why, !reader);
  if (!fd.valid()) {
    const int error = errno;
    lp::shared::reportRefusal(why);
    errno = error;
  }
  return fd;
}

// Takes the file's own lock for a writer or a claiming reader. Its holders keep it for one
// line or one rename; anyone who can read the file can hold it, so the wait ends on the caller's
// stop or after waitMs.
bool lockHandoverFile(int fd, const std::atomic<bool>* stop, int waitMs = kHandoverLockWaitMs) {
  const WaitResult taken = lp::lockFileStoppably(fd, LOCK_EX, stop, waitMs);
  if (taken == WaitResult::Timeout) errno = EWOULDBLOCK;
  return taken == WaitResult::Acquired;
}

bool appendLocked(const std::string& file, std::string_view line, const std::atomic<bool>* stop, int lockWaitMs) {
  // A writer has the table's folders made.
  const CheckedFolder folder = lp::shared::openFolderOf(file, true);
  if (!folder.valid()) return false;
  const std::string base = baseName(file);
  for (int attempt = 0; attempt < 5; ++attempt) {
    Fd fd = openLineFile(folder, base, O_WRONLY | O_APPEND, false);
    if (fd.get() < 0 || !lockHandoverFile(fd.get(), stop, lockWaitMs)) return false;
    // A reader claims by renaming under this lock: the old name may now be another file.
    if (!folder.names(base, fd.get())) continue;
    std::string bytes(line);
    bytes += kLineEnd;
    return lp::files::writeAll(fd.get(), bytes);  // closing the descriptor unlocks
  }
  errno = EAGAIN;
  return false;
}

// Runs fn while owning the named mutex (when one is named). The wait looks at stop every
// slice and lasts waitMs at most (unbounded by default); false when the mutex cannot be had or the
// wait was stopped.
bool withMutex(const char* mutexName, const std::atomic<bool>* stop, const std::function<bool()>& fn,
               int waitMs = lp::kInfinite) {
  if (!mutexName) return fn();
  auto mutex = lp::NamedMutex::create(mutexName, false);
  if (!mutex) return false;
  const WaitResult wait = lp::waitStoppably(*mutex, stop, waitMs);
  if (wait != WaitResult::Acquired && wait != WaitResult::Abandoned) return false;
  const bool ok = fn();
  mutex->release();
  return ok;
}

bool claimLocked(const std::string& file, const std::atomic<bool>* stop) {
  const CheckedFolder folder = lp::shared::openFolderOf(file);
  if (!folder.valid()) return false;
  const std::string base = baseName(file);
  Fd fd = openLineFile(folder, base, O_RDONLY, true);
  if (fd.get() < 0 || !lockHandoverFile(fd.get(), stop)) return false;
  // Another reader may have claimed it between open and lock.
  if (!folder.names(base, fd.get())) return false;
  return folder.renameNoReplace(base, base + std::string(kClaimedSuffix));
}

// The holds of claims already named, by claim: each hold is named once.
std::mutex gNamedHoldsMutex;
std::map<std::string, std::string> gNamedHolds;

// Says once per hold who has held the claim open at fd past kClaimHoldNoticeMs.
void nameClaimHolder(const std::string& file, int fd) {
  // Named through the descriptor: the holders of the very file this reader has open.
  const std::string holders = lp::describeHolders(lp::lockHolders({"/proc/self/fd/" + std::to_string(fd)}));
  struct stat st {};
  ::fstat(fd, &st);
  const std::string hold = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + holders;
  {
    std::lock_guard lock(gNamedHoldsMutex);
    std::string& named = gNamedHolds[file];
    if (named == hold) return;
    named = hold;
  }
  const std::string text = file + " is held by " +
                           (holders.empty() ? std::string("another process") : holders) +
                           "; its lines, and every line handed over after them, wait until it is released";
  std::fprintf(stderr, "lumaport: %s\n", text.c_str());
  syslog(LOG_WARNING, "%s", text.c_str());
}

void forgetClaimHolder(const std::string& file) {
  std::lock_guard lock(gNamedHoldsMutex);
  gNamedHolds.erase(file);
}

// Takes a claim's lock for working it. Another reader working it holds the lock while it hands
// its lines over, and anyone who may read the file can hold it for ever: after
// kClaimHoldNoticeMs the holder is named (once per hold) and the claim left for a later cycle.
bool lockClaim(int fd, const std::string& file, const std::atomic<bool>* stop) {
  const WaitResult taken = lp::lockFileStoppably(fd, LOCK_EX, stop, kClaimHoldNoticeMs);
  if (taken == WaitResult::Acquired) {
    forgetClaimHolder(file);
    return true;
  }
  if (taken == WaitResult::Timeout && !stop->load()) nameClaimHolder(file, fd);
  return false;
}

// True when the open file is at most limit bytes; a larger one is refused and said once.
bool withinLimit(int fd, const std::string& file, size_t limit) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) <= limit) return true;
  lp::shared::reportRefusal(file + " holds " + std::to_string(st.st_size) + " bytes, more than the " +
                            std::to_string(limit) + " it may; the suite did not write it, and it is removed unread");
  errno = EFBIG;
  return false;
}

// The record of how far a claim was handed over: the claim's identity (device, inode, size,
// modification time; a claimed file never changes) and the offset after the last handed line,
// in one fixed-size block written at once, so a kill leaves the old or the new record whole.
// A record left from an earlier claim names another file and counts for nothing. It lies in a
// folder every member writes, so it is read and written only through the shared-names gate.
class ConsumedRecord {
 public:
  static constexpr size_t kSize = lp::shared::kConsumedRecordBound;

  ConsumedRecord(const CheckedFolder& folder, const std::string& claim, int claimFd)
      : folder_(folder), name_(claim + std::string(kConsumedSuffix)), entry_(lp::shared::find(name_)) {
    struct stat st {};
    if (fstat(claimFd, &st) != 0) return;
    char id[kSize];
    snprintf(id, sizeof id, "%ju %ju %jd %jd.%09ld", static_cast<uintmax_t>(st.st_dev),
             static_cast<uintmax_t>(st.st_ino), static_cast<intmax_t>(st.st_size),
             static_cast<intmax_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    identity_ = id;
  }

  // The offset recorded for this claim; 0 when there is no record of it, or one the gate refuses.
  off_t offset() {
    if (!entry_) return 0;
    Fd fd = folder_.openFile(name_, *entry_, O_RDONLY);
    char text[kSize + 1] = {};
    if (fd.get() < 0 || ::pread(fd.get(), text, kSize, 0) != static_cast<ssize_t>(kSize)) return 0;
    const std::string record(text, kSize);
    if (identity_.empty() || record.compare(0, identity_.size() + 1, identity_ + " ") != 0) return 0;
    const long long at = std::atoll(record.c_str() + identity_.size() + 1);
    return at > 0 ? static_cast<off_t>(at) : 0;
  }

  // Records that everything before offset was handed over.
  bool write(off_t offset) {
    if (fd_.get() < 0 && !open()) return false;
    std::string record = identity_ + " " + std::to_string(offset);
    record.resize(kSize - 1, ' ');
    record += '\n';
    return ::pwrite(fd_.get(), record.data(), kSize, 0) == static_cast<ssize_t>(kSize);
  }

  void remove() {
    fd_.reset();
    folder_.remove(name_);
  }

 private:
  // An existing record (of this or an older claim) is reused when the gate passes it. Anything
  // else at the name (a hard link to someone's file, a link, a record without the group's
  // write) is no record to write into: that name is removed and a record made afresh. The
  // offset was read before, so nothing is lost.
  bool open() {
    if (!entry_) {
      errno = EINVAL;
      return false;
    }
    std::string why;
    fd_ = folder_.openFile(name_, *entry_, O_WRONLY, &why, true);
    if (fd_.valid() || errno == ENOENT) return fd_.valid();
    if (::unlinkat(folder_.fd(), name_.c_str(), 0) != 0 && errno != ENOENT) {
      lp::shared::reportRefusal(why);
      return false;
    }
    fd_ = folder_.openFile(name_, *entry_, O_WRONLY, &why, true);
    if (!fd_.valid()) lp::shared::reportRefusal(why);
    return fd_.valid();
  }

  const CheckedFolder& folder_;
  std::string name_;
  const lp::shared::SharedName* entry_;
  std::string identity_;
  Fd fd_;
};

// Hands the lines of a claim from its recorded offset on, one read of the file in all; a
// line of more than kMaxLineBytes is skipped. True when every line was handed over.
bool handLinesFrom(int fd, ConsumedRecord& record, const LineHandler& handler) {
  off_t lineStart = record.offset();
  off_t readAt = lineStart;
  if (!record.write(lineStart)) return false;  // no line goes out that could not be recorded
  std::string pending;
  bool overlong = false;
  char buffer[65536];
  auto handOver = [&](std::string line, off_t end) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!overlong && !line.empty()) {
      if (!handler(line)) return false;
      if (!record.write(end)) return false;
    }
    overlong = false;
    lineStart = end;
    return true;
  };
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, readAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    readAt += n;
    pending.append(buffer, static_cast<size_t>(n));
    size_t from = 0;
    for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = lf + 1) {
      if (!handOver(pending.substr(from, lf - from), lineStart + static_cast<off_t>(lf - from) + 1))
        return false;
    }
    pending.erase(0, from);
    if (pending.size() > kMaxLineBytes) {  // the rest of this line is skipped as it comes
      overlong = true;
      lineStart += static_cast<off_t>(pending.size());
      pending.clear();
    }
  }
  return pending.empty() || handOver(pending, readAt);
}

}  // namespace

bool ClaimHandoverFile(const std::string& file, const char* mutexName, const std::atomic<bool>* stop) {
  try {
    return withMutex(mutexName, stop, [&] { return claimLocked(file, stop); });
  } catch (...) {
    return false;
  }
}

bool WorkClaimedFile(const std::string& file, const LineHandler& handler, const std::atomic<bool>* stop) {
  if (!stop) stop = &lp::processStopFlag();
  const CheckedFolder folder = lp::shared::openFolderOf(file);
  if (!folder.valid()) return errno == ENOENT;
  const std::string base = baseName(file);
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd = openLineFile(folder, base, O_RDONLY, true);
    if (fd.get() < 0) return errno == ENOENT;
    // Another reader works it: two programs never hand a line over twice.
    if (!lockClaim(fd.get(), file, stop)) return false;
    if (!folder.names(base, fd.get())) continue;  // finished by its reader meanwhile
    ConsumedRecord record(folder, base, fd.get());
    if (withinLimit(fd.get(), file, kMaxLineFileBytes) &&
        !handLinesFrom(fd.get(), record, handler))
      return false;
    // The claim goes first: a record left without it names a file that is no more.
    if (!folder.remove(base)) return false;
    record.remove();
    return true;
  }
  return false;
}

bool DeliverHandoverLines(const std::string& file, const LineHandler& handler, const char* mutexName,
                          const std::atomic<bool>* stop) {
  const std::string claimed = file + std::string(kClaimedSuffix);
  // An older claim goes first: its lines were written before the file's.
  if (!WorkClaimedFile(claimed, handler, stop)) return false;
  if (!ClaimHandoverFile(file, mutexName, stop)) return true;
  return WorkClaimedFile(claimed, handler, stop);
}

bool LineReader::next(std::string_view& line) {
  if (rest_.empty()) return false;
  const size_t end = rest_.find('\n');
  line = rest_.substr(0, end);
  rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

bool ReadStatusFile(const std::string& path, std::string& bytes) {
  const lp::shared::SharedName* name =
      lp::shared::find(std::filesystem::path(path).filename().string());
  if (!name || name->kind != lp::shared::Kind::StatusFile) {
    errno = EINVAL;  // not a status file of the suite
    return false;
  }
  return lp::shared::readFile(path, *name, bytes);
}

bool WriteStatusFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path file(path);
  const lp::shared::SharedName* name = lp::shared::find(file.filename().string());
  if (!name || name->kind != lp::shared::Kind::StatusFile) {
    errno = EINVAL;  // not a status file of the suite
    return false;
  }
  std::string why;
  const CheckedFolder folder = CheckedFolder::open(file.parent_path(), true, &why);
  if (folder.valid() && folder.writeFile(file.filename().string(), *name, bytes, &why)) return true;
  const int error = errno;
  if (folder.valid()) lp::shared::reportFailure(why);
  else lp::shared::reportRefusal(why);
  errno = error;
  return false;
}

bool RemoveStatusFile(const std::string& path) {
  const std::filesystem::path file(path);
  const CheckedFolder folder = CheckedFolder::open(file.parent_path());
  if (!folder.valid()) return errno == ENOENT;
  return folder.remove(file.filename().string());
}

bool AppendHandoverLine(const std::string& file, std::string_view line, const char* mutexName,
                        const std::atomic<bool>* stop) {
  try {
    if (!stop) stop = &lp::processStopFlag();
    // A writer that is stopping (a logout) still hands its line over when nobody holds the file:
    // one try that waits for nothing.
    static const std::atomic<bool> kNotStopped{false};
    const bool stopping = stop->load();
    if (stopping) stop = &kNotStopped;
    return withMutex(
        mutexName, stop,
        [&] { return appendLocked(file, line, stop, stopping ? 0 : kHandoverLockWaitMs); },
        stopping ? 0 : lp::kInfinite);
  } catch (...) {
    return false;
  }
}

}  // namespace lp::handover
