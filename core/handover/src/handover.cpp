#include "handover/handover.h"

#include "platform/files.h"
#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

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
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    return fd;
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

}  // namespace

bool WriteStatusFile(const std::string& path, std::string_view bytes) {
  return lp::files::writeAtomically(path, bytes, kHandoverFileMode);
}

bool AppendHandoverLine(const std::string& file, std::string_view line, const char* mutexName) {
  try {
    if (!mutexName) return appendLocked(file, line);
    auto mutex = lp::NamedMutex::create(mutexName, false);
    if (!mutex) return false;
    WaitResult wait = mutex->wait(lp::kInfinite);
    if (wait != WaitResult::Acquired && wait != WaitResult::Abandoned) return false;
    bool ok = appendLocked(file, line);
    mutex->release();
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace lp::handover
