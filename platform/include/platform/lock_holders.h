// Who holds a named object, and why a start could not have a machine-wide name: the answers a
// refusal gives, so that a user or an administrator knows whom to ask or what to repair.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace lp {

// One process holding a lock on one of a name's lock files, as /proc/locks lists it.
struct NameHolder {
  pid_t pid = 0;
  std::string program;  // its program file, or the name it gives itself when that cannot be read
  std::string account;
  bool suite = false;   // one of the suite's programs (by its file in the suite's program folder,
                        // or by its own name when the file cannot be read from this account)
};

// The processes other than this one that hold a lock on a name's lock files.
std::vector<NameHolder> namedObjectHolders(std::string_view name);

enum class NameRefusal {
  Held,            // another process holds it: namedObjectHolders says who
  NotMember,       // the lock files are the suite group's and this account is no member
  GroupNotActive,  // the account group database lists it, but this process was started before
                   // it joined (it takes effect from the next login)
  Unusable,        // nobody holds it and its lock files cannot be used: the install repairs them
};

// Why the name could not be had (create gave null or an existing object).
NameRefusal whyRefused(std::string_view name);

// "process N (program) of the account A, …" for each holder of name, for messages; empty when
// nobody holds it.
std::string describeHolders(std::string_view name);

// The same for the processes other than this one that hold a lock on the file open at fd (a
// hand-over file, say); empty when nobody does.
std::string describeFileHolders(int fd);

// One line for stderr and the system log saying why the name could not be had and what to do.
std::string describeRefusal(std::string_view name);

// Says on stderr (prefixed by program) and in the system log that the program ends because it
// could not have the name, and why.
void sayWhyStartEnds(std::string_view program, std::string_view name);

}  // namespace lp
