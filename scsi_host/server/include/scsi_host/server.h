// LPScsiHost's socket server: one connection per object, calls served one at a time, callers
// admitted by their uid.
#pragma once

#include "scsi_host/device_resolver.h"
#include "scsi_host/transport.h"

#include <sys/types.h>

#include <atomic>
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

class ScsiServer {
 public:
  // listenFd: a listening AF_UNIX stream socket, owned by the server from now on.
  ScsiServer(int listenFd, AccessPolicy policy, const DeviceResolver& resolver,
             ScsiTransport& transport);
  ~ScsiServer();
  ScsiServer(const ScsiServer&) = delete;
  ScsiServer& operator=(const ScsiServer&) = delete;

  // Serves until stop(), or with endWhenIdle once the last object went after the first came.
  void run(bool endWhenIdle);
  // May be called from any thread or a signal handler.
  void stop();
  // The number of callers refused so far.
  int refused() const { return refused_.load(); }

 private:
  int listenFd_;
  int wake_[2] = {-1, -1};
  AccessPolicy policy_;
  const DeviceResolver& resolver_;
  ScsiTransport& transport_;
  std::atomic<int> refused_{0};
};

// A listening socket at path (mode 0600 for a plain server), replacing a stale one; -1 when
// another server already listens there or the socket cannot be made.
int listenAt(const std::string& path, unsigned mode);

}  // namespace lp::scsi
