#include "handover/handover.h"

#include "platform/files.h"
#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace lp::handover {

namespace {

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void release() { fd_ = -1; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The descriptor when it is open on a regular file; otherwise closed, -1 (EINVAL).
int regularOnly(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Opens file for appending: an existing regular file without following a link, else a new
// one made exclusively and given the group's mode.
int openForAppend(const std::string& file) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kHandoverFileMode);
      if (fd < 0 && errno == EEXIST) continue;  // another writer made it meanwhile
      if (fd >= 0 && fchmod(fd, kHandoverFileMode) != 0) {
        ::close(fd);
        return -1;
      }
    }
    return regularOnly(fd);
  }
  return -1;
}

// True while the name still names the file the descriptor is open on.
bool stillNamed(int fd, const std::string& file) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && lstat(file.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool appendLocked(const std::string& file, std::string_view line) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Fd fd(openForAppend(file));
    if (fd.get() < 0) return false;
    while (flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    // A reader claims by renaming under this lock: the old name may now be another file.
    if (!stillNamed(fd.get(), file)) continue;
    std::string bytes(line);
    bytes += kLineEnd;
    return lp::files::writeAll(fd.get(), bytes);  // closing the descriptor unlocks
  }
  errno = EAGAIN;
  return false;
}

// Runs fn while owning the named mutex (when one is named). The wait looks at stop every
// slice; false when the mutex cannot be had or the wait was stopped.
bool withMutex(const char* mutexName, const std::atomic<bool>* stop, const std::function<bool()>& fn) {
  if (!mutexName) return fn();
  auto mutex = lp::NamedMutex::create(mutexName, false);
  if (!mutex) return false;
  for (;;) {
    if (stop && stop->load()) return false;
    const WaitResult wait = mutex->wait(stop ? kStopSliceMs : lp::kInfinite);
    if (wait == WaitResult::Acquired || wait == WaitResult::Abandoned) break;
    if (wait != WaitResult::Timeout) return false;
  }
  const bool ok = fn();
  mutex->release();
  return ok;
}

int openRegularForReading(const std::string& file) {
  return regularOnly(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool lockExclusive(int fd, bool wait) {
  while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool claimLocked(const std::string& file) {
  Fd fd(openRegularForReading(file));
  if (fd.get() < 0 || !lockExclusive(fd.get(), true)) return false;
  // Another reader may have claimed it between open and lock.
  if (!stillNamed(fd.get(), file)) return false;
  return lp::files::renameNoReplace(file, file + std::string(kClaimedSuffix));
}

bool readFromStart(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// Replaces file by bytes atomically. The new file is locked before it takes the name, so the
// claim stays under one reader's lock throughout. The new file's descriptor, or -1.
int replaceLocked(const std::string& file, std::string_view bytes) {
  std::string temp = file + ".XXXXXX";
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return -1;
  const bool ok = fchmod(fd.get(), kHandoverFileMode) == 0 && lockExclusive(fd.get(), true) &&
                  lp::files::writeAll(fd.get(), bytes) && fsync(fd.get()) == 0 &&
                  ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return -1;
  }
  const int kept = fd.get();
  fd.release();
  return kept;
}

}  // namespace

bool ClaimHandoverFile(const std::string& file, const char* mutexName, const std::atomic<bool>* stop) {
  try {
    return withMutex(mutexName, stop, [&] { return claimLocked(file); });
  } catch (...) {
    return false;
  }
}

bool WorkClaimedFile(const std::string& file, const LineHandler& handler) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(openRegularForReading(file));
    if (fd.get() < 0) return errno == ENOENT;
    // Another reader works it: two programs never hand a line over twice.
    if (!lockExclusive(fd.get(), false)) return false;
    if (!stillNamed(fd.get(), file)) continue;  // replaced by its reader meanwhile
    std::string bytes;
    if (!readFromStart(fd.get(), bytes)) return false;
    std::vector<std::string> lines = HandoverLines(bytes);
    std::erase(lines, std::string());
    for (size_t next = 0; next < lines.size();) {
      if (!handler(lines[next])) return false;
      ++next;
      std::string rest;
      for (size_t i = next; i < lines.size(); ++i) rest += lines[i] + std::string(kLineEnd);
      if (rest.empty()) break;
      const int replaced = replaceLocked(file, rest);
      if (replaced < 0) return false;
      fd.reset(replaced);  // the old file's lock goes with it
    }
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
  }
  return false;
}

bool DeliverHandoverLines(const std::string& file, const LineHandler& handler, const char* mutexName,
                          const std::atomic<bool>* stop) {
  const std::string claimed = file + std::string(kClaimedSuffix);
  // An older claim goes first: its lines were written before the file's.
  if (!WorkClaimedFile(claimed, handler)) return false;
  if (!ClaimHandoverFile(file, mutexName, stop)) return true;
  return WorkClaimedFile(claimed, handler);
}

std::vector<std::string> HandoverLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool ReadStatusFile(const std::string& path, std::string& bytes) {
  Fd fd(openRegularForReading(path));
  return fd.get() >= 0 && readFromStart(fd.get(), bytes);
}

bool WriteStatusFile(const std::string& path, std::string_view bytes) {
  return lp::files::writeAtomically(path, bytes, kHandoverFileMode);
}

bool AppendHandoverLine(const std::string& file, std::string_view line, const char* mutexName) {
  try {
    return withMutex(mutexName, nullptr, [&] { return appendLocked(file, line); });
  } catch (...) {
    return false;
  }
}

}  // namespace lp::handover
