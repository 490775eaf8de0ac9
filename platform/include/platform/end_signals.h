// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, a closed terminal, Ctrl+C) handed to the UI
// thread, so that a program closes as its own exit command would instead of dying unsaved.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace lp {

// While the object lives, the three signals raise the process's stop request at once (a wait in
// progress gives up, lp::requestProcessStop) and write a byte to a pipe, all a handler may do
// safely; end then runs on context's thread, from its event loop, once for each wake-up. When
// the object goes, the signals end the process again as they did before.
class EndSignals {
 public:
  EndSignals(QObject* context, std::function<void()> end);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lp
