#include "output_file.h"

#include "internal.h"

#include "platform/files.h"
#include "platform/shared_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>


namespace clipkit {

namespace {

constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kLook = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// An output is its group's to read (in the shared save folder, the suite's group) and nobody
// else's, whatever the umask; a file system without modes ignores the mode.
constexpr mode_t kOutputMode = 0640;

lp::Fd createOutput(int folder, const char* name) {
  lp::Fd fd(::openat(folder, name, kCreate, kOutputMode));
  if (fd.valid()) ::fchmod(fd.get(), kOutputMode);
  return fd;
}

FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

FileId idOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? idOf(st) : FileId{};
}

// True when the name (never followed) is the file id stands for.
bool holds(int folder, const char* name, const FileId& id) {
  struct stat st {};
  return id.valid() && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == id.dev && st.st_ino == id.ino;
}

bool unlinkIfHolds(int folder, const char* name, const FileId& id) {
  return holds(folder, name, id) && ::unlinkat(folder, name, 0) == 0;
}

// Any entry, a dangling link or a FIFO included, takes a name.
bool nameTaken(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Whether an owner shown in the folder may be ours: this account, or any on a file system that
// keeps no owners (FAT and exFAT through FUSE show the mount's on every entry, a card root mounted
// root's), where the folder's and the files' modes and owners mean nothing and only a name of our
// form and its state tell what a killed run of ours left. The file system is asked once, and only
// when another owner shows.
class Owners {
 public:
  explicit Owners(int folder) : folder_(folder) {}
  bool mayBeOurs(uid_t owner) {
    if (owner == ::geteuid()) return true;
    if (keeps_ < 0) keeps_ = lp::files::keepsModeAndOwnerIn(folder_) ? 1 : 0;
    return keeps_ == 0;
  }

 private:
  int folder_;
  int keeps_ = -1;  // unknown until asked
};

// An empty regular file that may be ours (of any owner without owners) with one name, locked by
// us: nobody writes it.
bool lockIfIdle(int fd, struct stat& st, Owners& owners) {
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
         owners.mayBeOurs(st.st_uid) && st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// "<four letters or digits><four digits>.MP4", the form of every name we reserve.
bool isReservationName(std::string_view name) {
  if (name.size() != 12 || name.substr(8) != ".MP4") return false;
  for (size_t i = 0; i < 8; ++i) {
    const unsigned char c = (unsigned char)name[i];
    if (i < 4 ? !(std::isupper(c) || std::isdigit(c)) : !std::isdigit(c)) return false;
  }
  return true;
}

std::string temporaryName(const std::string& output) {
  return temporaryOf(fs::path(output)).filename().string();
}

bool sameFile(const FileId& a, const FileId& b) { return a.dev == b.dev && a.ino == b.ino; }

// Name opened and locked when it holds a reservation a killed run left: empty, ours, one name
// and unlocked. Invalid otherwise.
lp::Fd lockAbandoned(int folder, const char* name, FileId& id, Owners& owners) {
  lp::Fd reservation(::openat(folder, name, kLook));
  struct stat st {};
  if (!reservation.valid() || !lockIfIdle(reservation.get(), st, owners)) return {};
  id = idOf(st);
  return reservation;
}

// An abandoned reservation under name with its data (a regular file of ours), the data first,
// so no new run takes the number while the old data is still there.
void removeIfAbandoned(int folder, const char* name, const char* data, Owners& owners) {
  FileId id;
  const lp::Fd held = lockAbandoned(folder, name, id, owners);
  if (!held.valid()) return;
  struct stat left {};
  if (::fstatat(folder, data, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode) &&
      owners.mayBeOurs(left.st_uid))
    ::unlinkat(folder, data, 0);
  unlinkIfHolds(folder, name, id);
}

void removeAbandoned(int folder) {
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    return;
  }
  Owners owners(folder);
  while (const dirent* e = ::readdir(list))
    if (isReservationName(e->d_name))
      removeIfAbandoned(folder, e->d_name, temporaryName(e->d_name).c_str(), owners);
  ::closedir(list);
}

// The data beside a final name: ".tmp" for its extension, or ".part" added to a ".tmp" name.
fs::path dataBeside(const fs::path& target) {
  fs::path data = temporaryOf(target);
  if (data == target) data += ".part";
  return data;
}

}  // namespace

lp::Fd openFolder(const fs::path& folder, std::string* refusal) {
  std::string why;
  lp::Fd fd = lp::shared::openFolder(folder.empty() ? fs::path(".") : folder, false, &why);
  if (!fd.valid() && errno != ENOENT) {
    const int error = errno;
    lp::shared::reportRefusal(why);
    if (refusal) *refusal = why;
    errno = error;
  }
  return fd;
}

fs::path temporaryOf(const fs::path& output) { return fs::path(output).replace_extension(".tmp"); }

OutputClaim claimOf(const std::string& output) { return {output, dataBeside(output).string()}; }

void removeLeftOutput(const OutputClaim& claim) {
  const fs::path output(claim.output), data(claim.data);
  if (output.parent_path() != data.parent_path()) return;
  const lp::Fd folderFd = openFolder(output.parent_path());
  const int folder = folderFd.get();
  if (folder < 0) return;
  const std::string out = output.filename().string(), tmp = data.filename().string();
  const FileId reservation{claim.device, claim.reservation}, partial{claim.device, claim.partial};
  Owners owners(folder);
  if (!reservation.valid()) {
    removeIfAbandoned(folder, out.c_str(), tmp.c_str(), owners);
    return;
  }
  // The data only while the final name holds the dead run's reservation or nothing: a running
  // conversion's reservation or a complete output there keeps it.
  FileId id;
  const lp::Fd held = lockAbandoned(folder, out.c_str(), id, owners);
  const bool ours = held.valid() && sameFile(id, reservation);
  if (ours || !nameTaken(folder, out.c_str())) unlinkIfHolds(folder, tmp.c_str(), partial);
  if (ours) unlinkIfHolds(folder, out.c_str(), reservation);
  // Killed between swapping the data in and removing the reservation: the output is complete
  // and the reservation lies under the data's name.
  const lp::Fd swapped = lockAbandoned(folder, tmp.c_str(), id, owners);
  if (swapped.valid() && sameFile(id, reservation)) unlinkIfHolds(folder, tmp.c_str(), reservation);
}

void removeStoppedOutput(const OutputClaim& claim) {
  const fs::path output(claim.output), data(claim.data);
  const FileId written{claim.device, claim.partial};
  if (!written.valid() || output.parent_path() != data.parent_path()) return;
  const lp::Fd folder = openFolder(output.parent_path());
  if (!folder.valid()) return;
  unlinkIfHolds(folder.get(), output.filename().c_str(), written);
  unlinkIfHolds(folder.get(), data.filename().c_str(), written);
}

std::shared_ptr<OutputFiles> OutputFiles::reserve(lp::Fd held, const fs::path& folderPath, const char* prefix) {
  std::shared_ptr<OutputFiles> files(new OutputFiles);
  files->folder_ = std::move(held);
  const int folder = files->folder_.get();
  if (folder < 0) return nullptr;
  removeAbandoned(folder);
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.MP4", prefix, n);
    const std::string tmp = temporaryName(name);
    if (nameTaken(folder, tmp.c_str())) continue;  // another writer's data, or not ours at all
    lp::Fd reservation = createOutput(folder, name);
    if (!reservation.valid()) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // Locked before it counts as ours: a clean-up that locked it first has taken the name.
    const FileId id = idOf(reservation.get());
    if (::flock(reservation.get(), LOCK_EX | LOCK_NB) != 0 || !holds(folder, name, id)) continue;
    lp::Fd data = createOutput(folder, tmp.c_str());
    if (!data.valid()) {
      const int error = errno;
      unlinkIfHolds(folder, name, id);
      if (error == EEXIST) continue;
      return nullptr;
    }
    files->output_ = folderPath / name;
    files->temporary_ = folderPath / tmp;
    files->dataId_ = idOf(data.get());
    files->data_ = std::move(data);
    files->placeholderId_ = id;
    files->placeholder_ = std::move(reservation);
    files->ownPlaceholder_ = true;
    files->listedByPath_ = true;
    return files;
  }
  return nullptr;
}

