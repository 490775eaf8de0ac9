/*
 * Writes a conversion's MP4 through FFmpeg into a descriptor the job already holds, using write
 * and seek callbacks. A Muxer runs create(), addStream() once per encoder, start(), then encode()
 * from both chains, and finish(). Writes happen one at a time under writeMutex_, and each one
 * first checks the byte limit and, at intervals, the room left on the volume. Test limits are
 * process-wide behind a mutex, and each Muxer copies them when it is built.
 */
#include "muxer.h"

#include "free_room.h"
#include "output_file.h"

#include "platform/files.h"
#include "platform/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace clipkit {

namespace {

// Guards gLimits. Readers take a copy under the lock, so hooks run without holding it.
std::mutex gLimitsMutex;
testing::Limits gLimits;  // 4 GiB - 1 (the FAT32 file limit), the real volume

int writePacket(void* opaque, uint8_t* buf, int size) {
  const int fd = (int)(intptr_t)opaque;
  if (lp::files::writeAll(fd, std::string_view(reinterpret_cast<const char*>(buf), (size_t)size)))
    return size;
  // errno 0 becomes EIO, so a failed write never reads as success.
  return AVERROR(errno ? errno : EIO);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  const int fd = (int)(intptr_t)opaque;
  // A size query is answered from fstat, without moving the file position.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  // AVSEEK_FORCE is only a hint bit. It is cleared so lseek gets a plain SEEK_SET, SEEK_CUR or
  // SEEK_END.
  const off_t at = ::lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : (int64_t)at;
}

}  // namespace

testing::Limits currentLimits() {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  return gLimits;
}

void reservedHook(const fs::path& output) {
  if (const testing::Limits limits = currentLimits(); limits.reserved) limits.reserved(output);
}

AVIOContext* openWriter(int fd) {
  constexpr int kBufferBytes = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) return nullptr;
  AVIOContext* pb = avio_alloc_context(buffer, kBufferBytes, 1, (void*)(intptr_t)fd, nullptr,
                                       writePacket, seekTo);
  // The context was not made, so the buffer is still ours to free.
  if (!pb) av_free(buffer);
  return pb;
}

bool closeWriter(AVIOContext*& pb) {
  if (!pb) return true;
  // Flushed before pb->error is read, so failures of still-buffered bytes are counted.
  avio_flush(pb);
  const bool ok = pb->error >= 0;
  // The buffer is freed here because it may have been replaced since openWriter. avio_context_free
  // then nulls pb, so a second call (finish, then the destructor) does nothing.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return ok;
}

void testing::setLimits(const testing::Limits& limits) {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  gLimits = limits;
  lp::files::testing::actAsFuseFat(limits.actAsFuseFat);
}

bool volumeRoom(const fs::path& folder, int64_t written, uint64_t& freeBytes, uint64_t& totalBytes) {
  const testing::Limits limits = currentLimits();
  if (!limits.freeSpace) return lp::files::volumeSpace(folder, freeBytes, totalBytes);
  if (!limits.freeSpace(folder, written, freeBytes)) return false;
  // A test hook gives only free bytes, so the total is reported as the same figure.
  totalBytes = freeBytes;
  return true;
}

void setOutputMetadata(AVFormatContext* out, const std::string& title, const std::string& date,
                       const std::string& marker) {
  // The title box is UTF-8, but a title made from a file name may carry any bytes.
  const std::string shownTitle = lp::utf8::displayText(title);
  if (!shownTitle.empty()) av_dict_set(&out->metadata, "title", shownTitle.c_str(), 0);
  if (!date.empty()) {
    av_dict_set(&out->metadata, "date", date.c_str(), 0);
    av_dict_set(&out->metadata, "creation_time", date.c_str(), 0);
  }
  if (!marker.empty()) av_dict_set(&out->metadata, "encoding_tool", marker.c_str(), 0);
}

Muxer::Muxer(const ConvertJob& job, ConvertShared& shared, const Span& span)
    : job_(job), shared_(shared), span_(span), limits_(currentLimits()) {}

Muxer::~Muxer() {
  if (out_) {
    closeWriter(out_->pb);
    avformat_free_context(out_);
  }
}

