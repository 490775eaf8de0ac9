// A chain of a conversion on a thread of its own, fed by the demuxer through a bounded queue: a
// few packets and a few MiB at most, so memory stays flat; a full queue holds the demuxer back.
// The thread is a plain one: it keeps the nice value and policy of the thread starting the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
struct AVPacket;
}

namespace clipkit {

inline constexpr size_t kQueuePackets = 8;
inline constexpr size_t kQueueBytes = 4 << 20;

class PacketQueue {
 public:
  PacketQueue() = default;
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Takes the packet's reference, waiting while the queue is full (an empty queue takes any
  // packet, however large).
  void push(AVPacket* pkt);
  // Moves the oldest packet into pkt, waiting for one; false once closed and empty.
  bool pop(AVPacket* pkt);
  // No more packets come; pop still hands out what is queued.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AVPacket*> packets_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

class ChainThread {
 public:
  // decode takes one packet; false once the chain wants no more.
  explicit ChainThread(std::function<bool(AVPacket*)> decode);
  ~ChainThread() { finish(); }
  ChainThread(const ChainThread&) = delete;
  ChainThread& operator=(const ChainThread&) = delete;

  // Hands a packet over (its reference is taken), waiting while the queue is full.
  void feed(AVPacket* pkt) { queue_.push(pkt); }
  bool done() const { return done_.load(); }
  // Closes the queue and waits until the chain has taken what is queued.
  void finish();

 private:
  void loop();

  std::function<bool(AVPacket*)> decode_;
  PacketQueue queue_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace clipkit
