// Keeping the machine awake while long work runs: logind's inhibitor locks, in place of
// SetThreadExecutionState. Without logind nothing changes and the work runs on.
#pragma once

#include <memory>
#include <string>

namespace lp {

class SleepInhibitor {
 public:
  enum class Lock {
    IdleBlock,   // the system is required: no automatic suspend while held (ES_SYSTEM_REQUIRED)
    SleepDelay,  // a suspend waits until the holder lets it go
  };
  virtual ~SleepInhibitor() = default;
  // Takes the lock (again taking a held one does nothing); false when it cannot be had.
  virtual bool take(Lock lock, const std::string& why) = 0;
  virtual void release(Lock lock) = 0;
  virtual bool held(Lock lock) const = 0;
};

// Locks of the system's logind, one set per object; released with the object.
std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor();

}  // namespace lp
