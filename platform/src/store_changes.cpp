// changeCount: an inotify watch on the folder of each store file. Every event there (the file
// written, its journal made or removed, the file replaced) counts as a change; reads make no
// events, so a store at rest costs one read() that finds nothing.
#include "platform/paths.h"
#include "platform/registry.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

namespace lp::reg {

namespace {

constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

struct Watch {
  int fd = -1;
  pid_t owner = 0;  // a forked child makes its own: draining the parent's would hide its changes
  paths::Path file;
  uint64_t count = 0;

  void close() {
    if (fd >= 0 && owner == getpid()) ::close(fd);
    fd = -1;
  }

  // Watches the store's folder, and the folder of the file an account's link at the name leads to.
  bool arm() {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    owner = getpid();
    if (fd < 0) return false;
    std::error_code ec;
    const paths::Path real = std::filesystem::canonical(file, ec);
    bool watched = inotify_add_watch(fd, file.parent_path().c_str(), kEvents) >= 0;
    if (!ec && real.parent_path() != file.parent_path())
      watched = inotify_add_watch(fd, real.parent_path().c_str(), kEvents) >= 0 && watched;
    if (!watched) close();
    return watched;
  }

  // True when events came (or the watch is lost): the store may have changed. A folder gone
  // or a file made again at the name (perhaps a link to another place) closes the watch, so
  // that the next call watches afresh.
  bool drain() {
    alignas(inotify_event) char buffer[4096];
    const std::string name = file.filename().string();
    bool any = false;
    bool rearm = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        rearm = true;
        break;
      }
      any = true;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const ssize_t next = at + static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (next > n) break;
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW | IN_UNMOUNT)) rearm = true;
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len && name == event->name) rearm = true;
        at = next;
      }
    }
    if (rearm) close();
    return any || rearm;
  }
};

}  // namespace

uint64_t changeCount(Hive hive) {
  static std::mutex mutex;
  static Watch watches[2];
  const bool user = hive == Hive::CurrentUser;
  const paths::Path file = user ? paths::userStoreFile() : paths::machineStoreFile();
  std::lock_guard<std::mutex> lock(mutex);
  Watch& watch = watches[user ? 0 : 1];
  if (watch.fd < 0 || watch.owner != getpid() || watch.file != file) {
    watch.close();
    watch.file = file;
    watch.arm();
    return ++watch.count;
  }
  if (watch.drain()) ++watch.count;
  return watch.count;
}

}  // namespace lp::reg
