#include "platform/install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_names.h"
#include "path_hook.h"

namespace lp::install {

namespace {

constexpr const char* kGroup = shared::kSuiteGroup;

using paths::Path;

// Says each trouble once: several folders share one parent that cannot be made.
void complain(const std::string& what, int error) {
  static std::set<std::string> said;
  std::string line = what + ": " + std::strerror(error);
  if (said.insert(line).second) std::fprintf(stderr, "lumaport-install: %s\n", line.c_str());
}

// Runs a system tool and waits for it; true when it exits with 0. The tools live in sbin,
// which a root shell reached by su may not have on its PATH.
bool runTool(const std::string& tool, const std::vector<std::string>& args) {
  const std::string fixed = "/usr/sbin/" + tool;
  std::unique_ptr<ChildProcess> child =
      systemProcessRunner().start(access(fixed.c_str(), X_OK) == 0 ? fixed : tool, args);
  int code = -1;
  return child && child->wait(ChildProcess::kInfinite, &code) && code == 0;
}

// The group of the suite, created when missing; -1 when it cannot be had.
gid_t ensureGroup() {
  gid_t gid = 0;
  const Lookup known = groupIdOf(kGroup, gid);
  if (known == Lookup::Found) return gid;
  if (known == Lookup::Unreadable || !runTool("groupadd", {"--system", kGroup})) {
    std::fprintf(stderr, "lumaport-install: cannot create the group %s\n", kGroup);
    return static_cast<gid_t>(-1);
  }
  return groupIdOf(kGroup, gid) == Lookup::Found ? gid : static_cast<gid_t>(-1);
}

// The account that ran sudo joins the group, so its programs share the machine folders.
void addSudoUser(gid_t gid) {
  const char* user = std::getenv("SUDO_USER");
  if (!user || !*user || std::strcmp(user, "root") == 0) return;
  const passwd* pw = getpwnam(user);
  if (!pw || accountInGroup(pw->pw_uid, gid)) return;
  if (runTool("usermod", {"--append", "--groups", kGroup, user}))
    std::fprintf(stderr, "lumaport-install: added %s to the group %s (from the next login)\n",
                 user, kGroup);
  else
    std::fprintf(stderr, "lumaport-install: cannot add %s to the group %s\n", user, kGroup);
}

struct Folder {
  Path path;
  unsigned mode;
  bool grouped;  // given to the suite's group
  bool locks;    // a lock folder: its lock files follow it
  bool place;    // a place itself, whose parent is root's own
};

// Who the install acts as and whom it gives what it makes.
struct Acting {
  bool root = false;          // may give owner and group
  bool ownerDecided = false;  // as root, or relocated: an entry not the owner's is not adopted
  Repair repair = Repair::SetAside;
  uid_t owner = 0;            // installOwner()
  gid_t group = static_cast<gid_t>(-1);  // the suite's group, as root
};

// The mode an entry gets. Where no group is given (a relocated install run by its owner) the
// group's lock folder and files lose the group's bits too: only the owner may open them.
unsigned modeFor(unsigned mode, bool groupLock, const Acting& a) {
  return groupLock && !a.root ? mode & ~070u : mode;
}

// A name under which to set an entry aside: when it happened, and a random part no member can
// foresee, so no name taken beforehand keeps the install from moving a plant out of the way.
std::string setAsideName(const std::string& name) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, ".set-aside-%Y%m%dT%H%M%SZ-", &utc);
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string aside = name + stamp;
  for (const unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    aside += hex;
  }
  return aside;
}

PathHook setAsideHook;

// What an entry is, for a message: "a link of bob".
std::string describe(const struct stat& st) {
  const char* kind = S_ISLNK(st.st_mode)   ? "a link"
                     : S_ISDIR(st.st_mode) ? "a folder"
                     : S_ISREG(st.st_mode) ? "a file"
                                           : "an entry";
  return std::string(kind) + " of " + accountName(st.st_uid);
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Aside {
  Moved,    // the entry checked is set aside
  PutBack,  // the name held another entry by the time of the rename: it stands again where it was
  Failed,   // said why
};

// Moves the entry checked that stands where the install's belongs (a member's own folder put in
// place of ours, a link, a file) out of the way, relative to the folder that holds it, under a
// name that tells when; its content stays as it is, for its owner or an administrator to look
// at. A member may exchange the name between the check and the rename (the real folder swapped
// back in): what was moved is compared with what was checked, and anything else goes back under
// its name, so only the entry checked is ever set aside.
Aside setAside(int dir, const std::string& name, const Path& shown, const struct stat& checked) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string aside = setAsideName(name);
    if (aside.empty()) break;
    const Path shownAside = shown.parent_path() / aside;
    setAsideHook(shown);
    if (files::renameNoReplace(dir, name.c_str(), dir, aside.c_str())) {
      struct stat moved {};
      if (::fstatat(dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(moved, checked)) {
        std::fprintf(stderr, "lumaport-install: %s was not the install's; moved %s to %s\n", shown.c_str(),
                     describe(moved).c_str(), shownAside.c_str());
        return Aside::Moved;
      }
      if (files::renameNoReplace(dir, aside.c_str(), dir, name.c_str())) return Aside::PutBack;
      complain("cannot put " + shownAside.string() + " back at " + shown.string() +
                   ", where it stood before the install moved it",
               errno);
      return Aside::Failed;
    }
    if (errno != EEXIST) break;  // a taken name is only tried again with another random part
  }
  complain("cannot move the planted " + shown.string() + " aside", errno);
  return Aside::Failed;
}

