// Keeping the machine awake while long work runs: logind's inhibitor locks, in place of
// SetThreadExecutionState. Without logind nothing changes and the work runs on.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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

  // handler runs with true when the system is about to sleep (a delay lock holds it back until
  // released) and with false once it woke; an empty handler stops listening. Delivered on the
  // thread of the object's event loop.
  virtual void setPrepareForSleep(std::function<void(bool starting)> handler) {
    std::lock_guard guard(handlerMutex_);
    prepareForSleep_ = std::move(handler);
  }
  // Hands the system's signal to the handler (tests call it directly).
  void PrepareForSleep(bool starting) {
    std::function<void(bool)> handler;
    {
      std::lock_guard guard(handlerMutex_);
      handler = prepareForSleep_;
    }
    if (handler) handler(starting);
  }

  // The main program's inhibitor (logind's unless a test installed another; null: back).
  static SleepInhibitor& process();
  static void setProcess(SleepInhibitor* inhibitor);

 private:
  std::mutex handlerMutex_;
  std::function<void(bool)> prepareForSleep_;
};

// Locks of the system's logind, one set per object; released with the object.
std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor();

}  // namespace lp
