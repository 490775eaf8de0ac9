// File operations that never lose data when a process dies in the middle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace lp::files {

using Path = std::filesystem::path;

// Replaces (or creates) a file with the given bytes: a temporary file in the same folder is
// written, flushed and renamed over the target, then the folder is flushed. On failure the
// old file is untouched and errno tells why. The new file keeps the permission bits of a
// regular file of ours it replaces; otherwise (no file, a link, another account's) it gets mode.
bool writeAtomically(const Path& target, std::string_view bytes, unsigned mode = 0644);
// The same within the folder open at folder, name being one of its entries: the temporary is
// made there with openat(O_CREAT|O_EXCL|O_NOFOLLOW), written, flushed and renamed over name with
// renameat, the folder flushed; a failed write removes its temporary with unlinkat. Nothing is
// resolved by path, so a folder exchanged after it was opened changes nothing. The path version
// opens the target's folder and calls this.
bool writeAtomically(int folder, const std::string& name, std::string_view bytes, unsigned mode = 0644);
// A list kept over a restart: writeAtomically, except that no bytes remove the file, so that
// an empty list leaves none. False (errno kept) when neither could be done.
bool replaceOrRemove(const Path& target, std::string_view bytes, unsigned mode);

// Temporary files name the process that writes them: `prefix` + "<pid>-XXXXXX" (a pattern
// for mkostemp), so that one a killed process left can be told from one being written.
// writeAtomically names its files "." + target name + ".tmp-" this way.
std::string temporaryNamePattern(std::string_view prefix);
// True for a file name of that form, its prefix ending in `marker` (".tmp-"), whose
// process no longer runs.
bool isAbandonedTemporary(std::string_view name, std::string_view marker);
// Makes a new empty file (mode 0600) in folder, named as that pattern with random letters, and
// hands its path to announce before the file exists, so a crash journal that keeps the name
// covers the file from its first moment. A name found taken (only another temporary of this
// process id: ours, or one a dead process left) was announced all the same and is passed over.
// The open descriptor with path set, or -1 with errno set.
int createAnnouncedTemporary(const Path& folder, std::string_view prefix, std::string& path,
                             const std::function<void(const std::string&)>& announce);

// Makes a new file (mode 0600) in the folder open at folder, named pattern with its six X's
// before the last suffixLength characters made random letters: exclusively, never through a
// link, as mkostemps does but relative to a descriptor. The open descriptor with pattern set to
// the name made, or -1 with errno set.
int createUniqueAt(int folder, std::string& pattern, size_t suffixLength = 0);

// Writes all bytes to fd, going on after a partial write or a signal; false with errno set.
bool writeAll(int fd, std::string_view bytes);

// Reads a whole file; false when it cannot be opened or read.
bool readAll(const Path& file, std::string& bytes);

// Opens a user's file for reading without ever waiting on what stands at its name: the open
// does not block (a FIFO without a writer, a device), and only a regular file is kept (links
// are followed, as any open of a chosen file does). Read the file through this descriptor only,
// never by its name again, so the file read is the one checked. Not valid otherwise, with errno
// set: the open's own (ENOENT, EACCES, ...), or EINVAL when something other than a regular file
// stands there; problem, when given, then says why ("No such file or directory", "a FIFO").
Fd openRegularFile(const Path& file, std::string* problem = nullptr);

// What a file of this mode is, for messages: "a FIFO", "a folder", "a device", ...
std::string kindOfFile(unsigned mode);

// Renames without ever replacing an existing target (EEXIST then). Where the file system has
// neither a no-replace rename nor hard links (FAT and exFAT through FUSE), a plain rename onto the
// target reserved first (created exclusively) is taken when no other account can change the
// folder, or when the file system keeps no modes or owners at all (the reservation, made 0600,
// reads back otherwise), since its folders' modes and owners then mean nothing. A folder others
// can change on a file system that keeps them fails with EOPNOTSUPP: no safe rename there.
bool renameNoReplace(const Path& from, const Path& to);
// The same within folders held by descriptor (names relative to them, as renameat takes them).
bool renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);
// renameat2 with flags; answers EINVAL while tests have it act as FAT through FUSE.
int renameWithFlags(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);

// Whether the file system keeps the mode and owner of a file of ours open at fd: sets mode on it
// again (past the umask) and reads both back (true when it cannot tell). FAT and exFAT through
// FUSE do not: every entry shows the mount's mode and owner (0777 under exfat-fuse's defaults,
// root's when root mounted the card), whatever was asked.
bool keepsModeAndOwner(int fd, unsigned mode);
// The same for the file system of the folder open at folder, asked of a file made there for the
// question (unnamed where the file system can, else under a hidden name of this process, removed
// at once); true when it cannot tell. Where it keeps none, "of this account" cannot be told there.
bool keepsModeAndOwnerIn(int folder);

namespace testing {
// Makes this process's renames with flags fail with EINVAL and its hard links with EPERM, as
// FAT and exFAT mounted through FUSE answer (false: the file system's own answers).
void actAsFuseFat(bool on);
}  // namespace testing

// Free space for an unprivileged user and total size of the volume holding path.
bool volumeSpace(const Path& path, uint64_t& freeBytes, uint64_t& totalBytes);

// True when path lies inside folder (or is folder itself when allowSame), after resolving
// "..", "." and symbolic links of the parts that exist.
bool isInside(const Path& path, const Path& folder, bool allowSame = false);

}  // namespace lp::files