// Whether the entry must be replaced, and may be: false with a message when not.
bool mayReplace(const Path& shown, const Acting& a) {
  if (!a.ownerDecided) {
    complain(shown.string() + " is not a folder", ENOTDIR);
    return false;
  }
  if (a.repair == Repair::Refuse) {
    shared::reportRefusal("the shared folder " + shown.string() + " is not the install's; " +
                          shared::kRepairHint);
    return false;
  }
  return true;
}

// Gives a folder of ours its owner and mode through its descriptor, changing only what differs.
bool settle(int fd, const struct stat& st, const Folder& f, const Acting& a) {
  const gid_t group = f.grouped ? a.group : static_cast<gid_t>(a.owner == 0 ? 0 : -1);
  const bool ownerRight =
      !a.root || (st.st_uid == a.owner && (group == static_cast<gid_t>(-1) || st.st_gid == group));
  if (!ownerRight && ::fchown(fd, a.owner, group) != 0) {
    complain("cannot give " + f.path.string() + " its owner", errno);
    return false;
  }
  // fchmod after fchown: changing the owner clears the set-group-id bit.
  const unsigned mode = modeFor(f.mode, f.locks && f.grouped, a);
  if ((!ownerRight || (st.st_mode & 07777) != mode) && ::fchmod(fd, mode) != 0) {
    complain("cannot set the mode of " + f.path.string(), errno);
    return false;
  }
  return true;
}

// Opens (making it when missing) one folder below dir, a descriptor the install opened itself,
// without following a link, and sets it up through its own descriptor. Where the install decides
// the owner, anything at the name but a folder of the owner (or one root made) is set aside and
// the folder made anew, never adopted; a user's start refuses instead.
Fd prepareFolder(int dir, const Folder& f, const Acting& a) {
  const std::string name = f.path.filename().string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd = shared::openStep(dir, name, 0700);
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) != 0) fd.reset();
    if (fd.valid()) {
      const bool ours = st.st_uid == a.owner || st.st_uid == ::geteuid();
      if (ours) return settle(fd.get(), st, f, a) ? std::move(fd) : Fd();
      if (!a.ownerDecided) return fd;  // the system's folder, as root made it
    } else if (errno != ELOOP && errno != ENOTDIR) {
      complain("cannot create " + f.path.string(), errno);
      return {};
    } else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;  // changed since the open: looked at again
    }
    if (!mayReplace(f.path, a)) return {};
    if (setAside(dir, name, f.path, st) == Aside::Failed) return {};
  }
  complain(f.path.string() + " keeps being replaced", EAGAIN);
  return {};
}

// Makes one lock file of a fixed name relative to its folder's descriptor. Anything under the
// name that is not the install's plain file of one link with its owner and mode (planted by a
// user, or an older install's file every account could open) is replaced by a new file renamed
// over it, so a hold taken through the old one counts no more.
bool prepareLockFile(int dir, const Path& file, unsigned mode, bool grouped, const Acting& a) {
  const std::string name = file.filename().string();
  const unsigned wanted = modeFor(mode, grouped, a);
  const gid_t group = a.root ? (grouped ? a.group : 0) : static_cast<gid_t>(-1);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == (a.root ? a.owner : ::geteuid()) &&
        (group == static_cast<gid_t>(-1) || st.st_gid == group) && (st.st_mode & 07777) == wanted)
      return true;
    // A folder keeps whatever its owner put inside, for an administrator to look at.
    if (S_ISDIR(st.st_mode)) {
      const Aside aside = setAside(dir, name, file, st);
      if (aside == Aside::PutBack) complain(file.string() + " keeps being replaced", EAGAIN);
      if (aside != Aside::Moved) return false;
    }
  }
  const std::string temporary = "." + name + ".new-" + std::to_string(::getpid());
  ::unlinkat(dir, temporary.c_str(), 0);
  Fd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool made = fd.valid() && (!a.root || ::fchown(fd.get(), a.owner, group) == 0) &&
                    ::fchmod(fd.get(), wanted) == 0 && ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
  if (!made) {
    complain("cannot create the lock file " + file.string(), errno);
    ::unlinkat(dir, temporary.c_str(), 0);
  }
  return made;
}

