#include "platform/ui_call.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using lp::SendResult;
using namespace std::chrono_literals;

constexpr int kLongWait = 20000;  // only bounds a failing test

// A receiver living on a thread of its own with an event loop, as a window on the UI thread,
// plus a second object there that can keep that thread busy.
class ReceiverThread {
 public:
  ReceiverThread() : receiver(new QObject), blocker(new QObject) {
    receiver->moveToThread(&thread);
    blocker->moveToThread(&thread);
    thread.start();
  }
  ~ReceiverThread() {
    thread.quit();
    thread.wait();
    delete receiver;
    delete blocker;
  }
  // Keeps the receiver's thread busy until the returned promise is fulfilled; then runs after.
  std::shared_ptr<std::promise<void>> block(std::function<void()> after = {}) {
    auto gate = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto startedFuture = started->get_future();
    lp::postCall(blocker, [gate, started, after] {
      started->set_value();
      gate->get_future().wait();
      if (after) after();
    });
    startedFuture.wait();
    return gate;
  }
  // Waits until everything queued before has run.
  void drain() { lp::sendCall(blocker, [] {}, kLongWait); }

  QThread thread;
  QObject* receiver;
  QObject* blocker;
};

TEST(UiCall, PostCallRunsOnTheReceiversThread) {
  ReceiverThread r;
  std::promise<QThread*> ranOn;
  lp::postCall(r.receiver, [&] { ranOn.set_value(QThread::currentThread()); });
  auto f = ranOn.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), &r.thread);
}

TEST(UiCall, SendCallIsDeliveredOnTheReceiversThread) {
  ReceiverThread r;
  QThread* ranOn = nullptr;
  EXPECT_EQ(lp::sendCall(r.receiver, [&] { ranOn = QThread::currentThread(); }, kLongWait),
            SendResult::Delivered);
  EXPECT_EQ(ranOn, &r.thread);

  // On the receiver's own thread it runs at once, with no event loop turning.
  QObject here;
  bool ran = false;
  EXPECT_EQ(lp::sendCall(&here, [&] { ran = true; }, 0), SendResult::Delivered);
  EXPECT_TRUE(ran);
}

TEST(UiCall, TimedOutCallNeverRunsLater) {
  ReceiverThread r;
  auto gate = r.block();
  std::atomic<bool> ran{false};
  EXPECT_EQ(lp::sendCall(r.receiver, [&] { ran = true; }, 50), SendResult::TimedOut);
  gate->set_value();
  r.drain();
  EXPECT_FALSE(ran);
}

TEST(UiCall, QueuedCallNeverWaitedForNeverRuns) {
  ReceiverThread r;
  auto gate = r.block();
  std::atomic<bool> ran{false};
  { lp::QueuedCall call = lp::queueCall(r.receiver, [&] { ran = true; }); }
  gate->set_value();
  r.drain();
  EXPECT_FALSE(ran);
}

TEST(UiCall, StopAbandonsTheWait) {
  ReceiverThread r;
  auto gate = r.block();
  std::atomic<bool> stop{false};
  std::atomic<bool> ran{false};
  std::thread closer([&] {
    std::this_thread::sleep_for(30ms);
    stop = true;
  });
  EXPECT_EQ(lp::sendCall(r.receiver, [&] { ran = true; }, -1, &stop),
            SendResult::Abandoned);
  closer.join();
  gate->set_value();
  r.drain();
  EXPECT_FALSE(ran);
}

TEST(UiCall, DeletedReceiverReportsNoReceiver) {
  ReceiverThread r;
  // The receiver is destroyed on its own thread while our call waits in its queue.
  auto gate = r.block([&] {
    delete r.receiver;
    r.receiver = nullptr;
  });
  std::promise<SendResult> result;
  std::promise<void> queued;
  QObject* receiver = r.receiver;
  std::thread worker([&] {
    lp::QueuedCall call = lp::queueCall(receiver, [] {});
    queued.set_value();
    result.set_value(call.wait(-1));
  });
  queued.get_future().wait();
  gate->set_value();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);  // a hang would be the fault
  EXPECT_EQ(f.get(), SendResult::NoReceiver);
  worker.join();
  EXPECT_EQ(lp::sendCall(nullptr, [] {}, 0), SendResult::NoReceiver);
}

TEST(UiCall, EndedReceiverThreadDoesNotHangTheSender) {
  ReceiverThread r;
  r.thread.quit();
  r.thread.wait();
  bool ran = false;
  EXPECT_EQ(lp::sendCall(r.receiver, [&] { ran = true; }, 50), SendResult::TimedOut);

  // A sender waiting without limit learns when the receiver is then destroyed.
  std::promise<SendResult> result;
  std::promise<void> queued;
  std::thread worker([&] {
    lp::QueuedCall call = lp::queueCall(r.receiver, [&] { ran = true; });
    queued.set_value();
    result.set_value(call.wait(-1));
  });
  queued.get_future().wait();
  delete r.receiver;
  r.receiver = nullptr;
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), SendResult::NoReceiver);
  worker.join();
  EXPECT_FALSE(ran);
}

}  // namespace
