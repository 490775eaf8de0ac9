#include "scsi_host/server.h"

#include "platform/accounts.h"
#include "platform/unix_socket.h"

#include "scsi_host/path_through_object.h"
#include "scsi_host/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lp::scsi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFrameHead = 4;
constexpr auto kLogInterval = std::chrono::seconds(1);  // refusals flood no log

// The caller's own group (as newgrp set it) or one its account has.
bool inGroup(uid_t uid, gid_t gid, gid_t group) { return gid == group || accountInGroup(uid, group); }

// Says the first of a kind of trouble at once and the rest at most once a second, with the
// number left unsaid in between.
class RateLimitedLog {
 public:
  void say(const std::string& text) {
    const auto now = Clock::now();
    if (last_ && now - *last_ < kLogInterval) {
      ++unsaid_;
      return;
    }
    if (unsaid_ > 0)
      syslog(LOG_WARNING, "%s (and %d more since the last report)", text.c_str(), unsaid_);
    else
      syslog(LOG_WARNING, "%s", text.c_str());
    last_ = now;
    unsaid_ = 0;
  }

 private:
  std::optional<Clock::time_point> last_;
  int unsaid_ = 0;
};

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

}  // namespace

AccessPolicy lumaportGroupPolicy(bool* ok) {
  gid_t lumaport = 0;
  const Lookup found = groupIdOf("lumaport", lumaport);
  if (ok) *ok = found != Lookup::Unreadable;
  if (found != Lookup::Found) return [](uid_t uid, gid_t) { return uid == 0; };
  return [lumaport](uid_t uid, gid_t gid) { return uid == 0 || inGroup(uid, gid, lumaport); };
}

AccessPolicy ownerPolicy(uid_t owner) {
  return [owner](uid_t uid, gid_t) { return uid == 0 || uid == owner; };
}

// One caller's connection: the object it talks to, the frame under way, the reply not yet sent.
struct ScsiServer::Connection {
  int fd = -1;
  uid_t uid = 0;
  uint64_t serial = 0;  // names it to the worker that serves its call
  std::shared_ptr<LpScsiPathThrough> object;
  bool busy = false;    // a worker serves its call: nothing more is read until the reply
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  size_t sent = 0;
  std::optional<Clock::time_point> deadline;  // while a frame or a reply is part way

  bool writing() const { return sent < out.size(); }
};

