#include "platform/stoppable_wait.h"

#include <dlfcn.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// The flag a program exports (the name is kProcessStopSymbol). A library loaded by name has a
// copy of its own that its export list keeps local; it finds the program's by the name.
extern "C" {
__attribute__((visibility("default"))) std::atomic<bool> lp_process_stop_request{false};
}
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

namespace lp {

namespace {

using Clock = std::chrono::steady_clock;

// Runs attempt(ms), one try that waits at most ms, until it answers anything but Timeout, the
// stop flag is set or timeoutMs passed.
WaitResult inSlices(const std::function<WaitResult(int ms)>& attempt, const std::atomic<bool>* stop,
                    int timeoutMs) {
  std::optional<Clock::time_point> deadline;
  if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (stop && stop->load()) return WaitResult::Timeout;
    int slice = kStopSliceMs;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      slice = std::clamp(static_cast<int>(left.count()), 0, slice);
    }
    const WaitResult result = attempt(slice);
    if (result != WaitResult::Timeout) return result;
    if (deadline && Clock::now() >= *deadline) return WaitResult::Timeout;
  }
}

// Tries flock without blocking, napping a little between tries, for at most ms.
WaitResult lockFileWithin(int fd, int op, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return WaitResult::Acquired;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return WaitResult::Failed;
    const auto now = Clock::now();
    if (now >= end) return WaitResult::Timeout;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, end - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

WaitResult lockFileStoppably(int fd, int op, const std::atomic<bool>* stop, int timeoutMs) {
  return inSlices([fd, op](int ms) { return lockFileWithin(fd, op, ms); }, stop, timeoutMs);
}

WaitResult waitStoppably(NamedMutex& mutex, const std::atomic<bool>* stop, int timeoutMs) {
  return inSlices([&mutex](int ms) { return mutex.wait(ms); }, stop, timeoutMs);
}

const std::atomic<bool>& processStopFlag() {
  static const std::atomic<bool>* const flag = [] {
    void* exported = ::dlsym(RTLD_DEFAULT, kProcessStopSymbol);
    return exported ? static_cast<const std::atomic<bool>*>(exported) : &lp_process_stop_request;
  }();
  return *flag;
}

void requestProcessStop() { lp_process_stop_request.store(true); }

}  // namespace lp
