// Who holds a named mutex, for the messages of a program that waits for one: the process with
// the exclusive flock on the mutex's ownership file, as /proc/locks lists it, with its program
// and account.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace lp {

struct LockHolder {
  pid_t pid = 0;        // 0 when the holder lies outside this process's view (another namespace)
  std::string program;  // its command name; "?" when it cannot be read
  std::string account;
};

// The owner of the named mutex name; none when nobody owns it (or /proc/locks cannot be read).
std::optional<LockHolder> namedMutexHolder(std::string_view name);

// "program (pid n) of account", for messages.
std::string describeLockHolder(const LockHolder& holder);

}  // namespace lp
