/*
 * Opens folders and files in shared machine places without following links: from a place folder's
 * parent it descends with openat one component at a time, and checks each folder listed in
 * kSharedNames for owner and mode. Paths outside every known place are opened plainly. A
 * CheckedFolder keeps the descriptor of such a folder, and its file operations work relative to
 * that descriptor. Before a file is used, its type, link count, owner, mode and size are checked
 * against its SharedName. Each refusal leaves a text and errno, and reportRefusal/reportFailure
 * say each distinct text once on stderr and in the system log.
 */
#include "platform/shared_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "path_hook.h"

namespace lp::shared {

namespace {

// openFolder tries these in this order and takes the first place that contains the path.
// FeedFolder is left out, so openFolder uses it to mean that no place matched.
constexpr Place kFolderPlaces[] = {Place::CommonVideos, Place::CommonAppData,
                                   Place::CommonDocuments, Place::Locks, Place::RootLocks};

// A relative path of "" matches an entry with an empty name, which stands for the place folder
// itself.
const SharedName* findFolder(Place place, std::string_view relative) {
  for (const SharedName& n : kSharedNames)
    if (n.kind == Kind::Folder && n.place == place && n.name == relative) return &n;
  return nullptr;
}

// The components of path below base, or false when path does not lie there.
bool relativeParts(const Path& path, const Path& base, std::vector<std::string>& parts) {
  // Compares after lexical normalization. For path "/var/lock/lp/x" and base "/var/lock", the
  // parts are {"lp", "x"}. Any ".." that survives normalization would climb above base, so the
  // path is rejected.
  const Path p = path.lexically_normal(), b = base.lexically_normal();
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (bi->empty()) break;  // the empty name after a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  parts.clear();
  for (; pi != p.end(); ++pi)
    if (!pi->empty() && *pi != ".") parts.push_back(pi->string());
  for (const std::string& part : parts)
    if (part == "..") return false;
  return true;
}

// Four octal digits, so 0755 gives "0755" and 01777 gives "1777".
std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Called with the folder's path after each successful openFolder. Tests set it through
// testing::onFolderChecked.
PathHook folderChecked;

// Sets errno last, after the text is built, so the caller sees the error that was passed in.
Fd refuse(std::string* why, int error, const std::string& text) {
  if (why) *why = text;
  errno = error;
  return {};
}

// True when the folder is what the install made of entry: a folder of installOwner() with no
// more than the entry's mode, sticky where the entry is.
bool folderAsMade(const struct stat& st, const SharedName& entry, const Path& path,
                  std::string* why) {
  // If the entry's mode is 01775 and the folder's is 0777, the extra 0002 is refused. If the
  // folder's is 0755, no bit is extra, but the sticky bit the entry needs is missing, so it is
  // refused too.
  const mode_t mode = st.st_mode & 07777;
  const uid_t owner = installOwner();
  std::string wrong;
  if (st.st_uid != owner)
    wrong = "belongs to " + accountName(st.st_uid) + ", not " + accountName(owner);
  else if ((mode & ~entry.mode) != 0 || ((entry.mode & S_ISVTX) && !(mode & S_ISVTX)))
    wrong = "has mode " + modeText(mode) + ", not " + modeText(entry.mode);
  if (wrong.empty()) return true;
  if (why) *why = "the shared folder " + path.string() + " " + wrong + "; " + kRepairHint;
  return false;
}

}  // namespace

// O_NOFOLLOW makes a link fail with ELOOP. A missing folder is made only when makeMode is nonzero.
// A folder made at the same moment by someone else (EEXIST) is opened instead. It is created with
// 0700 and given makeMode only if it belongs to the effective user.
Fd openStep(int dir, const std::string& name, unsigned makeMode) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::openat(dir, name.c_str(), flags));
  if (fd.valid() || errno != ENOENT || makeMode == 0) return fd;
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
  fd.reset(::openat(dir, name.c_str(), flags));
  // mkdir's mode is cut by the umask; a folder made just now by someone else keeps its own.
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd.get(), makeMode);
  return fd;
}