bool prepareLockFiles(const std::map<Path, Fd>& opened, const Acting& a) {
  bool ok = true;
  for (const shared::SharedName& entry : shared::kSharedNames) {
    if (entry.kind != shared::Kind::Lock) continue;
    const std::vector<Path> files = namedObjectFiles(entry.name);
    const auto folder = files.empty() ? opened.end() : opened.find(files.front().parent_path());
    if (folder == opened.end()) return false;
    for (const Path& file : files)
      ok = prepareLockFile(folder->second.get(), file, entry.mode, (entry.mode & 070) != 0, a) && ok;
  }
  return ok;
}

// The descriptor of a folder's parent: the one the walk opened and checked. Only a place's own
// parent (/var/lib/lumaport, /run: root's, which no member may write) is made and opened by
// path; a folder whose parent could not be prepared is not reached at all.
int parentOf(const Folder& folder, std::map<Path, Fd>& opened) {
  const Path parent = folder.path.parent_path();
  auto it = opened.find(parent);
  if (it != opened.end()) return it->second.get();
  if (!folder.place) return -1;  // its parent failed, and said why
  if (!paths::ensureFolder(parent, 0755)) {
    complain("cannot create " + parent.string(), errno);
    return -1;
  }
  Fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    complain("cannot open " + parent.string(), errno);
    return -1;
  }
  return opened.emplace(parent, std::move(fd)).first->second.get();
}

// Every folder of the table as the gate opens it for the programs, each refusal said with what
// follows it; the root-only lock folder only where the caller may enter it.
bool checkAsTheGateSees(const std::vector<Folder>& folders, size_t tableFolders, bool rootLocks,
                        const char* after) {
  bool ok = true;
  for (size_t i = 0; i < tableFolders; ++i) {
    if (!rootLocks && folders[i].path == shared::placeFolder(shared::Place::RootLocks)) continue;
    std::string why;
    if (!shared::openFolder(folders[i].path, false, &why).valid()) {
      std::fprintf(stderr, "lumaport-install: %s%s\n", why.c_str(), after);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool prepareMachineFolders(Repair repair) {
  const bool relocated = !paths::relocationRoot().empty();
  Acting a;
  a.root = geteuid() == 0;
  a.ownerDecided = a.root || relocated;
  a.repair = repair;
  a.owner = shared::installOwner();
  // A relocated install run as root gives the group as the real one does, so it shows the real
  // modes.
  if (a.root) {
    a.group = ensureGroup();
    if (a.group == static_cast<gid_t>(-1)) return false;
    addSudoUser(a.group);
  }
  // The shared folders of the table, parents first; those with group bits go to the group.
  std::vector<Folder> folders;
  for (const shared::SharedName& entry : shared::kSharedNames)
    if (entry.kind == shared::Kind::Folder)
      folders.push_back({shared::pathOf(entry), entry.mode, (entry.mode & 070) != 0,
                         entry.place == shared::Place::Locks || entry.place == shared::Place::RootLocks,
                         entry.name.empty()});
  const size_t tableFolders = folders.size();
  // A member's start on a relocated install: the folders are its owner's to make and repair, so
  // it only checks them, and is quiet while they are right.
  if (relocated && !a.root && ::geteuid() != a.owner)
    return checkAsTheGateSees(folders, tableFolders, false, "");
  // Sockets of system services; it lies on a file system emptied at boot, so the service units
  // make it again (RuntimeDirectory). And the machine store's folder. Both root's alone.
  folders.push_back({paths::machineRuntime(), 0755, false, false, true});
  folders.push_back({paths::machineStoreFile().parent_path(), 0755, false, false, true});
  std::map<Path, Fd> opened;
  bool ok = true;
  for (const Folder& f : folders) {
    const int parent = parentOf(f, opened);
    Fd fd = parent < 0 ? Fd() : prepareFolder(parent, f, a);
    if (fd.valid())
      opened.emplace(f.path, std::move(fd));
    else
      ok = false;
  }
  if (!ok) {
    if (!a.root && !relocated)
      std::fprintf(stderr, "lumaport-install: run it once as root (sudo) to make these folders\n");
    return false;
  }
  if (a.ownerDecided && !prepareLockFiles(opened, a)) return false;
  // After the walk: one that a member replaced meanwhile makes the install fail, saying which.
  if (a.ownerDecided && !checkAsTheGateSees(folders, tableFolders, true, "; it changed while the install ran"))
    return false;
  // The machine store and its HKEY_CLASSES_ROOT key, owned by whoever may write it.
  if (a.ownerDecided) {
    reg::Status status = reg::Status::Failed;
    reg::Key::create(reg::Hive::ClassesRoot, "", nullptr, &status);
    if (status != reg::Status::Ok) {
      std::fprintf(stderr, "lumaport-install: cannot create the machine store %s\n",
                   paths::machineStoreFile().c_str());
      return false;
    }
  }
  return true;
}

void testing::beforeSetAside(std::function<void(const Path&)> hook) { setAsideHook.set(std::move(hook)); }

}  // namespace lp::install
