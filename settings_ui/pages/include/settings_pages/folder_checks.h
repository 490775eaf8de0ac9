// The tests a folder must pass before a settings page stores it as the feed or save folder.
#pragma once

#include <string>

namespace lp::settings_pages {

// "/" or a mount point: a whole file system is never taken as a folder of ours.
bool IsRootFolder(const std::string& path);
// Creates a file of our own (never an existing one) in the folder, writes "test", closes and
// removes it: true when the four bytes were written and the close succeeded.
bool PassesWriteTest(const std::string& folder);
// An existing regular file this process may write (effective ids).
bool CanWriteFile(const std::string& path);
// Other accounts keep their access: they may search every ancestor and read and search the
// folder itself, and no entry of its POSIX ACL takes read or search from a named user or group.
bool UsersKeepRights(const std::string& path);

}  // namespace lp::settings_pages
