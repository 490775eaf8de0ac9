/*
 * Decides whether a private file may be read, opens it with the checks repeated on the descriptor,
 * and renames an unusable one aside under a stamped name, reporting to stderr and syslog. A
 * private file is a regular file, or this account's link to a regular file of this account.
 * resolvePrivateFile feeds both openPrivateFile and setAsideUnusablePrivateFile. setAsideName and
 * isSetAsideNameOf share one mark, so names made by the first are recognised by the second.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files.h"

namespace lp::files {

namespace {

PrivateFile unusable(const Path& name, std::string problem) {
  return {PrivateFile::State::Unusable, name, 0, 0, std::move(problem)};
}

}  // namespace

PrivateFile resolvePrivateFile(const Path& name) {
  struct stat st {};
  // Any lstat failure, not only ENOENT, counts as Missing.
  if (::lstat(name.c_str(), &st) != 0) return {PrivateFile::State::Missing, name, 0, 0, {}};
  if (S_ISREG(st.st_mode)) return {PrivateFile::State::Usable, name, st.st_dev, st.st_ino, {}};
  if (!S_ISLNK(st.st_mode)) return unusable(name, kindOfFile(st.st_mode));
  if (st.st_uid != geteuid()) return unusable(name, "a link of another account");
  std::error_code error;
  Path target = std::filesystem::read_symlink(name, error);
  if (error) return unusable(name, "an unreadable link");
  // A relative target is taken from the link's folder. The target is examined with lstat, so a
  // link to another link is refused as not a regular file.
  if (target.is_relative()) target = name.parent_path() / target;
  struct stat to {};
  if (::lstat(target.c_str(), &to) != 0) return unusable(name, "a link to nothing (" + target.string() + ")");
  if (!S_ISREG(to.st_mode))
    return unusable(name, "a link to " + kindOfFile(to.st_mode) + " (" + target.string() + ")");
  if (to.st_uid != geteuid())
    return unusable(name, "a link to another account's file (" + target.string() + ")");
  return {PrivateFile::State::Usable, target, to.st_dev, to.st_ino, {}};
}

Fd openPrivateFile(const Path& name, uint64_t maxBytes, uint64_t& size, std::string* problem) {
  auto fail = [&](std::string why) {
    if (problem) *problem = std::move(why);
    return Fd();
  };
  const PrivateFile resolved = resolvePrivateFile(name);
  if (resolved.state == PrivateFile::State::Missing) return fail("missing");
  if (resolved.state == PrivateFile::State::Unusable) return fail(resolved.problem);
  // The file resolved a moment ago may have been swapped: never follow, never wait, and take
  // only the same kind of file.
  Fd fd(::open(resolved.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return fail(std::string("unreadable: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(kindOfFile(st.st_mode));
  // Ownership is rechecked only when a link was followed. A regular file at the name itself is
  // taken whatever its owner, as in resolvePrivateFile.
  if (resolved.file != name && st.st_uid != geteuid())
    return fail("a link to another account's file (" + resolved.file.string() + ")");
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return fail(std::to_string(st.st_size) + " bytes, larger than the " + std::to_string(maxBytes) + " allowed");
  // size is written only on success; on failure the caller's value stays.
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

namespace {
constexpr char kSetAsideMark[] = ".damaged-";
}  // namespace

Path setAsideName(const Path& name) {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  char stamp[32];
  // UTC to the second, in the form YYYYMMDDTHHMMSSZ; being fixed-width, these names sort by time.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return name.string() + kSetAsideMark + stamp;
}

bool isSetAsideNameOf(const std::string& entry, const std::string& fileName) {
  // A plain prefix test, so any stamp after the mark matches.
  return entry.starts_with(fileName + kSetAsideMark);
}

void reportSetAside(const std::string& text) {
  std::fprintf(stderr, "lumaport: %s\n", text.c_str());
  ::syslog(LOG_ERR, "%s", text.c_str());
}

bool setAsidePrivateFile(const Path& name, const std::string& what, const std::string& why,
                         const std::string& then, Path* asideName) {
  const Path aside = setAsideName(name);
  // Cleared first, so it stays empty whenever this call did not move the file, including the
  // ENOENT case that still returns true.
  if (asideName) asideName->clear();
  if (!renameNoReplace(name, aside)) {
    if (errno == ENOENT) return true;  // another process set it aside first
    reportSetAside(what + " " + name.string() + " is " + why + " and cannot be set aside: " +
                   std::strerror(errno));
    return false;
  }
  reportSetAside(what + " " + name.string() + " was " + why + ": set aside as " + aside.string() +
                 "; " + then);
  if (asideName) *asideName = aside;
  return true;
}

bool setAsideUnusablePrivateFile(const Path& name, const std::string& what, const std::string& then) {
  const PrivateFile found = resolvePrivateFile(name);
  // Missing and usable files are left alone and count as success. Only an unusable one is moved,
  // with the problem found by resolvePrivateFile as the reason.
  return found.state != PrivateFile::State::Unusable || setAsidePrivateFile(name, what, found.problem, then);
}

void reportUnsaved(const std::string& what, const Path& file) {
  // errno is read before the message is built, since building it may change errno.
  const std::string reason = std::strerror(errno);
  reportSetAside(what + " " + file.string() + " could not be saved (" + reason +
                 "): the changes of this run to it are lost; the file of its last save stays");
}

}  // namespace lp::files
