// One-line commands between the suite's programs over a Unix-domain stream socket.
// The receiver runs one thread that polls the listening socket, its clients and a self-pipe
// (written by the destructor to stop it). The socket comes from listenUnixSocket, whose lock
// is held for the receiver's life.
#include "platform/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/accounts.h"
#include "platform/paths.h"
#include "platform/unix_socket.h"

namespace lp {

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxClients = 32;
// An admitted client that sends nothing for this long is dropped, so it cannot keep a slot.
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr int kAcceptBackOffMs = 100;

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

struct Client {
  int fd;
  uid_t uid;
  std::string buffer;
  bool discarding = false;  // the current line ran over the limit: skip to its end
  Clock::time_point lastActivity;
};

}  // namespace

bool endpointAdmits(uid_t peer, const std::vector<uid_t>& admitted,
                    const std::string& admitGroup) {
  if (peer == ::geteuid()) return true;
  if (std::find(admitted.begin(), admitted.end(), peer) != admitted.end()) return true;
  if (admitGroup.empty()) return false;
  gid_t group = 0;
  return groupIdOf(admitGroup, group) == Lookup::Found && accountInGroup(peer, group);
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
  // Other users reach the socket only when the policy admits them; their uid is checked anyway.
  const bool others = !admitted_.empty() || !admitGroup_.empty();
  std::optional<UnixListener> listener = listenUnixSocket(path_, others ? 0666 : 0600, true);
  if (!listener) return;
  lockFd_ = listener->lock.release();
  const int fd = listener->socket.release();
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

  // Out of descriptors, the listener stays readable: accepting rests a while instead of
  // spinning on it.
  auto acceptFrom = Clock::now();
  for (;;) {
    const bool accepting = Clock::now() >= acceptFrom;
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeoutMs = !accepting ? kAcceptBackOffMs : clients.empty() ? -1 : 1000;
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
      if (fd < 0 && outOfDescriptors(errno))
        acceptFrom = Clock::now() + std::chrono::milliseconds(kAcceptBackOffMs);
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
  const auto address = unixSocketAddress(socketPath);
  if (!address || !isCommandLine(line)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A receiver that stopped reading must not hang the sender.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = ::connect(fd, address->get(), address->size) == 0;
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
