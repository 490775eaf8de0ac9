// The files an account keeps for itself in its own folders (the per-user settings store, the
// feed store): only the account can put an entry at their names, so a symbolic link there is
// its own choice (a dot-file manager's link) and is followed, but only from a link the account
// owns to a regular file it owns. Anything else at the name (a FIFO, a folder, a device, a
// dangling link, a link to someone else's file) is unusable: it is set aside under a new name
// with a message, so the program starts anew without losing what was there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fd.h"

namespace lp::files {

using Path = std::filesystem::path;

struct PrivateFile {
  // Missing: nothing at the name, or the name cannot be looked at (a folder on the way
  // missing or closed to the account).
  enum class State { Missing, Usable, Unusable };
  State state = State::Missing;
  // Usable: the file to open (the name itself, or the target of the account's link). Else the name.
  Path file;
  // Usable: the identity of that file, to tell when it was replaced.
  dev_t device = 0;
  ino_t inode = 0;
  // Unusable: what is at the name ("a FIFO", "a link to another account's file", ...).
  std::string problem;
};

// What the name leads to. A regular file at the name is usable whoever owns it (the folder
// is the account's own); through a link, the link and the regular file it names must be the
// account's, and that file must not be a link itself.
PrivateFile resolvePrivateFile(const Path& name);

// Opens a private file for reading without ever blocking (a FIFO is refused, not waited on):
// a usable regular file of at most maxBytes, its size in size. Not valid otherwise; problem
// then says why ("missing" when nothing is at the name).
Fd openPrivateFile(const Path& name, uint64_t maxBytes, uint64_t& size, std::string* problem = nullptr);

// "<name>.damaged-<UTC time>": where a damaged or unusable private file is set aside.
Path setAsideName(const Path& name);
// Whether the file name entry is one setAsideName gives a file named fileName.
bool isSetAsideNameOf(const std::string& entry, const std::string& fileName);

// Says on stderr and in the system log what became of an account's file.
void reportSetAside(const std::string& text);

// Renames whatever is at name (a file, a link itself, a FIFO, a folder) to setAsideName and
// reports it with what ("the feed index" ...), why and what follows. False when it could not.
// aside, when given, receives the new name (empty when another process set it aside first).
bool setAsidePrivateFile(const Path& name, const std::string& what, const std::string& why,
                         const std::string& then, Path* aside = nullptr);

// Sets aside whatever unusable stands at name (a folder, a FIFO, a foreign link), so that the
// file can be read and saved again, with the message of setAsidePrivateFile. True when the name
// now holds nothing or a usable file.
bool setAsideUnusablePrivateFile(const Path& name, const std::string& what, const std::string& then);

// Says on stderr and in the system log that what (file) could not be saved, with errno's reason:
// the run's changes to it are lost and the last saved file stays.
void reportUnsaved(const std::string& what, const Path& file);

}  // namespace lp::files
