// Listening sockets: the folder is checked first, then the lock beside the socket is taken, so
// two servers starting at once never remove each other's socket. The mode goes to the socket
// before bind (Linux gives the file bind makes the socket's mode within the umask); a mode
// wider than the umask lets through is then set on the bound file, reached through a
// descriptor of it and never through a path that could be swapped. The process-wide umask is
// never touched: another thread's files would get it.
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace lp {

namespace {

constexpr int kBacklog = 64;

bool isSafeFolder(const std::filesystem::path& folder) {
  if (!paths::ensureFolder(folder.parent_path(), 0755)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool bindTo(int fd, const UnixSocketAddress& address) {
  return ::bind(fd, address.get(), address.size) == 0;
}

// Widens the bound file to mode where the umask cut it, through a descriptor of the file
// itself (O_PATH, no links followed) that must be the socket we just made: ours, a socket.
bool giveMode(const std::string& path, unsigned mode) {
  Fd file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return false;
  }
  if ((st.st_mode & 07777) == mode) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  return ::chmod(self.c_str(), mode) == 0;
}

}  // namespace

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::optional<UnixSocketAddress> unixSocketAddress(const std::string& path) {
  UnixSocketAddress address;
  address.addr.sun_family = AF_UNIX;
  const auto fits = [&address](const std::string& text) {
    if (text.empty() || text.size() >= sizeof address.addr.sun_path) return false;
    std::memcpy(address.addr.sun_path, text.data(), text.size());
    return true;
  };
  if (path.empty()) return std::nullopt;
  if (fits(path)) return address;
  const std::filesystem::path full(path);
  if (full.has_parent_path() && full.has_filename()) {
    address.folder.reset(::open(full.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!address.folder.valid()) return std::nullopt;
    if (fits("/proc/self/fd/" + std::to_string(address.folder.get()) + "/" +
             full.filename().string()))
      return address;
  }
  errno = ENAMETOOLONG;
  return std::nullopt;
}

int connectUnixSocket(const std::string& path) {
  const auto address = unixSocketAddress(path);
  if (!address) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address->get(), address->size) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<UnixListener> listenUnixSocket(const std::string& path, unsigned mode,
                                             bool nonBlocking) {
  if (!isSafeFolder(std::filesystem::path(path).parent_path())) return std::nullopt;
  const auto address = unixSocketAddress(path);  // after the folder: a long one goes through it
  if (!address) return std::nullopt;
  UnixListener listener;
  listener.lock.reset(
      ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!listener.lock.valid()) return std::nullopt;
  if (::flock(listener.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    errno = EADDRINUSE;  // a live listener holds it
    return std::nullopt;
  }
  listener.socket.reset(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!listener.socket.valid() || ::fchmod(listener.socket.get(), mode) != 0)
    return std::nullopt;
  bool bound = bindTo(listener.socket.get(), *address);
  if (!bound && errno == EADDRINUSE) {
    // Left behind by a listener that died: nobody answers, and only a socket is replaced.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return std::nullopt;
    }
    const int probe = connectUnixSocket(path);
    if (probe >= 0) {
      ::close(probe);
      errno = EADDRINUSE;
      return std::nullopt;
    }
    if (::unlink(path.c_str()) == 0) bound = bindTo(listener.socket.get(), *address);
  }
  if (!bound) return std::nullopt;
  if (!giveMode(path, mode) || ::listen(listener.socket.get(), kBacklog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
    return std::nullopt;
  }
  return listener;
}

}  // namespace lp
