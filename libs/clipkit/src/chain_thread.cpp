#include "chain_thread.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace clipkit {

PacketQueue::~PacketQueue() {
  for (AVPacket* p : packets_) av_packet_free(&p);
}

void PacketQueue::push(AVPacket* pkt) {
  AVPacket* held = av_packet_alloc();
  av_packet_move_ref(held, pkt);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return packets_.empty() ||
           (packets_.size() < kQueuePackets && bytes_ + held->size <= kQueueBytes);
  });
  bytes_ += held->size;
  packets_.push_back(held);
  changed_.notify_all();
}

bool PacketQueue::pop(AVPacket* pkt) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !packets_.empty() || closed_; });
  if (packets_.empty()) return false;
  AVPacket* held = packets_.front();
  packets_.pop_front();
  bytes_ -= held->size;
  changed_.notify_all();
  lock.unlock();
  av_packet_move_ref(pkt, held);
  av_packet_free(&held);
  return true;
}

void PacketQueue::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

ChainThread::ChainThread(std::function<bool(AVPacket*)> decode)
    : decode_(std::move(decode)), thread_([this] { loop(); }) {}

void ChainThread::loop() {
  AVPacket* pkt = av_packet_alloc();
  // A chain past its end still empties the queue, so the demuxer is never held back.
  while (queue_.pop(pkt)) {
    if (!done_.load()) done_.store(!decode_(pkt));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
}

void ChainThread::finish() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace clipkit
