// Who holds a named object, and why a start could not have a machine-wide name: the answers a
// refusal gives, so that a user or an administrator knows whom to ask or what to repair.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

// One process holding a lock on one of a name's lock files, as /proc/locks lists it.
struct NameHolder {
  pid_t pid = 0;        // the process that took the lock
  std::string program;  // its program file, or the name it gives itself when that cannot be read
  std::string account;
  bool verified = false;  // program is the file the process runs, read from /proc (another
                          // account's cannot be read unless this process is root)
  bool suite = false;     // a verified program in the suite's program folder under a suite name
  bool ended = false;     // the process that took the lock has ended: a process that inherited
                          // the lock from it (a child it started) holds it now
};

// The processes other than this one that hold a lock on any of files (a lock file, a store).
std::vector<NameHolder> lockHolders(const std::vector<std::filesystem::path>& files);
// The same for a name's lock files.
std::vector<NameHolder> namedObjectHolders(std::string_view name);
// The processes other than this one that own the named mutex (hold its ownership file's lock):
// the only ones a wait for it waits for. A process that merely has the name open blocks nobody.
std::vector<NameHolder> namedObjectOwners(std::string_view name);

// "process N (program) of the account A, …" for each holder, for messages; empty for none.
std::string describeHolders(const std::vector<NameHolder>& holders);

enum class NameRefusal {
  Held,            // another process holds it: namedObjectHolders says who
  NotMember,       // the lock files are the suite group's and this account is no member
  GroupNotActive,  // the account group database lists it, but this process was started before
                   // it joined (it takes effect from the next login)
  Unusable,        // nobody holds it and its lock files cannot be used: the install repairs them
};

// Why the name could not be had (create gave null or an existing object).
NameRefusal whyRefused(std::string_view name);

// The same for the holders of a name.
std::string describeHolders(std::string_view name);

// Why this process may not open file when only the file's group may: "<what> only by members
// of the group …", with how the account becomes one (or, listed but joined after this session
// began, to log in again). Empty when the file's group does not come into it.
std::string describeGroupRefusal(const std::filesystem::path& file, const std::string& what);

// One line for stderr and the system log saying why the name could not be had and what to do.
std::string describeRefusal(std::string_view name);

// Says on stderr (prefixed by program) and in the system log that the program ends because it
// could not have the name, and why.
void sayWhyStartEnds(std::string_view program, std::string_view name);

}  // namespace lp
