/*
 * Finds the process that holds a named mutex. It matches the device and inode of the mutex's
 * ".own" file against the exclusive flock entries of /proc/locks. It then reads that process's
 * program name from comm and its account from the owner of its /proc folder.
 */
#include "platform/lock_holder.h"

#include "platform/accounts.h"
#include "platform/named_object.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace lp {

namespace {

// The exclusive flock on the file whose device and inode /proc/locks names "MM:mm:inode"
// (major and minor in hex); its pid, or none.
std::optional<pid_t> exclusiveFlockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, place;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    // WRITE marks an exclusive flock; shared flocks are skipped.
    if (!(fields >> mode >> access >> pid >> place) || access != "WRITE") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(place.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev) && inode == file.st_ino)
      return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LockHolder> namedMutexHolder(std::string_view name) {
  for (const std::filesystem::path& file : namedObjectFiles(name)) {
    struct stat st {};
    if (file.extension() != ".own" || ::stat(file.c_str(), &st) != 0) continue;
    const std::optional<pid_t> pid = exclusiveFlockHolder(st);
    // The first ".own" file that can be found decides the result: if it has no exclusive flock,
    // the mutex has no owner.
    if (!pid) return std::nullopt;
    LockHolder holder;
    // A pid of 0 or less is kept as 0. describeLockHolder shows that as outside this process's
    // view, and no /proc entry is read for it.
    holder.pid = *pid > 0 ? *pid : 0;
    const std::string proc = "/proc/" + std::to_string(holder.pid);
    std::ifstream comm(proc + "/comm");
    if (!holder.pid || !std::getline(comm, holder.program)) holder.program = "?";
    struct stat owner {};
    // The uid that owns the /proc/<pid> folder gives the process's account.
    holder.account = holder.pid && ::stat(proc.c_str(), &owner) == 0 ? accountName(owner.st_uid) : "?";
    return holder;
  }
  return std::nullopt;
}

std::string describeLockHolder(const LockHolder& holder) {
  if (!holder.pid) return "a process outside this one's view";
  return holder.program + " (pid " + std::to_string(holder.pid) + ") of " + holder.account;
}

}  // namespace lp