std::shared_ptr<OutputFiles> OutputFiles::beside(const fs::path& target) {
  std::shared_ptr<OutputFiles> files = beside(openFolder(target.parent_path()), target);
  if (files) files->listedByPath_ = true;
  return files;
}

std::shared_ptr<OutputFiles> OutputFiles::beside(lp::Fd folderFd, const fs::path& target) {
  std::shared_ptr<OutputFiles> files(new OutputFiles);
  files->folder_ = std::move(folderFd);
  const int folder = files->folder_.get();
  if (folder < 0) return nullptr;
  files->output_ = target;
  files->temporary_ = dataBeside(target);
  const std::string name = target.filename().string();
  const std::string tmp = files->temporary_.filename().string();
  lp::Fd placeholder(::openat(folder, name.c_str(), kLook));
  // Another account's placeholder is refused, unless the file system keeps no owners at all.
  Owners owners(folder);
  if (placeholder.valid()) {
    struct stat st {};
    if (!lockIfIdle(placeholder.get(), st, owners)) return nullptr;
    files->placeholderId_ = idOf(st);
    files->placeholder_ = std::move(placeholder);
  } else if (errno != ENOENT) {
    return nullptr;
  }
  // Data of ours a killed division left beside this placeholder (we hold its lock now).
  struct stat old {};
  if (::fstatat(folder, tmp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      owners.mayBeOurs(old.st_uid) && old.st_nlink == 1)
    ::unlinkat(folder, tmp.c_str(), 0);
  files->data_ = createOutput(folder, tmp.c_str());
  if (!files->data_.valid()) return nullptr;
  files->dataId_ = idOf(files->data_.get());
  return files;
}

OutputFiles::~OutputFiles() = default;

bool OutputFiles::exchange() {
  const std::string out = output_.filename().string(), tmp = temporary_.filename().string();
  return lp::files::renameWithFlags(folder_.get(), tmp.c_str(), folder_.get(), out.c_str(), RENAME_EXCHANGE) == 0;
}

bool OutputFiles::commit() {
  const int folder = folder_.get();
  const std::string out = output_.filename().string(), tmp = temporary_.filename().string();
  if (committed_ || !data_.valid() || ::fsync(data_.get()) != 0 || !holds(folder, tmp.c_str(), dataId_))
    return false;
  // The folder moved away (a card's folder renamed meanwhile): the output would not stand where
  // the caller lists it, so the run fails as it did when the folder was gone. A caller that holds
  // the folder itself finds the output through it.
  if (listedByPath_ && !standsAtItsName()) return false;
  if (placeholderId_.valid()) {
    if (exchange()) {
      if (!holds(folder, out.c_str(), dataId_) || !holds(folder, tmp.c_str(), placeholderId_)) {
        exchange();  // something not ours had taken a name meanwhile: it goes back untouched
        return false;
      }
      ::unlinkat(folder, tmp.c_str(), 0);
    } else {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // No exchange on this file system (exFAT, some FUSE ones): the placeholder goes first, and
      // the data then takes the name without replacing whatever appeared there meanwhile.
      if (!unlinkIfHolds(folder, out.c_str(), placeholderId_)) return false;
      if (!renameNoReplace(folder, tmp.c_str(), out.c_str())) return false;
    }
  } else if (!renameNoReplace(folder, tmp.c_str(), out.c_str())) {
    return false;
  }
  ::fsync(folder);  // the new name on the disk too; some file systems cannot sync a folder
  placeholder_.reset();
  committed_ = true;
  return true;
}

bool OutputFiles::standsAtItsName() {
  const fs::path path = output_.has_parent_path() ? output_.parent_path() : fs::path(".");
  const std::string name = path.filename().empty() ? "." : path.filename().string();
  // The name is looked up relative to its parent as the start opened it (a shared folder's parent
  // through the gate), never followed, and must hold the folder held.
  const lp::Fd parent = openFolder(path.parent_path(), &refusal_);
  struct stat named {};
  if (parent.valid() && ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameFile(idOf(named), idOf(folder_.get())))
    return true;
  // Something else stands there: a shared folder a member exchanged is refused by the gate, which
  // names it with its repair.
  if (refusal_.empty()) openFolder(path, &refusal_);
  return false;
}

bool OutputFiles::renameNoReplace(int folder, const char* from, const char* to) {
  if (lp::files::renameNoReplace(folder, from, folder, to)) return true;
  unsafeRename_ = errno == EOPNOTSUPP;
  return false;
}

int OutputFiles::commitError() const { return unsafeRename_ ? MOVIE_DRP_UNSAFE_RENAME : MOVIE_DRP_FAILED; }

OutputClaim OutputFiles::claim() const {
  // Both lie in one folder, so on one device, also where no placeholder was made.
  return {output_.string(), temporary_.string(), dataId_.dev, placeholderId_.ino, dataId_.ino};
}

void OutputFiles::discard() {
  const int folder = folder_.get();
  const std::string out = output_.filename().string(), tmp = temporary_.filename().string();
  unlinkIfHolds(folder, tmp.c_str(), dataId_);
  unlinkIfHolds(folder, out.c_str(), dataId_);
  if (ownPlaceholder_) {
    unlinkIfHolds(folder, out.c_str(), placeholderId_);
    unlinkIfHolds(folder, tmp.c_str(), placeholderId_);
  }
  committed_ = false;
}

}  // namespace clipkit
