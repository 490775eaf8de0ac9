// The one writer of a conversion's output: MP4 into "<name>.tmp", packets from both chains (each
// encodes on its own thread, the writing is one at a time, in time-stamp order), watching the
// 4 GiB limit and the room left on the target.
#pragma once

#include "internal.h"
#include "span.h"

#include "clipkit/testing.h"

#include <atomic>
#include <mutex>

extern "C" {
struct AVCodecContext;
struct AVIOContext;
struct AVPacket;
}

namespace clipkit {

class Muxer {
 public:
  Muxer(const ConvertJob& job, ConvertShared& shared, const Span& span);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // The output with its metadata; streams are added next, then start() writes the header.
  bool create();
  AVStream* addStream(const AVCodecContext* enc);
  bool start();
  // Sends f (null: the flush) to enc and writes what it gives; false once writing must end.
  bool encode(AVCodecContext* enc, AVStream* st, AVFrame* f, AVPacket* pkt, bool picture);
  // Index and close; false when that fails.
  bool finish();

  void fail() { writeFailed_ = true; }
  // Limits and failures end writing at once; a Stop still flushes what is encoded.
  bool stoppingHard() const { return sizeLimit_ || nearlyFull_ || writeFailed_; }
  bool stopping() const { return shared_.stop.load(std::memory_order_relaxed) || stoppingHard(); }
  bool sizeLimit() const { return sizeLimit_; }
  bool nearlyFull() const { return nearlyFull_; }
  bool failed() const { return writeFailed_; }
  // Once the chains are done.
  int64_t picturesWritten() const { return picturesWritten_; }
  const testing::Limits& limits() const { return limits_; }

 private:
  bool write(AVPacket* p, AVCodecContext* enc, AVStream* st, bool picture);

  const ConvertJob& job_;
  ConvertShared& shared_;
  const Span span_;
  std::mutex writeMutex_;  // both chains write; the rest below is guarded by it
  const testing::Limits limits_;
  AVFormatContext* out_ = nullptr;
  int64_t packets_ = 0;
  int64_t handedBytes_ = 0;  // the header and every packet handed to the muxer
  int64_t picturesWritten_ = 0;
  int64_t nextSpaceCheck_ = 0;
  // Read by every thread of the run without the lock.
  std::atomic<bool> sizeLimit_{false}, nearlyFull_{false}, writeFailed_{false};
};

// The limits tests set (the real ones otherwise).
testing::Limits currentLimits();

// Our own FFmpeg output over a descriptor: writes, and seeks (the MP4 muxer goes back to finish
// its boxes; a size asked is the file's). Null when out of memory. The descriptor stays the
// caller's: nothing is opened by name.
AVIOContext* openWriter(int fd);
// Flushes and frees the writer; false when a write failed.
bool closeWriter(AVIOContext*& pb);

// Output metadata as our files carry it (empty texts are left out).
void setOutputMetadata(AVFormatContext* out, const std::string& title, const std::string& date,
                       const std::string& marker);

}  // namespace clipkit
