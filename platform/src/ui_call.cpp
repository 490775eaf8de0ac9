// Queued calls to an object's thread, and a send that waits a bounded time for one.
// The send never blocks the receiver (no BlockingQueuedConnection): the waiter sleeps on a
// shared state that the queued call fills in. A call still waiting when the sender gives up is
// cancelled, so it never runs later against data the sender has left behind; a call dropped
// with its receiver tells the sender at once through the destructor of its token.
#include "platform/ui_call.h"

#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace lp {

enum class CallState { Pending, Running, Ran, Dropped, Cancelled };

struct SharedCall {
  std::mutex m;
  std::condition_variable cv;
  CallState state = CallState::Pending;

  void finish(CallState s) {
    {
      std::lock_guard lk(m);
      state = s;
    }
    cv.notify_all();
  }
};

namespace {

// Lives as long as some copy of the queued functor: when the event is discarded without
// running (receiver destroyed), its destruction marks the call dropped.
struct CallToken {
  std::shared_ptr<SharedCall> call;
  ~CallToken() {
    std::lock_guard lk(call->m);
    if (call->state == CallState::Pending) {
      call->state = CallState::Dropped;
      call->cv.notify_all();
    }
  }
};

void runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    qWarning("lp::ui_call: a queued call threw; ignored");
  }
}

constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

void postCall(QObject* receiver, std::function<void()> fn) {
  if (!receiver || !fn) return;
  QPointer<QObject> guard(receiver);
  QMetaObject::invokeMethod(
      receiver,
      [guard, fn = std::move(fn)] {
        if (guard) runGuarded(fn);
      },
      Qt::QueuedConnection);
}

SendResult sendCall(QObject* receiver, std::function<void()> fn, int timeoutMs,
                    const std::atomic<bool>* stop) {
  return queueCall(receiver, std::move(fn), stop).wait(timeoutMs, stop);
}

QueuedCall queueCall(QObject* receiver, std::function<void()> fn,
                     const std::atomic<bool>* stop) {
  QPointer<QObject> guard(receiver);
  if (!guard) return QueuedCall(SendResult::NoReceiver);
  if (guard->thread() == QThread::currentThread()) {
    if (fn) runGuarded(fn);
    return QueuedCall(SendResult::Delivered);
  }
  if (stop && stop->load()) return QueuedCall(SendResult::Abandoned);

  auto call = std::make_shared<SharedCall>();
  auto token = std::shared_ptr<CallToken>(new CallToken{call});
  QMetaObject::invokeMethod(
      receiver,
      [guard, token, fn = std::move(fn)] {
        SharedCall& c = *token->call;
        {
          std::lock_guard lk(c.m);
          if (c.state != CallState::Pending) return;  // the sender gave up
          if (!guard) {
            c.state = CallState::Dropped;
            c.cv.notify_all();
            return;
          }
          c.state = CallState::Running;
        }
        if (fn) runGuarded(fn);
        c.finish(CallState::Ran);
      },
      Qt::QueuedConnection);
  token.reset();  // only the queued functor keeps it now
  return QueuedCall(std::move(call));
}

QueuedCall::~QueuedCall() {
  if (!call_) return;
  std::lock_guard lk(call_->m);
  if (call_->state == CallState::Pending) call_->state = CallState::Cancelled;
}

SendResult QueuedCall::wait(int timeoutMs, const std::atomic<bool>* stop) {
  if (!call_) return settled_;
  SharedCall* call = call_.get();  // never Pending again once this returns

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeoutMs >= 0)
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

  std::unique_lock lk(call->m);
  for (;;) {
    switch (call->state) {
      case CallState::Ran:
        return SendResult::Delivered;
      case CallState::Dropped:
        return SendResult::NoReceiver;
      case CallState::Running:
      case CallState::Pending:
      case CallState::Cancelled:
        break;
    }
    const bool running = call->state == CallState::Running;
    const bool stopped = stop && stop->load();
    const auto now = std::chrono::steady_clock::now();
    // A call under way may use our data, so the time-out lets it finish; a stop does not,
    // since the receiver may run it in a nested loop that is about to join us.
    if (stopped) {
      if (!running) call->state = CallState::Cancelled;
      return SendResult::Abandoned;
    }
    if (!running && deadline && now >= *deadline) {
      call->state = CallState::Cancelled;
      return SendResult::TimedOut;
    }
    auto nap = kStopPoll;
    if (!running && deadline && *deadline - now < nap)
      nap = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
            std::chrono::milliseconds(1);
    call->cv.wait_for(lk, nap);
  }
}

}  // namespace lp
