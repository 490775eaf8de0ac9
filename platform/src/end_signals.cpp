#include "platform/end_signals.h"

#include "platform/stoppable_wait.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace lp {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Made once and kept for the process: a handler still running as the object goes must never
// write to a descriptor that was closed and handed out again.
int endPipe[2] = {-1, -1};

void onEndSignal(int) {
  const int saved = errno;
  lp::requestProcessStop();
  const char byte = 1;
  (void)!::write(endPipe[1], &byte, 1);
  errno = saved;
}

void setDisposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kEndSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace

EndSignals::EndSignals(QObject* context, std::function<void()> end) {
  if (endPipe[0] < 0 && ::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(endPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, [end = std::move(end)] {
    char bytes[16];
    while (::read(endPipe[0], bytes, sizeof bytes) > 0) {
    }
    end();
  });
  setDisposition(onEndSignal);
}

EndSignals::~EndSignals() {
  if (notifier_) setDisposition(SIG_DFL);
}

}  // namespace lp
