// One-line commands between the suite's programs over a Unix-domain stream socket.
// The receiver runs one thread that polls the listening socket, its clients and a self-pipe
// (written by the destructor to stop it). A lock file beside the socket is held for the
// receiver's life, so a second receiver never steals a live one's socket, while the socket
// file of a dead receiver is replaced.
#include "platform/endpoint.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/paths.h"

namespace lp {

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxClients = 32;
// An admitted client that sends nothing for this long is dropped, so it cannot keep a slot.
constexpr auto kIdleLimit = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without C0 or
// C1 control characters and DEL.
bool isCommandLine(const std::string& s) {
  if (s.empty() || s.size() > kMaxLine) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++p;
      continue;
    }
    int len;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
      return false;
    p += len;
  }
  return true;
}

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

struct Client {
  int fd;
  uid_t uid;
  std::string buffer;
  bool discarding = false;  // the current line ran over the limit: skip to its end
  Clock::time_point lastActivity;
};

}  // namespace

std::optional<sockaddr_un> unixSocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

int connectUnixSocket(const std::string& path) {
  const auto addr = unixSocketAddress(path);
  if (!addr) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool accountInGroup(uid_t uid, gid_t wanted) {
  passwd pw{};
  passwd* pwp = nullptr;
  std::vector<char> pbuf(16384);
  if (::getpwuid_r(uid, &pw, pbuf.data(), pbuf.size(), &pwp) != 0 || !pwp) return false;
  if (pwp->pw_gid == wanted) return true;
  int n = 64;
  std::vector<gid_t> groups(n);
  if (::getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &n) < 0) {
    groups.resize(n);
    if (::getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &n) < 0) return false;
  }
  groups.resize(n);
  return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

bool endpointAdmits(uid_t peer, const std::vector<uid_t>& admitted,
                    const std::string& admitGroup) {
  if (peer == ::geteuid()) return true;
  if (std::find(admitted.begin(), admitted.end(), peer) != admitted.end()) return true;
  if (admitGroup.empty()) return false;

  std::vector<char> buf(16384);
  group gr{};
  group* grp = nullptr;
  if (::getgrnam_r(admitGroup.c_str(), &gr, buf.data(), buf.size(), &grp) != 0 || !grp)
    return false;
  return accountInGroup(peer, grp->gr_gid);
}

std::string endpointPath(const std::string& programName) {
  return (lp::paths::runtime() / (programName + ".sock")).string();
}

CommandEndpoint::CommandEndpoint(std::string socketPath, Handler handler,
                                 std::vector<uid_t> admitted, std::string admitGroup)
    : path_(std::move(socketPath)),
      handler_(std::move(handler)),
      admitted_(std::move(admitted)),
      admitGroup_(std::move(admitGroup)) {
  auto addr = unixSocketAddress(path_);
  if (!addr) return;
  std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  if (isUnder(folder, lp::paths::runtime())) lp::paths::ensureFolder(folder, 0700);

  lockFd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return;  // a live receiver has it

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  auto bindIt = [&] {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  };
  bool bound = bindIt();
  if (!bound && errno == EADDRINUSE) {
    // Left behind by a receiver that died: no one listens, and only a socket is replaced.
    struct stat st {};
    const int probe = connectUnixSocket(path_);
    const bool live = probe >= 0;
    if (live) ::close(probe);
    if (!live && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        ::unlink(path_.c_str()) == 0)
      bound = bindIt();
  }
  // Other users reach the socket only when the policy admits them; their uid is checked anyway.
  bool others = !admitted_.empty() || !admitGroup_.empty();
  if (!bound || ::chmod(path_.c_str(), others ? 0666 : 0600) != 0 || ::listen(fd, 16) != 0) {
    if (bound) ::unlink(path_.c_str());
    ::close(fd);
    return;
  }
  if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::unlink(path_.c_str());
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {  // no thread to be had: this receiver does not listen, and says so
    listenFd_ = -1;
    ::unlink(path_.c_str());
    ::close(fd);
  }
}

CommandEndpoint::~CommandEndpoint() {
  if (thread_.joinable()) {
    char c = 1;
    while (::write(wakeFd_[1], &c, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  for (int fd : wakeFd_)
    if (fd >= 0) ::close(fd);
  if (lockFd_ >= 0) ::close(lockFd_);
}

void CommandEndpoint::run() {
  std::vector<Client> clients;
  auto dropClient = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<long>(i));
  };
  auto deliver = [&](const std::string& line, uid_t uid) {
    if (!isCommandLine(line)) return;
    try {
      handler_(line, uid);
    } catch (...) {
      // A handler's failure must not end the endpoint.
    }
  };

  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeoutMs = clients.empty() ? -1 : 1000;
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;

    // Clients first, by index from the back, so that erasing keeps the pairing with fds.
    const auto now = Clock::now();
    for (size_t i = clients.size(); i-- > 0;) {
      Client& c = clients[i];
      short ev = fds[i + 2].revents;
      if (!ev) {
        if (now - c.lastActivity > kIdleLimit) dropClient(i);
        continue;
      }
      char buf[4096];
      ssize_t got = ::read(c.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {  // closed: an unfinished line is not a command
        dropClient(i);
        continue;
      }
      c.lastActivity = now;
      for (ssize_t k = 0; k < got; ++k) {
        if (buf[k] == '\n') {
          if (!c.discarding) deliver(c.buffer, c.uid);
          c.buffer.clear();
          c.discarding = false;
        } else if (!c.discarding) {
          c.buffer += buf[k];
          if (c.buffer.size() > kMaxLine) {
            c.buffer.clear();
            c.discarding = true;
          }
        }
      }
    }

    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        bool ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                  len == sizeof cred && clients.size() < kMaxClients &&
                  endpointAdmits(cred.uid, admitted_, admitGroup_);
        if (ok)
          clients.push_back({fd, cred.uid, {}, false, Clock::now()});
        else
          ::close(fd);
      }
    }
  }
  for (const Client& c : clients) ::close(c.fd);
}

bool sendCommand(const std::string& socketPath, const std::string& line) {
  auto addr = unixSocketAddress(socketPath);
  if (!addr || !isCommandLine(line)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A receiver that stopped reading must not hang the sender.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  std::string data = line + "\n";
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace lp
