/*
 * Explains why a named object cannot be taken. whyRefused first checks whether this process can
 * reach the object's folder and files. A block by group bits is reported as missing membership or
 * as a session older than the membership, using hasGroup and accountInGroup. A reachable name is
 * counted as held when /proc/locks lists a holder of its files, and as unusable when it lists
 * none. lockHolders builds the holders from lockingPids and holderOf. describeRefusal and
 * describeHolders turn the verdict into text, and sayWhyStartEnds prints that text and logs it.
 */
#include "platform/lock_holders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/accounts.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/shared_names.h"

namespace lp {

namespace {

// holderOf counts a process as one of the suite's only when its executable has one of these names
// and also lies in programFolder().
constexpr std::string_view kSuitePrograms[] = {"Lumaport3", "FeedTray",   "LpMceTray",       "LpKzMon",
                                               "LPScsiHost", "PlayQuench", "lumaport-install"};

bool isSuiteName(std::string_view name) {
  return std::find(std::begin(kSuitePrograms), std::end(kSuitePrograms), name) != std::end(kSuitePrograms);
}

// The device is kept split into major and minor numbers, the way /proc/locks writes them.
struct FileId {
  unsigned major, minor;
  ino_t inode;
};

// The pids of /proc/locks entries that hold (not wait for) a lock on one of the files.
std::vector<pid_t> lockingPids(const std::vector<FileId>& files) {
  std::vector<pid_t> pids;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, kind, mode, access, device;
    long pid = 0;
    // Unlike the exclusive-only search of lock_holder.cpp, every lock kind and both READ and WRITE
    // count here, so shared holds on ".exist" are listed too.
    if (!(in >> id >> kind) || kind == "->") continue;  // a waiter
    if (!(in >> mode >> access >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    // Pids of 0 or less and this process's own pid are dropped. A pid that locks several of the
    // files is kept once.
    for (const FileId& f : files)
      if (f.major == major && f.minor == minor && f.inode == inode && pid > 0 && pid != ::getpid() &&
          std::find(pids.begin(), pids.end(), pid) == pids.end())
        pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

// True when process pid has ended: gone, or a zombie, which holds no file open.
bool hasEnded(const std::string& proc) {
  std::ifstream stat(proc + "/stat");
  std::string line;
  // An unreadable stat file means the process is gone.
  if (!std::getline(stat, line)) return true;
  // The last ')' is used because the name may itself hold one. For a name "a) Z" the line reads
  // "1234 (a) Z) S ...", and the state found is S, not Z.
  const size_t nameEnd = line.rfind(')');  // the name in parentheses may hold anything
  return nameEnd == std::string::npos || line.compare(nameEnd, 3, ") Z") == 0;
}

NameHolder holderOf(pid_t pid) {
  NameHolder h;
  h.pid = pid;
  const std::string proc = "/proc/" + std::to_string(pid);
  h.ended = hasEnded(proc);
  if (h.ended) return h;
  struct stat st {};
  h.account = ::stat(proc.c_str(), &st) == 0 ? accountName(st.st_uid) : "?";
  std::error_code ec;
  // If the exe link cannot be read, for example for another account's process, verified stays
  // false and only the self-given comm name is kept, which may be empty.
  const paths::Path exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec) {
    h.program = exe.string();
    h.verified = true;
    h.suite = exe.parent_path() == paths::programFolder() && isSuiteName(exe.filename().string());
    return h;
  }
  // Any program may give itself any name: what it says is only shown.
  std::ifstream comm(proc + "/comm");
  std::getline(comm, h.program);
  return h;
}

bool hasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  // A first call with 0 gives the count. If the second call returns a different count, the group
  // is taken as missing.
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  if (n > 0 && ::getgroups(n, groups.data()) != n) return false;
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The first of the name's folder and files this process may not reach, with its status.
bool unreachable(const std::vector<paths::Path>& files, struct stat& blocking) {
  if (files.empty()) return false;
  const paths::Path folder = files.front().parent_path();
  // Search permission is checked with the effective ids, since those are what opening a file uses.
  // If the blocking entry cannot be stat'ed, false is returned.
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
    return ::stat(folder.c_str(), &blocking) == 0;
  for (const paths::Path& file : files)
    if (::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
      return ::stat(file.c_str(), &blocking) == 0;
  return false;
}

}  // namespace

std::vector<NameHolder> lockHolders(const std::vector<paths::Path>& files) {
  std::vector<FileId> ids;
  for (const paths::Path& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
      ids.push_back({::major(st.st_dev), ::minor(st.st_dev), st.st_ino});
  }
  std::vector<NameHolder> holders;
  // If none of the files exists, there is no lock to hold.
  if (ids.empty()) return holders;
  for (pid_t pid : lockingPids(ids)) holders.push_back(holderOf(pid));
  // A lock its ended taker left is still held only when /proc/locks still lists it after the end
  // was seen; otherwise it went with the last descriptor just now.
  if (std::any_of(holders.begin(), holders.end(), [](const NameHolder& h) { return h.ended; })) {
    // A second read of /proc/locks separates a lock that a child inherited from one that was
    // released when its taker ended.
    const std::vector<pid_t> still = lockingPids(ids);
    std::erase_if(holders, [&](const NameHolder& h) {
      return h.ended && std::find(still.begin(), still.end(), h.pid) == still.end();
    });
  }
  return holders;
}

std::vector<NameHolder> namedObjectHolders(std::string_view name) {
  return lockHolders(namedObjectFiles(name));
}

std::vector<NameHolder> namedObjectOwners(std::string_view name) {
  const std::vector<paths::Path> files = namedObjectFiles(name);
  if (files.empty()) return {};
  // Only the ownership file is searched, so handles that merely keep the object in existence are
  // not returned.
  return lockHolders({files.back()});  // the ".own" file
}

NameRefusal whyRefused(std::string_view name) {
  struct stat blocking {};
  if (unreachable(namedObjectFiles(name), blocking)) {
    // Only the group may enter: a member whose process lacks the group must log in again.
    if ((blocking.st_mode & 050) == 0 || hasGroup(blocking.st_gid)) return NameRefusal::Unusable;
    return accountInGroup(::getuid(), blocking.st_gid) ? NameRefusal::GroupNotActive
                                                       : NameRefusal::NotMember;
  }
  // A reachable name is counted as held only while some process is listed on its files.
  return namedObjectHolders(name).empty() ? NameRefusal::Unusable : NameRefusal::Held;
}

namespace {

std::string groupOnly(const std::string& what, bool listed) {
  const std::string account = accountName(::getuid());
  const std::string members = what + " only by members of the group " + shared::kSuiteGroup + "; the account " + account;
  if (listed) return members + " became one after this session began: log out and log in again";
  return members + " is none. An administrator makes it one with \"sudo usermod --append --groups " +
         shared::kSuiteGroup + " " + account + "\"; it takes effect from the next login";
}

}  // namespace

std::string describeGroupRefusal(const paths::Path& file, const std::string& what) {
  struct stat st {};
  // Empty text means the refusal is not the group's: the file is missing, has no group read bit,
  // or the process already has its group.
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 040) == 0 || hasGroup(st.st_gid)) return {};
  return groupOnly(what, accountInGroup(::getuid(), st.st_gid));
}

std::string describeRefusal(std::string_view name) {
  const std::string shown(name);
  switch (whyRefused(name)) {
    case NameRefusal::NotMember:
      return groupOnly(shown + " may be taken", false);
    case NameRefusal::GroupNotActive:
      return groupOnly(shown + " may be taken", true);
    case NameRefusal::Unusable:
      return shown + " is held by no process, but its lock files cannot be used; " +
             shared::kRepairHint;
    case NameRefusal::Held:
      break;
  }
  const std::string holders = describeHolders(name);
  // The holders found by whyRefused may have ended by the time they are listed again here.
  return shown + " is held by " +
         (holders.empty() ? std::string("a process that has just ended; try again") : holders);
}

std::string describeHolders(const std::vector<NameHolder>& holders) {
  std::string text;
  for (const NameHolder& h : holders) {
    if (!text.empty()) text += "; and by ";
    const std::string pid = std::to_string(h.pid);
    // A lock still listed after its taker ended is held by a process that inherited the
    // descriptor.
    if (h.ended)
      text += "a process that inherited the lock from process " + pid + ", which has ended";
    else if (!h.verified)
      text += "process " + pid + " of the account " + h.account + ", a program named " + h.program +
              ", not verified";
    else
      text += "process " + pid + " (" + h.program + ") of the account " + h.account +
              (h.suite ? ", one of the suite's programs" : ", which is not one of the suite's programs");
  }
  return text;
}

std::string describeHolders(std::string_view name) { return describeHolders(namedObjectHolders(name)); }

void sayWhyStartEnds(std::string_view program, std::string_view name) {
  const std::string why = describeRefusal(name);
  // The reason goes both to the terminal and to syslog, so a start without a terminal still leaves
  // it on record.
  std::fprintf(stderr, "%.*s: %s; it ends\n", static_cast<int>(program.size()), program.data(),
               why.c_str());
  ::syslog(LOG_NOTICE, "%s; it ends", why.c_str());
}

}  // namespace lp