// The state of one run. A whole frame is served on a worker thread of its own (a command may
// wait up to 60 s for its device), so the loop goes on serving every other caller; a
// connection's next frame is read only once its reply is out, so each object runs one call at
// a time, while different objects never wait for each other.
struct ScsiServer::Loop {
  explicit Loop(ScsiServer& s) : server(s), donePipe{s.done_[0], s.done_[1]} {}
  ~Loop() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return running == 0; });  // the workers use the transport
  }

  ScsiServer& server;
  std::map<int, Connection> connections;
  // Calls still running for callers that went: their places stay taken until they end.
  std::map<uint64_t, uid_t> orphans;
  std::map<uid_t, size_t> perUid;
  uint64_t nextSerial = 1;
  Clock::time_point acceptFrom = Clock::now();
  RateLimitedLog refusals, exhaustion;

  // Shared with the workers.
  std::mutex mutex;
  std::condition_variable idle;
  size_t running = 0;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> done;  // serial, framed reply
  const int donePipe[2];  // the server's: made before a call can find descriptors short

  void release(uid_t uid) {
    if (--perUid[uid] == 0) perUid.erase(uid);
  }

  void drop(int fd) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    if (it->second.busy) orphans[it->second.serial] = it->second.uid;
    else release(it->second.uid);
    ::close(fd);
    connections.erase(it);
  }

  // A uid may take a place while it is below its share and places are free; the last
  // `reserve` places go only to a uid holding fewer than `reserveShare`, so callers of
  // several users that each keep their objects can never shut a further user out.
  bool admits(uid_t uid) const {
    const size_t used = connections.size() + orphans.size();
    const auto held = perUid.find(uid);
    const size_t mine = held == perUid.end() ? 0 : held->second;
    if (used >= server.limits_.maxConnections || mine >= server.limits_.perUid) return false;
    return server.limits_.maxConnections - used > server.limits_.reserve ||
           mine < server.limits_.reserveShare;
  }

  void refuse(int fd, const std::string& why) {
    ++server.refused_;
    refusals.say(why);
    ::close(fd);
  }

  // Admits one caller or refuses it; false when nothing more waits to be accepted.
  bool acceptOne() {
    const int fd = ::accept4(server.listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (outOfDescriptors(errno)) {
        // The caller stays in the backlog; polling again at once would spin.
        acceptFrom = Clock::now() + server.limits_.acceptBackOff;
        exhaustion.say("out of descriptors: new callers wait");
      }
      return errno == EINTR || errno == ECONNABORTED;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        !server.policy_(peer.uid, peer.gid)) {
      refuse(fd, "refused a caller (uid " + std::to_string(peer.uid) + ")");
    } else if (!admits(peer.uid)) {
      refuse(fd, "refused a caller over the connection limit (uid " +
                     std::to_string(peer.uid) + ")");
    } else {
      Connection& c = connections[fd];
      c.fd = fd;
      c.uid = peer.uid;
      c.serial = nextSerial++;
      c.object = std::make_shared<LpScsiPathThrough>(server.resolver_, server.transport_);
      ++perUid[peer.uid];
    }
    return true;
  }

  void acceptAll() {
    for (int i = 0; i < 16 && acceptOne(); ++i) {
    }
  }

  // Serves the frame in c.in once whole; false when the caller broke the protocol.
  bool serveFrame(Connection& c) {
    if (c.in.size() < kFrameHead) return true;
    const uint32_t length = frameLength(c.in.data());
    if (length > kMaxFrame) return false;
    if (c.in.size() < kFrameHead + length) return true;
    const std::optional<Request> request =
        decodeRequest(std::vector<uint8_t>(c.in.begin() + kFrameHead, c.in.end()));
    if (!request) return false;
    c.in.clear();
    c.busy = true;
    c.deadline.reset();  // the device, not the caller, takes its time now
    {
      std::lock_guard lock(mutex);
      ++running;
    }
    std::thread([this, object = c.object, request = *request, serial = c.serial] {
      std::vector<uint8_t> reply = framed(encode(object->handle(request)));
      std::lock_guard lock(mutex);
      done.emplace_back(serial, std::move(reply));
      const char one = 1;
      [[maybe_unused]] ssize_t n = ::write(donePipe[1], &one, 1);
      --running;
      idle.notify_all();  // under the lock: the loop may go as soon as it sees none running
    }).detach();
    return true;
  }

  // Sends the replies the workers finished; a caller gone meanwhile frees its place now.
  void collect() {
    char drain[64];
    while (::read(donePipe[0], drain, sizeof drain) > 0) {
    }
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(done);
    }
    for (auto& [serial, reply] : finished) {
      if (auto orphan = orphans.find(serial); orphan != orphans.end()) {
        release(orphan->second);
        orphans.erase(orphan);
        continue;
      }
      auto it = std::find_if(connections.begin(), connections.end(),
                             [&](const auto& entry) { return entry.second.serial == serial; });
      if (it == connections.end()) continue;
      Connection& c = it->second;
      c.busy = false;
      c.out = std::move(reply);
      c.sent = 0;
      c.deadline = Clock::now() + server.limits_.frameDeadline;
      if (!flush(c)) drop(it->first);
    }
  }

  // Reads what the frame under way still needs; false when the connection ends.
  bool receive(Connection& c) {
    const size_t want = c.in.size() < kFrameHead
                            ? kFrameHead - c.in.size()
                            : kFrameHead + frameLength(c.in.data()) - c.in.size();
    uint8_t buffer[4096];
    const ssize_t got = ::recv(c.fd, buffer, std::min(want, sizeof buffer), 0);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;  // released, or gone
    if (c.in.empty()) c.deadline = Clock::now() + server.limits_.frameDeadline;
    c.in.insert(c.in.end(), buffer, buffer + got);
    return serveFrame(c);
  }

  // Sends what the socket takes of the reply; false when the caller is gone.
  bool flush(Connection& c) {
    while (c.writing()) {
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.sent += static_cast<size_t>(n);
    }
    c.out.clear();
    c.sent = 0;
    c.deadline.reset();
    return true;
  }

  void handle(int fd, short revents) {
    auto it = connections.find(fd);
    if (it == connections.end() || !revents) return;
    Connection& c = it->second;
    const bool gone = (revents & (POLLERR | POLLHUP)) != 0;
    const bool keep = c.busy        ? !gone
                      : c.writing() ? !gone && flush(c)
                                    : (revents & (POLLIN | POLLHUP | POLLERR)) == 0 || receive(c);
    if (!keep) drop(fd);
  }

  void dropLate(Clock::time_point now) {
    for (auto it = connections.begin(); it != connections.end();) {
      const int fd = it->first;
      const bool late = it->second.deadline && *it->second.deadline <= now;
      ++it;
      if (late) drop(fd);  // stalled mid-frame, or not reading its reply
    }
  }

  int pollTimeout(Clock::time_point now, std::optional<Clock::time_point> end) const {
    std::optional<Clock::time_point> next = end;
    if (acceptFrom > now) next = next ? std::min(*next, acceptFrom) : acceptFrom;
    for (const auto& [fd, c] : connections)
      if (c.deadline) next = next ? std::min(*next, *c.deadline) : *c.deadline;
    return next ? millisecondsUntil(*next, now) : -1;
  }
};

