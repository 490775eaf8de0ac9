// Named mutexes and events shared between processes, on lock files with flock.
// An object exists while any process holds a handle to it, owned or not; ownership is a
// second lock, released by the kernel when its holder dies. Names beginning "Global\" are
// machine-wide (shared by every user), the others belong to the user's session.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

enum class WaitResult {
  Acquired,   // the caller now owns the object
  Abandoned,  // owned now; the previous owner died holding it
  Timeout,    // a live holder still has it; nothing was taken
  Failed,     // the handle is invalid or the lock file cannot be used
};

constexpr int kInfinite = -1;

class NamedObjectHandle;

// The lock files that hold the object of a name (the install makes those of the fixed
// "Global\" names itself); empty for an empty name.
std::vector<std::filesystem::path> namedObjectFiles(std::string_view name);

// A named mutex. Ownership is per thread and recursive, as a Windows mutex.
class NamedMutex {
 public:
  // CreateMutex: opens or creates. alreadyExisted tells whether any process (this one
  // included) had a handle before; a name whose lock files cannot be used (another user's
  // unreadable file, a link, a folder, not a plain file, more than one link) gives null and
  // counts as existing; the system log names the file's owner and the repair (lumaport-install
  // run as root). With initialOwner the creator owns it at once, unless it
  // already existed, as on Windows (then the caller may wait for it).
  static std::unique_ptr<NamedMutex> create(std::string_view name, bool initialOwner,
                                            bool* alreadyExisted = nullptr);
  // OpenMutex: null when no process has a handle to it.
  static std::unique_ptr<NamedMutex> open(std::string_view name);
  // True while any process has a handle to it.
  static bool exists(std::string_view name);

  ~NamedMutex();  // releases ownership and the handle
  WaitResult wait(int timeoutMs = kInfinite);
  bool release();  // false when the calling thread does not own it

 private:
  explicit NamedMutex(std::unique_ptr<NamedObjectHandle> handle);
  std::unique_ptr<NamedObjectHandle> handle_;
};

// A named auto-reset event used the way the suite uses it: as a lock. Created signalled,
// a successful wait takes it, set gives it back. A holder that dies gives it back at once;
// a wait that times out never takes it from a live holder.
class NamedEvent {
 public:
  static std::unique_ptr<NamedEvent> create(std::string_view name, bool initiallySignalled,
                                            bool* alreadyExisted = nullptr);
  static std::unique_ptr<NamedEvent> open(std::string_view name);
  static bool exists(std::string_view name);

  ~NamedEvent();
  WaitResult wait(int timeoutMs = kInfinite);
  bool set();  // gives the event back; false when this handle does not hold it

 private:
  explicit NamedEvent(std::unique_ptr<NamedObjectHandle> handle);
  std::unique_ptr<NamedObjectHandle> handle_;
};

}  // namespace lp
