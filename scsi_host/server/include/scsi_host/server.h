// LPScsiHost's socket server: one connection per object, callers admitted by their uid. One
// thread reads every connection without blocking, into a buffer of its own, so a slow caller
// never delays another; a call is served on a worker thread as soon as its whole frame is in,
// so a device that takes its time delays no other caller.
#pragma once

#include "scsi_host/device_resolver.h"
#include "scsi_host/transport.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace lp::scsi {

// Decides from the peer's credentials whether it may use the service.
using AccessPolicy = std::function<bool(uid_t uid, gid_t gid)>;
// Root and members of the group "lumaport". ok is false when the group database cannot be
// read, so the caller does not run without its access check.
AccessPolicy lumaportGroupPolicy(bool* ok = nullptr);
// Root and the given user (a plain local server runs for its user only).
AccessPolicy ownerPolicy(uid_t owner);

struct ServerLimits {
  size_t maxConnections = 64;
  size_t perUid = 16;  // one user's share, so no user can take every connection
  // The last free places go only to a user holding fewer than reserveShare: connections are
  // never closed under their objects, so four users with a full share would otherwise leave
  // none for a fifth.
  size_t reserve = 16;
  size_t reserveShare = 4;
  // A caller that started a frame (or stopped reading its reply) and does not finish it in
  // this time is dropped. A connection idle between calls stays: its object lives on.
  std::chrono::milliseconds frameDeadline{5000};
  // With endWhenIdle: a server whose first object never comes ends after this.
  std::chrono::milliseconds firstCallerWait{30000};
  // After the process or the system ran out of descriptors, accepting rests this long.
  std::chrono::milliseconds acceptBackOff{100};
};

class ScsiServer {
 public:
  // listenFd: a listening AF_UNIX stream socket, owned by the server from now on.
  ScsiServer(int listenFd, AccessPolicy policy, const DeviceResolver& resolver,
             ScsiTransport& transport, ServerLimits limits = {});
  ~ScsiServer();
  ScsiServer(const ScsiServer&) = delete;
  ScsiServer& operator=(const ScsiServer&) = delete;

  // Serves until stop(), or with endWhenIdle once the last object went after the first came
  // (or the first never came).
  void run(bool endWhenIdle);
  // May be called from any thread or a signal handler.
  void stop();
  // The number of callers refused so far (outside the policy, or over the limits).
  int refused() const { return refused_.load(); }

 private:
  struct Connection;
  struct Loop;
  int listenFd_;
  int wake_[2] = {-1, -1};
  int done_[2] = {-1, -1};  // workers tell the loop that a reply is ready
  AccessPolicy policy_;
  const DeviceResolver& resolver_;
  ScsiTransport& transport_;
  ServerLimits limits_;
  std::atomic<int> refused_{0};
};

}  // namespace lp::scsi