ScsiServer::ScsiServer(int listenFd, AccessPolicy policy, const DeviceResolver& resolver,
                       ScsiTransport& transport, ServerLimits limits)
    : listenFd_(listenFd),
      policy_(std::move(policy)),
      resolver_(resolver),
      transport_(transport),
      limits_(limits) {
  if (listenFd_ >= 0) ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  if (pipe2(done_, O_CLOEXEC | O_NONBLOCK) != 0) done_[0] = done_[1] = -1;
}

ScsiServer::~ScsiServer() {
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
  for (int fd : done_)
    if (fd >= 0) close(fd);
}

void ScsiServer::stop() {
  if (wake_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

void ScsiServer::run(bool endWhenIdle) {
  Loop loop(*this);
  bool served = false;
  std::optional<Clock::time_point> firstCallerBy;
  if (endWhenIdle) firstCallerBy = Clock::now() + limits_.firstCallerWait;
  while (true) {
    const auto now = Clock::now();
    if (endWhenIdle && !served && now >= *firstCallerBy) break;
    if (endWhenIdle && served && loop.connections.empty()) {
      // A caller that connected just as the last object went is served, not dropped.
      pollfd pending{listenFd_, POLLIN, 0};
      if (poll(&pending, 1, 0) <= 0) break;
    }
    const bool accepting = now >= loop.acceptFrom;
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0},
                               {listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0},
                               {loop.donePipe[0], POLLIN, 0}};
    for (const auto& [fd, c] : loop.connections)
      fds.push_back({fd, static_cast<short>(c.busy ? 0 : c.writing() ? POLLOUT : POLLIN), 0});
    const int timeout = loop.pollTimeout(now, served ? std::nullopt : firstCallerBy);
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[2].revents) loop.collect();
    for (size_t i = 3; i < fds.size(); ++i) loop.handle(fds[i].fd, fds[i].revents);
    loop.dropLate(Clock::now());
    if (fds[1].revents & POLLIN) loop.acceptAll();
    served = served || !loop.connections.empty();
  }
  for (const auto& [fd, c] : loop.connections) close(fd);
}

}  // namespace lp::scsi
