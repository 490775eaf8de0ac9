#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace lp::files {

namespace {

// Keeps errno across clean-up calls that may change it.
class SavedErrno {
 public:
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }

 private:
  int value_;
};

bool syncFolder(int folder) {
  return fsync(folder) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
}

// Tries random names for the six X's of pattern that end before suffixLength characters,
// announcing each before it is made, until one is made or a fault other than a taken name.
int createUnique(int folder, std::string& pattern, size_t suffixLength,
                 const std::function<void(const std::string&)>& announce) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  constexpr size_t kRandom = 6;
  if (pattern.size() < kRandom + suffixLength) {
    errno = EINVAL;
    return -1;
  }
  const size_t start = pattern.size() - suffixLength - kRandom;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned char random[kRandom];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    for (size_t i = 0; i < kRandom; ++i) pattern[start + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    if (announce) announce(pattern);
    const int fd = ::openat(folder, pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string temporaryNamePattern(std::string_view prefix) {
  return std::string(prefix) + std::to_string(getpid()) + "-XXXXXX";
}

int createAnnouncedTemporary(const Path& folder, std::string_view prefix, std::string& path,
                             const std::function<void(const std::string&)>& announce) {
  std::string pattern = (folder / temporaryNamePattern(prefix)).string();
  const int fd = createUnique(AT_FDCWD, pattern, 0, announce);
  if (fd >= 0) path = pattern;
  return fd;
}

int createUniqueAt(int folder, std::string& pattern, size_t suffixLength) {
  return createUnique(folder, pattern, suffixLength, nullptr);
}

bool isAbandonedTemporary(std::string_view name, std::string_view marker) {
  size_t at = name.rfind(marker);
  if (!name.starts_with('.') || at == std::string_view::npos || marker.empty()) return false;
  std::string_view rest = name.substr(at + marker.size());
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() != dash + 7 ||
      !std::all_of(rest.begin(), rest.begin() + dash, [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool writeAtomically(int folder, const std::string& name, std::string_view bytes, unsigned mode) {
  try {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      errno = name.empty() ? EISDIR : EINVAL;
      return false;
    }
    // A replaced file keeps its permissions when it is a regular file of ours; a new one, a
    // link, anything else and another account's file get the caller's. Set-id bits never pass.
    struct stat st {};
    const bool ours = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                      st.st_uid == geteuid();
    const unsigned finalMode = (ours ? st.st_mode : mode) & 0777;
    std::string temp = temporaryNamePattern("." + name + ".tmp-");
    const int fd = createUniqueAt(folder, temp);
    if (fd < 0) return false;
    bool ok = fchmod(fd, finalMode) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    {
      SavedErrno keep;
      if (::close(fd) != 0 && ok) ok = false;
    }
    if (ok) ok = ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
      SavedErrno keep;
      ::unlinkat(folder, temp.c_str(), 0);
      return false;
    }
    return syncFolder(folder);
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool writeAtomically(const Path& target, std::string_view bytes, unsigned mode) {
  try {
    if (target.filename().empty()) {
      errno = EISDIR;
      return false;
    }
    const Path folder = target.parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = writeAtomically(fd, target.filename().string(), bytes, mode);
    SavedErrno keep;
    ::close(fd);
    return ok;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool replaceOrRemove(const Path& target, std::string_view bytes, unsigned mode) {
  if (!bytes.empty()) return writeAtomically(target, bytes, mode);
  return ::unlink(target.c_str()) == 0 || errno == ENOENT;
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

Fd openRegularFile(const Path& file, std::string* problem) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    SavedErrno keep;
    if (problem) *problem = std::strerror(errno);
    return Fd();
  }
  if (S_ISREG(st.st_mode)) return fd;
  if (problem) *problem = kindOfFile(st.st_mode);
  fd.reset();
  errno = EINVAL;
  return Fd();
}

std::string kindOfFile(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a link";
  return "not a regular file";
}

bool readAll(const Path& file, std::string& bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  try {
    std::string out;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    if (ok) bytes = std::move(out);
  } catch (...) {
    errno = ENOMEM;
    ok = false;
  }
  SavedErrno keep;
  ::close(fd);
  return ok;
}

bool renameNoReplace(const Path& from, const Path& to) {
  return renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

namespace {

std::atomic<bool> gActAsFuseFat{false};

int linkName(int fromFolder, const char* from, int toFolder, const char* to) {
  if (gActAsFuseFat) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(fromFolder, from, toFolder, to, 0);
}

// No other account can add, rename or remove names in the folder holding name: it is ours and
// neither group nor others may write it (a card mounted for its user).
bool inOwnFolder(int folder, const char* name) {
  const Path parent = Path(name).parent_path();
  struct stat st {};
  return ::fstatat(folder, parent.empty() ? "." : parent.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A plain rename onto a target reserved first: the exclusive create fails on any existing name.
// In a folder of our own nothing else can take the name between reserving and renaming. Where
// the file system keeps no modes or owners, the folder's mode and owner are the mount's and tell
// nothing: the rename onto our own reservation is then the best it offers (another account could
// swap the name only in the instant between, which nothing prevents there). A file system that
// keeps them, in a folder others can change, keeps the refusal: EOPNOTSUPP.
bool renameOntoReservation(int fromFolder, const char* from, int toFolder, const char* to) {
  const int reserved = ::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (reserved < 0) return false;
  struct stat ours {};
  const bool known = ::fstat(reserved, &ours) == 0;
  const bool safe = !keepsModeAndOwner(reserved, 0600) || inOwnFolder(toFolder, to);
  ::close(reserved);
  if (safe && ::renameat(fromFolder, from, toFolder, to) == 0) return true;
  const int error = safe ? errno : EOPNOTSUPP;
  struct stat now {};
  if (known && ::fstatat(toFolder, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == ours.st_dev &&
      now.st_ino == ours.st_ino)
    ::unlinkat(toFolder, to, 0);
  errno = error;
  return false;
}

}  // namespace

void testing::actAsFuseFat(bool on) { gActAsFuseFat = on; }

bool keepsModeAndOwner(int fd, unsigned mode) {
  ::fchmod(fd, mode);  // the umask may have taken bits; a file system without modes ignores it
  struct stat st {};
  return ::fstat(fd, &st) != 0 || ((st.st_mode & 07777) == mode && st.st_uid == ::geteuid());
}

bool keepsModeAndOwnerIn(int folder) {
  int probe = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    const bool keeps = keepsModeAndOwner(probe, 0600);
    ::close(probe);
    return keeps;
  }
  // FUSE has no unnamed files: a name of this process's own, gone again at once.
  static std::atomic<unsigned> serial{0};
  const std::string name = ".keeps-modes-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  probe = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (probe < 0) return true;
  const bool keeps = keepsModeAndOwner(probe, 0600);
  struct stat made {}, now {};
  if (::fstat(probe, &made) == 0 && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == made.st_dev && now.st_ino == made.st_ino)
    ::unlinkat(folder, name.c_str(), 0);
  ::close(probe);
  return keeps;
}

int renameWithFlags(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (gActAsFuseFat && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(fromFolder, from, toFolder, to, flags);
}

bool renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
  if (renameWithFlags(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return true;
  // File systems without the flag (some network and FUSE ones) say EINVAL; a hard link then
  // gives the same guarantee, since link() never replaces an existing name.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkName(fromFolder, from, toFolder, to) != 0) {
    // FAT and exFAT have no hard links either.
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP)
      return renameOntoReservation(fromFolder, from, toFolder, to);
    return false;
  }
  if (::unlinkat(fromFolder, from, 0) != 0) {
    SavedErrno keep;
    ::unlinkat(toFolder, to, 0);
    return false;
  }
  return true;
}

bool volumeSpace(const Path& path, uint64_t& freeBytes, uint64_t& totalBytes) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return false;
  freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  totalBytes = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  return true;
}

bool isInside(const Path& path, const Path& folder, bool allowSame) {
  try {
    if (path.empty() || folder.empty()) return false;
    std::error_code ec;
    Path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return false;
    Path f = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return false;
    // Compare whole names, so "/data/abc" is not inside "/data/ab".
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
      if (fi->empty()) continue;  // the empty name after a trailing separator
      if (pi == p.end() || *pi != *fi) return false;
      ++pi;
    }
    while (pi != p.end() && pi->empty()) ++pi;
    return pi != p.end() || allowSame;
  } catch (...) {
    return false;
  }
}

}  // namespace lp::files
