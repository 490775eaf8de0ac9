/*
 * Moves FFmpeg packets or frames between threads through a bounded queue, drained by a worker
 * thread. push moves the caller's reference into a newly allocated holder, then waits for room by
 * count and bytes. pop waits for an item or close, moves the reference out and frees the holder.
 * QueueThread's loop pops until the queue is closed and empty, and finish must close before
 * joining or the loop would wait for ever.
 */
#include "chain_thread.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace clipkit {

namespace {

// What the queues need of each kind of item.
AVPacket* allocate(AVPacket*) { return av_packet_alloc(); }
AVFrame* allocate(AVFrame*) { return av_frame_alloc(); }
void release(AVPacket* p) { av_packet_free(&p); }
void release(AVFrame* f) { av_frame_free(&f); }
void moveInto(AVPacket* to, AVPacket* from) { av_packet_move_ref(to, from); }
void moveInto(AVFrame* to, AVFrame* from) { av_frame_move_ref(to, from); }
void drop(AVPacket* p) { av_packet_unref(p); }
void drop(AVFrame* f) { av_frame_unref(f); }
size_t bytesOf(const AVPacket* p) { return size_t(p->size); }
size_t bytesOf(const AVFrame* f) {
  size_t bytes = 0;
  for (const AVBufferRef* plane : f->buf)
    if (plane) bytes += plane->size;
  return bytes;
}

}  // namespace

template <typename Item>
HandoffQueue<Item>::~HandoffQueue() {
  for (Item* item : items_) release(item);
}

template <typename Item>
void HandoffQueue<Item>::push(Item* item) {
  Item* held = allocate(item);
  moveInto(held, item);
  const size_t bytes = bytesOf(held);
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue always accepts, so an item larger than kQueueBytes, such as a 6 MiB frame,
  // enters alone instead of blocking for ever.
  changed_.wait(lock, [&] { return items_.empty() || (items_.size() < kQueueItems && bytes_ + bytes <= kQueueBytes); });
  bytes_ += bytes;
  items_.push_back(held);
  changed_.notify_all();
}

template <typename Item>
bool HandoffQueue<Item>::pop(Item* item) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return false;
  Item* held = items_.front();
  items_.pop_front();
  bytes_ -= bytesOf(held);
  changed_.notify_all();
  lock.unlock();
  moveInto(item, held);
  release(held);
  return true;
}

template <typename Item>
void HandoffQueue<Item>::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

template <typename Item>
QueueThread<Item>::QueueThread(std::function<bool(Item*)> take)
    : take_(std::move(take)), thread_([this] { loop(); }) {}

template <typename Item>
void QueueThread<Item>::loop() {
  Item* item = allocate(static_cast<Item*>(nullptr));
  while (queue_.pop(item)) {
    // Once take refuses, done_ stays true and later items are only unreferenced, so the feeder is
    // never held back by a stopped consumer.
    if (!done_.load()) done_.store(!take_(item));
    drop(item);
  }
  release(item);
}

template <typename Item>
void QueueThread<Item>::finish() {
  queue_.close();
  // joinable makes a second finish, such as the destructor's after an explicit call, return
  // without joining again.
  if (thread_.joinable()) thread_.join();
}

template class HandoffQueue<AVPacket>;
template class HandoffQueue<AVFrame>;
template class QueueThread<AVPacket>;
template class QueueThread<AVFrame>;

}  // namespace clipkit
