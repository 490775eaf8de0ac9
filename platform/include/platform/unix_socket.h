// Unix-domain stream sockets of the suite's servers (command endpoints, LPScsiHost) and
// their callers: one way to listen, one rule for a socket file left behind.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "platform/fd.h"

namespace lp {

// The address of the socket file at path, for bind or connect. A path longer than an address
// holds is reached through a descriptor of its folder ("/proc/self/fd/N/name"; Linux has no
// bindat), which the address keeps open while it is used.
struct UnixSocketAddress {
  sockaddr_un addr{};
  Fd folder;  // open only when the address goes through it

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
  static constexpr socklen_t size = sizeof(sockaddr_un);
};
// nullopt when the path is empty, or too long even through its folder (ENAMETOOLONG), or its
// folder cannot be opened.
std::optional<UnixSocketAddress> unixSocketAddress(const std::string& path);
// A connected (close-on-exec) stream socket to path; -1 when nobody listens there.
int connectUnixSocket(const std::string& path);

// Whether accept failed for want of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM):
// the caller stays in the backlog and the listener stays readable, so a server must rest a
// while before accepting again instead of polling at once.
bool outOfDescriptors(int error);

struct UnixListener {
  Fd socket;  // listening, close-on-exec (and non-blocking when asked)
  Fd lock;    // "<path>.lock", held while the socket serves: one listener per path
};

// Listens at path. The socket's folder is made 0700 when missing and must otherwise be a real
// folder owned by the caller that no one else may write (EACCES), so no other user can put
// anything under the socket's name. The socket file gets mode before anyone can connect;
// it is never changed through the path. A socket file left by a dead listener is replaced;
// anything else there stays (EEXIST), and a live listener keeps its socket (EADDRINUSE).
std::optional<UnixListener> listenUnixSocket(const std::string& path, unsigned mode,
                                             bool nonBlocking = false);

}  // namespace lp
