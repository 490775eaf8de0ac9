// Lock waits that a stop request ends. A wait goes on in short slices and looks at the caller's
// stop flag between them, so a holder that never lets go (another account's process, say) keeps
// the caller at most one slice after it was asked to stop. Without a time-out, and without a
// stop, the wait is as long as the holder makes it.
#pragma once

#include <atomic>

#include "platform/named_object.h"

namespace lp {

// The longest a stoppable wait goes without looking at its stop flag.
inline constexpr int kStopSliceMs = 100;

// flock(fd, op), op LOCK_SH or LOCK_EX, taken without ever blocking in the kernel: tried until
// it is had (Acquired), *stop is set or timeoutMs (kInfinite: none) passed (Timeout), or flock
// fails otherwise (Failed, errno set). Once stop is set nothing more is tried.
WaitResult lockFileStoppably(int fd, int op, const std::atomic<bool>* stop, int timeoutMs = kInfinite);

// mutex.wait in slices: Acquired or Abandoned once owned, Timeout when *stop was set (or
// timeoutMs passed) first, Failed as the wait.
WaitResult waitStoppably(NamedMutex& mutex, const std::atomic<bool>* stop, int timeoutMs = kInfinite);

// The process's stop request (SIGTERM and the like), which the waits of the program and of the
// libraries it loaded by name read: one flag per process, even where a loaded library carries
// its own copy of this code.
const std::atomic<bool>& processStopFlag();
// Sets the process's stop request. Async-signal-safe; called by the program itself, whose
// flag a library it loads finds when the program exports kProcessStopSymbol.
void requestProcessStop();
inline constexpr char kProcessStopSymbol[] = "lp_process_stop_request";

}  // namespace lp
