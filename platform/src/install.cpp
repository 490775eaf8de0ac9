#include "platform/install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

namespace lp::install {

namespace {

constexpr char kGroup[] = "lumaport";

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
  mode_t mode;
  bool shared;  // given to the suite's group
};

// Moves an entry that stands where the install's folder belongs (a member's own folder put in
// place of ours, a link, a file) out of the way, under a name that tells when; its content stays
// as it is, for its owner or an administrator to look at.
bool setAside(const Path& path) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, ".set-aside-%Y%m%dT%H%M%SZ", &utc);
  for (int n = 0; n < 100; ++n) {
    Path aside = path;
    aside += stamp + (n ? "-" + std::to_string(n) : std::string());
    if (files::renameNoReplace(path, aside)) {
      std::fprintf(stderr, "lumaport-install: %s was not the install's; moved to %s\n",
                   path.c_str(), aside.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  complain("cannot move the planted " + path.string() + " aside", errno);
  return false;
}

// Makes one folder and sets its mode (and, as root, its owner); false when it is missing
// or is not a real folder in the end. Where the install decides the owner (as root, or on a
// relocated install), a folder of another owner or anything but a folder is set aside and made
// anew, never adopted with what a member put inside.
bool prepareFolder(const Folder& f, bool asRoot, bool ownerDecided, gid_t gid) {
  if (!paths::ensureFolder(f.path.parent_path(), 0755)) {
    complain("cannot create " + f.path.parent_path().string(), errno);
    return false;
  }
  struct stat st {};
  if (ownerDecided && lstat(f.path.c_str(), &st) == 0 &&
      (!S_ISDIR(st.st_mode) || st.st_uid != shared::installOwner()) && !setAside(f.path))
    return false;
  if (mkdir(f.path.c_str(), 0700) != 0 && errno != EEXIST) {
    complain("cannot create " + f.path.string(), errno);
    return false;
  }
  if (lstat(f.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    complain(f.path.string() + " is not a folder", ENOTDIR);
    return false;
  }
  if (asRoot && chown(f.path.c_str(), 0, f.shared ? gid : 0) != 0) {
    complain("cannot give " + f.path.string() + " to root", errno);
    return false;
  }
  // chmod after chown: changing the owner clears the set-group-id bit.
  if (chmod(f.path.c_str(), f.mode) != 0 && (asRoot || st.st_uid == geteuid())) {
    complain("cannot set the mode of " + f.path.string(), errno);
    return false;
  }
  return true;
}

// Makes one lock file of a fixed name. As root, anything under the name that is not root's
// plain file of one link (planted by a user to squat the name) is replaced by root's own,
// mode 0644: every user may hold a flock on it, nobody else may replace it.
bool prepareLockFile(const Path& file, bool asRoot) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    const bool plain = S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (!asRoot) return true;  // a user's trial run takes what is there
    if (plain && st.st_uid == 0) {
      Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      return fd.valid() && ::fchmod(fd.get(), 0644) == 0;
    }
    // A folder keeps whatever its owner put inside, for an administrator to look at.
    if (S_ISDIR(st.st_mode)) {
      if (!setAside(file)) return false;
    } else if (::unlink(file.c_str()) != 0) {
      complain("cannot remove the planted lock file " + file.string(), errno);
      return false;
    }
  }
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid() || ::fchmod(fd.get(), 0644) != 0) {
    complain("cannot create the lock file " + file.string(), errno);
    return false;
  }
  return true;
}

bool prepareLockFiles(bool asRoot) {
  bool ok = true;
  for (const shared::SharedName& entry : shared::kSharedNames)
    if (entry.kind == shared::Kind::Lock)
      for (const Path& file : namedObjectFiles(entry.name)) ok = prepareLockFile(file, asRoot) && ok;
  return ok;
}

}  // namespace

bool prepareMachineFolders() {
  const bool relocated = !paths::relocationRoot().empty();
  const bool root = geteuid() == 0;
  // Group and ownership belong to the real system places only.
  const bool asRoot = root && !relocated;
  gid_t gid = 0;
  if (asRoot) {
    gid = ensureGroup();
    if (gid == static_cast<gid_t>(-1)) return false;
    addSudoUser(gid);
  }
  // The shared folders of the table, parents first; those of the suite's group are set-group-id.
  std::vector<Folder> folders;
  for (const shared::SharedName& entry : shared::kSharedNames)
    if (entry.kind == shared::Kind::Folder)
      folders.push_back({shared::pathOf(entry), entry.mode, (entry.mode & S_ISGID) != 0});
  // Sockets of system services; it lies on a file system emptied at boot, so the service units
  // make it again (RuntimeDirectory). And the machine store's folder. Both root's alone.
  folders.push_back({paths::machineRuntime(), 0755, false});
  folders.push_back({paths::machineStoreFile().parent_path(), 0755, false});
  bool ok = true;
  for (const Folder& f : folders) ok = prepareFolder(f, asRoot, asRoot || relocated, gid) && ok;
  if (!ok) {
    if (!root && !relocated)
      std::fprintf(stderr, "lumaport-install: run it once as root (sudo) to make these folders\n");
    return false;
  }
  if ((root || relocated) && !prepareLockFiles(root)) return false;
  // The machine store and its HKEY_CLASSES_ROOT key, owned by whoever may write it.
  if (root || relocated) {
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

}  // namespace lp::install