bool Muxer::create() {
  // The temporary path only names the output here. No file is opened; start() attaches the
  // descriptor.
  if (avformat_alloc_output_context2(&out_, nullptr, "mp4", job_.temporary.c_str()) < 0) return false;
  setOutputMetadata(out_, job_.title, job_.date, kMarkerPrefix + std::to_string(job_.quality));
  return true;
}

AVStream* Muxer::addStream(const AVCodecContext* enc) {
  AVStream* st = avformat_new_stream(out_, nullptr);
  if (!st) return nullptr;
  avcodec_parameters_from_context(st->codecpar, enc);
  st->time_base = enc->time_base;
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) st->avg_frame_rate = enc->framerate;
  return st;
}

bool Muxer::start() {
  // Through the descriptor we created: never reopened by name.
  out_->pb = openWriter(job_.files->fd());
  if (!out_->pb) return false;
  // Marks pb as the caller's, so avformat_free_context leaves it to closeWriter.
  out_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // No faststart: moving the index to the front would rewrite the whole file on the card.
  if (avformat_write_header(out_, nullptr) < 0) return false;
  // Byte counting starts with the header.
  handedBytes_ = avio_tell(out_->pb);
  return true;
}

bool Muxer::encode(AVCodecContext* enc, AVStream* st, AVFrame* f, AVPacket* pkt, bool picture) {
  // A real frame the encoder refuses is dropped and writing goes on. A refused flush ends writing.
  if (avcodec_send_frame(enc, f) < 0) return f != nullptr;
  while (true) {
    int r = avcodec_receive_packet(enc, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      writeFailed_ = true;
      return false;
    }
    // Checked per packet, so a limit or failure hit by the other chain stops this one too. The
    // packet is unreferenced either way.
    bool ok = !stoppingHard() && write(pkt, enc, st, picture);
    av_packet_unref(pkt);
    if (!ok) return false;
  }
}

bool Muxer::write(AVPacket* p, AVCodecContext* enc, AVStream* st, bool picture) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  // What the file holds once the packets the muxer still keeps back for interleaving are out.
  int64_t written = handedBytes_;
  int64_t indexEstimate = indexEstimateBytes(packets_);
  // Example: limit 4294967295, 4294000000 written, 500000-byte packet, 600000 estimated index
  // gives 4295100000, which is over the limit, so writing stops.
  if (written + p->size + indexEstimate > limits_.maxOutputBytes) {
    sizeLimit_ = true;
    return false;
  }
  // nextSpaceCheck_ starts at 0, so the first packet checks. If the room cannot be read, writing
  // goes on.
  if (written >= nextSpaceCheck_) {
    nextSpaceCheck_ = written + limits_.spaceCheckEvery;
    uint64_t freeBytes = 0, total = 0;
    if (volumeRoom(job_.temporary.parent_path(), written, freeBytes, total) &&
        roomRunsOut(freeBytes, indexEstimate)) {
      nearlyFull_ = true;  // stop while the index still fits
      return false;
    }
  }
  // Size and end time are taken first because av_interleaved_write_frame takes the packet's
  // contents.
  const int64_t size = p->size;
  if (picture && p->duration <= 0) p->duration = 1;  // one frame: the last sample keeps its length
  av_packet_rescale_ts(p, enc->time_base, st->time_base);
  p->stream_index = st->index;
  int64_t endMs = picture && p->pts != AV_NOPTS_VALUE ? tsToMs(p->pts + p->duration, st->time_base)
                                                      : -1;
  if (av_interleaved_write_frame(out_, p) < 0) {
    writeFailed_ = true;
    return false;
  }
  ++packets_;
  handedBytes_ += size;
  if (picture) ++picturesWritten_;
  if (endMs >= 0) {
    int64_t pos = std::max<int64_t>(1, span_.startMs + endMs);
    // Progress only moves forward and is at least 1.
    if (pos > shared_.pos.load()) shared_.pos.store(pos);
  }
  return true;
}

bool Muxer::finish() {
  const bool written = av_write_trailer(out_) >= 0;
  // The writer is freed even when the trailer failed. Either failure fails the finish.
  return closeWriter(out_->pb) && written;
}

}  // namespace clipkit
