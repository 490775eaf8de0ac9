// Handing work from worker threads to the thread of a Qt object (the UI thread, as a rule).
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace lp {

// Runs fn later on receiver's thread (a posted message). Dropped when receiver is destroyed
// first. Safe from any thread.
void postCall(QObject* receiver, std::function<void()> fn);

enum class SendResult {
  Delivered,  // fn ran on receiver's thread before the time-out
  TimedOut,   // not run in time; it is cancelled and never runs, the caller goes on
  Abandoned,  // stop was raised while waiting; it is cancelled and never runs
  NoReceiver, // receiver is gone or being destroyed; fn will never run
};

// SendMessageTimeout: queues fn to receiver's thread and waits at most timeoutMs for it to
// run. Never blocks the receiver: when called on receiver's own thread, fn runs at once.
// stop, when given, ends the wait early so a closing window can join its workers. When the
// sender gives up, fn is cancelled, so it may refer to the sender's data. A fn that has already
// started is waited for past the time-out, but not past a stop (the receiver may be running it
// in a nested loop that joins the sender): what such a fn uses after a stop it must own.
// timeoutMs < 0 waits without limit.
SendResult sendCall(QObject* receiver, std::function<void()> fn, int timeoutMs,
                    const std::atomic<bool>* stop = nullptr);

struct SharedCall;

// sendCall in two steps: queueCall puts fn in receiver's queue (or settles it at once, as
// sendCall does), wait() then waits as sendCall does. Between the two the caller knows the call
// is queued. A call never waited for is cancelled when its QueuedCall is destroyed.
class QueuedCall {
 public:
  explicit QueuedCall(SendResult settled) : settled_(settled) {}
  explicit QueuedCall(std::shared_ptr<SharedCall> call) : call_(std::move(call)) {}
  ~QueuedCall();
  QueuedCall(QueuedCall&&) = default;
  QueuedCall& operator=(QueuedCall&&) = delete;
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;

  SendResult wait(int timeoutMs, const std::atomic<bool>* stop = nullptr);

 private:
  SendResult settled_ = SendResult::Delivered;
  std::shared_ptr<SharedCall> call_;  // null when settled at once
};

QueuedCall queueCall(QObject* receiver, std::function<void()> fn,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace lp
