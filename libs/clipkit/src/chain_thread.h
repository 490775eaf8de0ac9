// The threads of a conversion and the bounded queues between them: a chain on a thread of its
// own is fed by the demuxer, and the picture chain hands its pictures to an encoding thread.
// A queue holds a few items and a few MiB at most, so memory stays flat; a full queue holds its
// feeder back. The threads are plain ones: they keep the nice value and policy of the thread
// starting the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
struct AVFrame;
struct AVPacket;
}

namespace clipkit {

inline constexpr size_t kQueueItems = 8;
inline constexpr size_t kQueueBytes = 4 << 20;

// Hands packets or frames (their references moved or added into items of its own) from one
// thread to another.
template <typename Item>
class HandoffQueue {
 public:
  HandoffQueue() = default;
  ~HandoffQueue();
  HandoffQueue(const HandoffQueue&) = delete;
  HandoffQueue& operator=(const HandoffQueue&) = delete;

  // Takes over the item's reference, waiting while the queue is full (an empty queue takes any
  // item, however large).
  void push(Item* item);
  // Moves the oldest item's reference into item, waiting for one; false once closed and empty.
  bool pop(Item* item);
  // No more items come; pop still hands out what is queued.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item*> items_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

extern template class HandoffQueue<AVPacket>;
extern template class HandoffQueue<AVFrame>;

// A thread taking each item of its queue in turn.
template <typename Item>
class QueueThread {
 public:
  // take handles one item; false once it wants no more (the rest of the queue is still taken,
  // and dropped, so the feeder is never held back).
  explicit QueueThread(std::function<bool(Item*)> take);
  ~QueueThread() { finish(); }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  // Hands an item over (its reference is taken), waiting while the queue is full.
  void feed(Item* item) { queue_.push(item); }
  bool done() const { return done_.load(); }
  // Closes the queue and waits until the thread has taken what is queued.
  void finish();

 private:
  void loop();

  std::function<bool(Item*)> take_;
  HandoffQueue<Item> queue_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

extern template class QueueThread<AVPacket>;
extern template class QueueThread<AVFrame>;

// A chain fed with the demuxer's packets.
using ChainThread = QueueThread<AVPacket>;

}  // namespace clipkit