// Within each entry, the full name is compared first. A non-folder entry also matches on the part
// after its last slash, so "x.db" finds "state/x.db". The first match in table order wins, and
// entries with empty names are skipped.
const SharedName* find(std::string_view name) {
  for (const SharedName& n : kSharedNames) {
    if (n.name.empty()) continue;
    if (n.name == name) return &n;
    const size_t slash = n.name.rfind('/');
    if (n.kind != Kind::Folder && slash != std::string_view::npos && n.name.substr(slash + 1) == name)
      return &n;
  }
  return nullptr;
}

// A name missing from the table stops the process instead of returning.
const SharedName& entry(std::string_view name) {
  const SharedName* found = find(name);
  if (!found) {
    std::fprintf(stderr, "lumaport: %.*s is missing from the shared-names table\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *found;
}

// FeedFolder gives an empty path, as does any value not listed.
Path placeFolder(Place place) {
  switch (place) {
    case Place::CommonVideos: return paths::commonVideos();
    case Place::CommonAppData: return paths::commonAppData();
    case Place::CommonDocuments: return paths::commonDocuments();
    case Place::Locks: return paths::machineLocks();
    case Place::RootLocks: return paths::machineRootLocks();
    case Place::FeedFolder: break;
  }
  return {};
}

Path pathOf(const SharedName& name) {
  const Path folder = placeFolder(name.place);
  // Locks have no path, nor does a place without a folder. An empty name stands for the place
  // folder itself.
  if (folder.empty() || name.kind == Kind::Lock) return {};
  return name.name.empty() ? folder : folder / name.name;
}

Path pathOf(std::string_view name) { return pathOf(entry(name)); }

// Without a relocation root the owner is root (0). If the root can't be stat'ed, the owner is the
// effective user.
uid_t installOwner() {
  const Path root = paths::relocationRoot();
  if (root.empty()) return 0;
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0 ? st.st_uid : ::geteuid();
}

// Walks from the place folder's parent. For "<Locks>/lp/a" the steps are the place folder
// (relative ""), then "lp" ("lp"), then "a" ("lp/a"). Only steps that match a listed folder may be
// created and are checked. Each new descriptor replaces the one before, so at most two are open at
// a time.
Fd openFolder(const Path& folder, bool makeListed, std::string* why) {
  std::vector<std::string> parts;
  Place place = Place::FeedFolder;
  for (Place p : kFolderPlaces)
    if (relativeParts(folder, placeFolder(p), parts)) {
      place = p;
      break;
    }
  if (place == Place::FeedFolder) {
    // A path outside the places is opened as given, links included; an empty path opens the
    // current folder.
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && why) *why = folder.string() + ": " + std::strerror(errno);
    if (fd.valid()) folderChecked(folder);
    return fd;
  }
  const Path base = placeFolder(place);
  // makeListed also makes sure the place folder's parent exists, with mode 0755.
  if (makeListed && !paths::ensureFolder(base.parent_path(), 0755))
    return refuse(why, errno, "cannot create " + base.parent_path().string());
  Fd dir(::open(base.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return refuse(why, errno, base.parent_path().string() + ": " + std::strerror(errno));
  std::string relative;
  Path reached = base;
  for (size_t i = 0; i <= parts.size(); ++i) {
    const std::string name = i == 0 ? base.filename().string() : parts[i - 1];
    if (i > 0) {
      relative += relative.empty() ? name : "/" + name;
      reached /= name;
    }
    const SharedName* listed = findFolder(place, relative);
    Fd next(openStep(dir.get(), name, listed && makeListed ? listed->mode : 0));
    if (!next.valid()) {
      const int error = errno;
      // ELOOP comes from O_NOFOLLOW on a link, and ENOTDIR from something that is no folder.
      if (error == ELOOP || error == ENOTDIR)
        return refuse(why, error, "the shared folder " + reached.string() +
                                      " is a link or no folder; " + kRepairHint);
      return refuse(why, error, reached.string() + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return refuse(why, errno, reached.string() + ": " + std::strerror(errno));
    if (listed && !folderAsMade(st, *listed, reached, why)) {
      errno = EACCES;
      return {};
    }
    dir = std::move(next);
  }
  folderChecked(folder);
  return dir;
}

bool prepareFolder(const Path& folder) {
  std::string why;
  if (openFolder(folder, true, &why).valid()) return true;
  reportRefusal(why);
  return false;
}

Fd openFile(const Path& file, const SharedName& name, int access, std::string* why, bool create) {
  // The folder is created only when create is set.
  const CheckedFolder folder = CheckedFolder::open(file.parent_path(), create, why);
  if (!folder.valid()) return {};
  return folder.openFile(file.filename().string(), name, access, why, create);
}

CheckedFolder CheckedFolder::open(const Path& folder, bool makeListed, std::string* why) {
  CheckedFolder checked;
  checked.fd_ = openFolder(folder, makeListed, why);
  checked.path_ = folder;
  return checked;
}

Fd CheckedFolder::openFile(const std::string& base, const SharedName& name, int access, std::string* why,
                           bool create) const {
  const Path file = path_ / base;
  const Fd& folder = fd_;
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd fd(::openat(folder.get(), base.c_str(), flags));
  // At most three tries. Each try creates exclusively with the entry's mode and then sets the mode
  // again, because the umask may have cut it. If another process made the file first (EEXIST), the
  // file is reopened. If it is removed again before the reopen, the next try creates it anew.
  for (int attempt = 0; !fd.valid() && errno == ENOENT && create && attempt < 3; ++attempt) {
    fd.reset(::openat(folder.get(), base.c_str(), flags | O_CREAT | O_EXCL, name.mode));
    if (fd.valid() && ::fchmod(fd.get(), name.mode) != 0) return {};
    if (!fd.valid() && errno == EEXIST) fd.reset(::openat(folder.get(), base.c_str(), flags));
  }
  const std::string removal = "; the suite did not write it, and removing it repairs this";
  if (!fd.valid()) {
    const int error = errno;
    // A missing file gives an empty text, which sayOnce ignores, so a missing file is never
    // reported.
    if (error == ENOENT) return refuse(why, error, {});
    if (error == ELOOP) return refuse(why, error, file.string() + " is a link" + removal);
    // A FIFO without a reader, a folder: nothing the suite writes.
    if (error == ENXIO || error == EISDIR || error == ENODEV)
      return refuse(why, EINVAL, file.string() + " is not a regular file" + removal);
    if (error == EACCES || error == EPERM) {
      struct stat st {};
      const std::string owner =
          ::fstatat(folder.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? accountName(st.st_uid) : "?";
      return refuse(why, error, file.string() + " cannot be opened (owner " + owner + ")" + removal);
    }
    return refuse(why, error, file.string() + ": " + std::strerror(error));
  }
  struct stat st {};
  struct stat folderSt {};
  if (::fstat(fd.get(), &st) != 0 || ::fstat(folder.get(), &folderSt) != 0)
    return refuse(why, errno, file.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return refuse(why, EINVAL, file.string() + " is not a regular file" + removal);
  // A file that also has another name could be changed through a path that these checks never saw.
  if (st.st_nlink != 1)
    return refuse(why, EMLINK, file.string() + " has another name (a hard link)" + removal);
  // Made in the group's folder (it takes the folder's group), or by a listed member.
  if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_gid != folderSt.st_gid &&
      !accountInGroup(st.st_uid, folderSt.st_gid))
    return refuse(why, EACCES, file.string() + " belongs to " + accountName(st.st_uid) +
                                   ", who is no member of the folder's group" + removal);
  if (st.st_mode & S_IWOTH)
    return refuse(why, EACCES, file.string() + " is writable by every account" + removal);
  // The file's current size is checked against maxBytes. For example, 4096 bytes against a bound
  // of 1024 is refused with EFBIG.
  if (static_cast<uint64_t>(st.st_size) > name.maxBytes)
    return refuse(why, EFBIG, file.string() + " holds " + std::to_string(st.st_size) +
                                  " bytes, more than the " + std::to_string(name.maxBytes) +
                                  " it may" + removal);
  return fd;
}

// Reads with pread from offset 0, whatever the descriptor's position. EINTR is retried. A file
// that grows past limit while being read fails with EFBIG: with limit 100 and 150 bytes present,
// the first read already exceeds it.
bool readBounded(int fd, std::string& bytes, uint64_t limit) {
  bytes.clear();
  // One buffer of the file's size: growing by doubling would copy it and hold twice as much.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit)));
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (bytes.size() + static_cast<uint64_t>(n) > limit) {
      errno = EFBIG;  // grew past the limit while being read
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

CheckedFolder openCheckedFolder(const Path& folder, bool makeListed) {
  std::string why;
  CheckedFolder checked = CheckedFolder::open(folder, makeListed, &why);
  // A missing folder is not reported; errno stays ENOENT for the caller.
  if (!checked.valid() && errno != ENOENT) reportRefusal(why);  // keeps errno
  return checked;
}

CheckedFolder openFolderOf(const Path& file, bool makeListed) {
  return openCheckedFolder(file.parent_path(), makeListed);
}

bool readFile(const Path& file, const SharedName& name, std::string& bytes) {
  const CheckedFolder folder = openFolderOf(file);
  return folder.valid() && folder.readFile(file.filename().string(), name, bytes);
}

// The file's own checks come first, and reading is bounded by the same maxBytes. An allocation
// failure while reserving or appending becomes ENOMEM. errno is restored after reporting, so the
// caller sees the error that caused the failure.
bool CheckedFolder::readFile(const std::string& base, const SharedName& name, std::string& bytes) const {
  std::string why;
  Fd fd(openFile(base, name, O_RDONLY, &why));
  if (!fd.valid()) {
    const int error = errno;
    if (error != ENOENT) reportRefusal(why);
    errno = error;
    return false;
  }
  try {
    if (readBounded(fd.get(), bytes, name.maxBytes)) return true;
  } catch (...) {
    errno = ENOMEM;
  }
  const int error = errno;
  reportRefusal((path_ / base).string() + ": " + std::strerror(error));
  errno = error;
  return false;
}

bool CheckedFolder::writeFile(const std::string& base, const SharedName& name, std::string_view bytes,
                              std::string* why) const {
  const std::string file = (path_ / base).string();
  // The size is checked before anything is written, so an oversized text leaves the old file in
  // place.
  if (bytes.size() > name.maxBytes) {
    if (why)
      *why = file + " was not written: " + std::to_string(bytes.size()) + " bytes, more than its bound of " +
             std::to_string(name.maxBytes);
    errno = EFBIG;
    return false;
  }
  if (files::writeAtomically(fd_.get(), base, bytes, name.mode)) return true;
  const int error = errno;
  if (why) {
    *why = file + " was not written: " + std::strerror(error);
    // Only a folder stops a rename onto the name: the suite never makes one there.
    if (error == EISDIR) *why += "; the suite did not put the folder there, and removing it repairs this";
  }
  errno = error;
  return false;
}

bool CheckedFolder::remove(const std::string& base) const {
  // A name that is already gone counts as removed.
  return ::unlinkat(fd_.get(), base.c_str(), 0) == 0 || errno == ENOENT;
}

bool CheckedFolder::renameNoReplace(const std::string& from, const std::string& to) const {
  return files::renameNoReplace(fd_.get(), from.c_str(), fd_.get(), to.c_str());
}

// True only when base, not followed if it is a link, is the very file open on fd, compared by
// device and inode.
bool CheckedFolder::names(const std::string& base, int fd) const {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(fd_.get(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

// Says text once (after prefix) on stderr and in the system log. Pollers meet the same refusal
// every few hundred milliseconds: each is said once. The record of what was said is bounded;
// once full it starts over, so a new text is never silent.
void sayOnce(const char* prefix, const std::string& text) {
  // Empty texts are never said. errno is saved around the output because fprintf and syslog may
  // change it. Once the record is cleared at 256 texts, earlier texts can be said again.
  if (text.empty()) return;
  static std::mutex m;
  static std::set<std::string> said;
  {
    std::lock_guard lock(m);
    if (said.size() >= 256) said.clear();
    if (!said.insert(text).second) return;
  }
  const int error = errno;
  std::fprintf(stderr, "lumaport: %s%s\n", prefix, text.c_str());
  ::syslog(LOG_WARNING, "%s%s", prefix, text.c_str());
  errno = error;
}

}  // namespace

// Prefixes "refused " to the text.
void reportRefusal(const std::string& why) { sayOnce("refused ", why); }

void reportFailure(const std::string& what) { sayOnce("", what); }

void testing::onFolderChecked(std::function<void(const Path&)> hook) { folderChecked.set(std::move(hook)); }

}  // namespace lp::shared
