#include "scsi_host/server.h"

#include "platform/endpoint.h"

#include "scsi_host/path_through_object.h"
#include "scsi_host/protocol.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

namespace lp::scsi {

namespace {

constexpr int kCallTimeOutSeconds = 5;  // a caller that stops mid-frame does not hold the rest

// The caller's own group (as newgrp set it) or one its account has.
bool inGroup(uid_t uid, gid_t gid, gid_t group) { return gid == group || accountInGroup(uid, group); }

}  // namespace

AccessPolicy lumaportGroupPolicy(bool* ok) {
  std::vector<char> buffer(16384);
  group gr{};
  group* found = nullptr;
  const int error = getgrnam_r("lumaport", &gr, buffer.data(), buffer.size(), &found);
  if (ok) *ok = error == 0;
  if (error != 0 || !found) return [](uid_t uid, gid_t) { return uid == 0; };
  const gid_t lumaport = gr.gr_gid;
  return [lumaport](uid_t uid, gid_t gid) { return uid == 0 || inGroup(uid, gid, lumaport); };
}

AccessPolicy ownerPolicy(uid_t owner) {
  return [owner](uid_t uid, gid_t) { return uid == 0 || uid == owner; };
}

int listenAt(const std::string& path, unsigned mode) {
  const std::optional<sockaddr_un> addr = unixSocketAddress(path);
  if (!addr) return -1;
  int fd = connectUnixSocket(path);
  if (fd >= 0) {
    close(fd);  // a live server answers there
    return -1;
  }
  unlink(path.c_str());
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is made with the final mode, so no caller can connect in between.
  const mode_t old = umask(0777 & ~mode);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  umask(old);
  if (!bound || chmod(path.c_str(), mode) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ScsiServer::ScsiServer(int listenFd, AccessPolicy policy, const DeviceResolver& resolver,
                       ScsiTransport& transport)
    : listenFd_(listenFd), policy_(std::move(policy)), resolver_(resolver), transport_(transport) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ScsiServer::~ScsiServer() {
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void ScsiServer::stop() {
  if (wake_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

void ScsiServer::run(bool endWhenIdle) {
  std::map<int, std::unique_ptr<LpScsiPathThrough>> objects;  // one per connection
  bool served = false;
  while (true) {
    if (endWhenIdle && served && objects.empty()) {
      // A caller that connected just as the last object went is served, not dropped.
      pollfd pending{listenFd_, POLLIN, 0};
      if (poll(&pending, 1, 0) <= 0) break;
    }
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& [fd, object] : objects) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            !policy_(peer.uid, peer.gid)) {
          syslog(LOG_WARNING, "refused a caller (uid %d)", static_cast<int>(peer.uid));
          ++refused_;
          close(fd);
        } else {
          timeval tv{kCallTimeOutSeconds, 0};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          objects[fd] = std::make_unique<LpScsiPathThrough>(resolver_, transport_);
          served = true;
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      std::vector<uint8_t> payload;
      std::optional<Request> request;
      bool keep = readFrame(fd, payload) && (request = decodeRequest(payload)).has_value();
      if (keep) keep = writeFrame(fd, encode(objects[fd]->handle(*request)));
      if (!keep) {  // released, or a caller that does not speak the protocol
        close(fd);
        objects.erase(fd);
      }
    }
  }
  for (const auto& [fd, object] : objects) close(fd);
}

}  // namespace lp::scsi
