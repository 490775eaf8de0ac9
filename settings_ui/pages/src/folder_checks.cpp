/*
 * Checks a folder chosen in the settings: whether it is a root or a mount point, and whether a
 * file can be created and written in it. It also checks whether an existing file is writable by
 * the effective user, and whether other users can still read and enter the folder. Each check
 * answers false on a path it cannot resolve or stat. The write test leaves nothing behind: its
 * test file is removed.
 */
#include "settings_pages/folder_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files.h"

namespace lp::settings_pages {

namespace fs = std::filesystem;

bool IsRootFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Symbolic links and ".." parts are resolved first, so "/mnt/data/.." is judged as "/mnt".
  const fs::path folder = fs::weakly_canonical(path, ec);
  if (ec) return false;
  if (folder == folder.root_path()) return true;
  struct stat self {}, parent {};
  if (::stat(folder.c_str(), &self) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0)
    return false;
  // A different device than the parent means a mount point; the same inode as the parent means the
  // root itself.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool PassesWriteTest(const std::string& folder) {
  std::string pattern = (fs::path(folder) / "testWrite-XXXXXX.txt").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemps opens with O_CREAT | O_EXCL: an existing file is never touched.
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = lp::files::writeAll(fd, "test");
  const bool closed = ::close(fd) == 0;
  ::unlink(name.data());
  // Both the write and the close must succeed; the file is unlinked either way.
  return written && closed;
}

bool CanWriteFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Only a regular file passes. AT_EACCESS checks with the effective user and group, not the real
  // ones.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace {

// POSIX ACL extended attribute layout (acl_ea_header / acl_ea_entry).
constexpr uint16_t kAclUser = 0x02, kAclGroup = 0x08;
constexpr uint16_t kAclRead = 0x04, kAclExecute = 0x01;

// The attribute is a 4-byte header and then 8-byte little-endian entries of tag, permission and
// id. Any named user or group entry lacking read or execute counts as a denial: permission 0x06
// (read and write) returns true.
bool aclDeniesNamedEntry(const std::string& path) {
  std::vector<uint8_t> data(4096);
  const ssize_t size =
      ::getxattr(path.c_str(), "system.posix_acl_access", data.data(), data.size());
  if (size < 0) return false;  // no ACL (or none supported): the mode bits say it all
  for (size_t at = 4; at + 8 <= size_t(size); at += 8) {
    const uint16_t tag = uint16_t(data[at] | data[at + 1] << 8);
    const uint16_t perm = uint16_t(data[at + 2] | data[at + 3] << 8);
    if ((tag == kAclUser || tag == kAclGroup) &&
        (perm & (kAclRead | kAclExecute)) != (kAclRead | kAclExecute))
      return true;
  }
  return false;
}

}  // namespace

bool UsersKeepRights(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(path, ec);
  struct stat info {};
  if (ec || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Others must be able to list and enter the folder itself.
  if ((info.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  // Every ancestor up to and including the root must let others pass through (execute); otherwise
  // the folder is unreachable for them.
  for (fs::path up = folder.parent_path(); ; up = up.parent_path()) {
    struct stat ancestor {};
    if (::stat(up.c_str(), &ancestor) != 0 || !(ancestor.st_mode & S_IXOTH)) return false;
    if (up == up.root_path()) break;
  }
  return !aclDeniesNamedEntry(folder.string());
}

}  // namespace lp::settings_pages
