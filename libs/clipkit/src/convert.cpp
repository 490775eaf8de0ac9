// The conversion worker: a transcode (the demuxer on the worker, the picture and the sound chain
// on threads of their own, one muxer that both write to), a re-mux or a byte copy; the output is
// written through the reservation's own descriptor and put under the reserved ".MP4" when closed.
#include "chain_thread.h"
#include "internal.h"
#include "muxer.h"
#include "output_file.h"
#include "picture_chain.h"
#include "sound_chain.h"
#include "span.h"
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace clipkit {

ConvertShared::~ConvertShared() {
  if (lastFrame) av_frame_free(&lastFrame);
  if (shownFrame) av_frame_free(&shownFrame);
}

bool openStreamDecoder(const AVStream* st, int threads, AVCodecContext*& ctx) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return false;
  ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) return false;
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  return avcodec_open2(ctx, codec, nullptr) >= 0;
}

bool decodePacket(AVCodecContext* dec, const AVPacket* p, AVFrame* frame,
                  const std::function<bool(AVFrame*)>& take) {
  if (avcodec_send_packet(dec, p) < 0 && p) return true;
  bool more = true;
  while (avcodec_receive_frame(dec, frame) >= 0) {
    if (!take(frame)) more = false;
    av_frame_unref(frame);
  }
  return more;
}

namespace {

// A conversion run: demux onto one timeline, the picture and the sound chain, one muxer.
class Transcoder {
 public:
  Transcoder(const ConvertJob& job, ConvertShared& shared) : job_(job), shared_(shared) {}
  ~Transcoder() {
    // The chains and the muxer go before the input whose streams they name.
    picture_.reset();
    sound_.reset();
    muxer_.reset();
    closeInput(in_);
  }

  JobEnd run() {
    if (!openInput()) {
      if (!shared_.stop.load()) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
      job_.files->discard();  // stopped while opening: nothing written
      return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    }
    if (!muxer_->create() || !picture_->openEncoder() || !sound_->openEncoder() || !muxer_->start())
      return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    bool readFailed = false;
    if (!demux(readFailed)) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};  // protected: only noise
    if (readFailed && !shared_.stop.load()) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
    // Flush everything that is in flight, also after a Stop, so the file is whole.
    if (!muxer_->stoppingHard()) {
      picture_->decode(nullptr);
      if (sound_->hasSource()) sound_->decode(nullptr);
      // Every picture for its full time; a still picture as long as the sound, and at least for
      // one output frame.
      int64_t endMs = picture_->picturesTaken() == 1
                          ? std::max(picture_->inputEndMs(), sound_->soundEndMs())
                          : picture_->inputEndMs();
      const unsigned fps = qualityProfile(job_.quality)->nominalFps;
      picture_->finish(endMs);
      sound_->finish(picture_->framesWritten(), fps);
      picture_->flushEncoder();
      sound_->flushEncoder();
    }
    if (muxer_->failed()) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    // A file without a picture is nothing to keep (a Stop or a full card before the first one).
    if (muxer_->picturesWritten() == 0) {
      job_.files->discard();
      if (shared_.stop.load() || muxer_->nearlyFull()) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
      // A span that begins after the source's last picture (its listed length was longer than
      // its pictures): nothing is left to convert, the source is done.
      if (readToEnd_ && job_.startMs > 0 && lastPictureMs_ < spanStartMs_) return {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
      return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    }
    if (!muxer_->finish() || !job_.files->commit()) return {WM_DRP_ERROR, job_.files->commitError()};
    if (shared_.stop.load() || muxer_->nearlyFull()) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    if (muxer_->sizeLimit()) return {WM_END_OF_TRANSCODE, MOVIE_END_SIZE_LIMIT};
    return {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
  }

 private:
  bool openInput() {
    in_ = clipkit::openInput(job_.source, nullptr, true, &shared_.stop);
    if (!in_) return false;
    vIdx_ = findVideoStream(in_);
    if (vIdx_ < 0) return false;
    // Spans count on the whole timeline (joined recordings restart their clock), from the first
    // picture when the pictures begin far after the start.
    const TimelineLength length = timelineLength(in_, vIdx_);
    Span span;
    span.leadInMs = length.leadInMs;
    span.startMs = std::max<int64_t>(0, job_.startMs) + length.leadInMs;
    const int64_t end = spanEndMs(job_, length.ms);
    span.lengthMs = end < 0 ? -1 : std::max<int64_t>(0, end - std::max<int64_t>(0, job_.startMs));
    spanStartMs_ = span.startMs;
    leadInMs_ = span.leadInMs;
    muxer_ = std::make_unique<Muxer>(job_, shared_, span);
    picture_ = std::make_unique<PictureChain>(job_, shared_, span, reach_, *muxer_);
    sound_ = std::make_unique<SoundChain>(job_, span, reach_, *muxer_);
    if (!picture_->openDecoder(in_->streams[vIdx_])) return false;
    aIdx_ = av_find_best_stream(in_, AVMEDIA_TYPE_AUDIO, -1, vIdx_, nullptr, 0);
    // A sound track we cannot decode: the output gets silence.
    if (aIdx_ >= 0 && !sound_->openDecoder(in_->streams[aIdx_])) aIdx_ = -1;
    if (aIdx_ < 0) picture_->setSilence(sound_.get());
    for (unsigned i = 0; i < in_->nb_streams; ++i)
      if ((int)i != vIdx_ && (int)i != aIdx_) in_->streams[i]->discard = AVDISCARD_ALL;
    timeline_ = std::make_unique<Timeline>(originMs(in_) * 1000);
    // A time seek is ambiguous once the clock restarts: such a span is read from the start.
    // So is one whose position the seek cannot express (a clock near the end of its range).
    if (job_.startMs > 0 && !length.restarts) {
      int64_t target = av_rescale(originMs(in_) + span.startMs, AV_TIME_BASE, 1000);
      if (target != AV_NOPTS_VALUE) av_seek_frame(in_, -1, target, AVSEEK_FLAG_BACKWARD);
    }
    return true;
  }

  // Reads the source and feeds both chains, each on its own thread, until both are past the
  // span, the source ends or the run stops; false for a protected source. readFailed: the source
  // could not be read whole.
  bool demux(bool& readFailed) {
    // A failed run ends a chain at once: the demuxer stops at its next packet.
    ChainThread picture([this](AVPacket* p) { return !muxer_->stoppingHard() && picture_->decode(p); });
    ChainThread sound([this](AVPacket* p) { return !muxer_->stoppingHard() && sound_->decode(p); });
    auto videoDone = [&] { return picture.done(); };
    auto audioDone = [&] { return aIdx_ < 0 || sound.done(); };
    AVPacket* pkt = av_packet_alloc();
    bool isProtected = false;
    while (!muxer_->stopping() && !(videoDone() && audioDone())) {
      int r = av_read_frame(in_, pkt);
      if (r == AVERROR_EOF) {
        readToEnd_ = true;
        break;
      }
      if (r < 0) {
        if (r == AVERROR(EAGAIN)) continue;
        readFailed = r != AVERROR_INVALIDDATA;  // damaged tails end the span, I/O errors fail it
        break;
      }
      if (av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
        isProtected = true;
        break;
      }
      // A packet the timeline cannot place has no time to convert at: left out.
      if ((pkt->stream_index == vIdx_ || pkt->stream_index == aIdx_) && !placeOnTimeline(pkt)) {
        av_packet_unref(pkt);
        continue;
      }
      if (pkt->stream_index == vIdx_) notePicture(pkt);
      if (pkt->stream_index == vIdx_ && !videoDone()) picture.feed(pkt);
      else if (pkt->stream_index == aIdx_ && !audioDone()) sound.feed(pkt);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    picture.finish();
    sound.finish();
    if (isProtected) return false;
    // Reads ending before the media the index names: the file was cut, the span is not whole.
    if (!muxer_->stopping() && !(videoDone() && audioDone()) && avio_size(in_->pb) < indexedEndBytes(in_))
      readFailed = true;
    return true;
  }

  bool placeOnTimeline(AVPacket* p) {
    // What lies before pictures that begin late is read only to decode what follows: it keeps
    // its clock, from the source's start, so that how that clock ran (a first picture held up to
    // the others, as writers without edit lists leave it) moves nothing after it.
    const AVStream* st = in_->streams[p->stream_index];
    const int64_t stamp = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    const int64_t origin = msToTs(originMs(in_), st->time_base);
    if (leadInMs_ > 0 && stamp != AV_NOPTS_VALUE && stamp - origin < msToTs(leadInMs_, st->time_base)) {
      if (p->dts != AV_NOPTS_VALUE) p->dts -= origin;
      if (p->pts != AV_NOPTS_VALUE) p->pts -= origin;
      return true;
    }
    return timeline_->placeRead(p, st, p->stream_index == vIdx_);
  }

  // The latest picture read, on the timeline.
  void notePicture(const AVPacket* p) {
    const int64_t stamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (stamp != AV_NOPTS_VALUE) lastPictureMs_ = std::max(lastPictureMs_, tsToMs(stamp, in_->streams[vIdx_]->time_base));
  }

  const ConvertJob& job_;
  ConvertShared& shared_;
  AVFormatContext* in_ = nullptr;
  int64_t spanStartMs_ = 0;
  int64_t leadInMs_ = 0;  // the time before the first picture, which nothing is kept of
  bool readToEnd_ = false;      // the source was read to its end
  int64_t lastPictureMs_ = -1;  // the latest picture read, on the timeline
  int vIdx_ = -1, aIdx_ = -1;
  std::unique_ptr<Timeline> timeline_;  // packet times on one timeline from the source's start
  Reach reach_;  // what the source's pictures and sound justify, for both chains
  std::unique_ptr<Muxer> muxer_;
  std::unique_ptr<PictureChain> picture_;
  std::unique_ptr<SoundChain> sound_;
};

JobEnd copyFile(const ConvertJob& job, ConvertShared& shared) {
  int64_t durationMs = 0;
  if (AVFormatContext* in = openInput(job.source)) {
    if (in->duration > 0) durationMs = in->duration / 1000;
    closeInput(in);
  }
  int src = ::open(job.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
  const int dst = job.files->fd();
  off_t total = ::lseek(src, 0, SEEK_END);
  ::lseek(src, 0, SEEK_SET);
  std::vector<char> buf(1 << 20);
  int64_t done = 0;
  bool failed = false, readError = false;
  while (!shared.stop.load()) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = true;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(dst, buf.data() + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        break;
      }
      off += w;
    }
    if (failed) break;
    done += n;
    if (total > 0 && durationMs > 0) shared.pos.store(std::max<int64_t>(1, durationMs * done / total));
  }
  ::close(src);
  bool stopped = shared.stop.load() && done < total;
  if (readError) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
  // A byte copy cut short is no playable file: a stopped copy keeps nothing.
  if (failed || stopped) {
    job.files->discard();
    if (stopped) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
  }
  if (!job.files->commit()) return {WM_DRP_ERROR, job.files->commitError()};
  if (durationMs > 0) shared.pos.store(durationMs);
  return {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
}

}  // namespace

int64_t spanEndMs(const ConvertJob& job, int64_t sourceDurationMs) {
  if (job.endMs < 0) return -1;
  if (job.lastPiece && sourceDurationMs >= 0 && sourceDurationMs - job.endMs < 1000) return -1;
  return job.endMs;
}

JobEnd runJob(const ConvertJob& job, ConvertShared& shared) {
  reservedHook(job.output);
  JobEnd end;
  if (job.mode == JobMode::Copy) {
    end = copyFile(job, shared);
  } else if (job.mode == JobMode::Remux) {
    // The span counts as the listed length does: on the timeline, from the first picture.
    TimelineLength length;
    if (AVFormatContext* in = openInput(job.source)) {
      length = timelineLength(in, findVideoStream(in));
      closeInput(in);
    }
    const int64_t spanEnd = spanEndMs(job, length.ms);
    RemuxRequest request;
    request.source = job.source;
    request.output = job.files->fd();
    request.startMs = job.startMs + length.leadInMs;
    request.endMs = spanEnd < 0 ? -1 : spanEnd + length.leadInMs;
    request.title = job.title;
    request.date = job.date;
    request.marker = kMarkerPrefix + std::string("-1");
    request.stop = &shared.stop;
    request.pos = &shared.pos;
    int r = remux(request, nullptr);
    const bool stopped = shared.stop.load();
    if (stopped && (r != 0 || shared.pos.load() == 0)) {
      job.files->discard();  // stopped before any picture was written
      end = {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    } else if (r == kRemuxSpanAfterEnd) {
      job.files->discard();  // nothing is left to convert: the source is done
      end = {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
    } else if (r != 0) {
      end = {WM_DRP_ERROR, r == -1 ? MOVIE_DRP_SOURCE_BROKEN : MOVIE_DRP_FAILED};
    } else if (!job.files->commit()) {
      end = {WM_DRP_ERROR, job.files->commitError()};
    } else {
      end = {WM_END_OF_TRANSCODE, stopped ? MOVIE_END_STOPPED : MOVIE_END_DONE};
    }
  } else {
    Transcoder t(job, shared);
    end = t.run();
  }
  if (end.msg == WM_DRP_ERROR) job.files->discard();
  return end;
}

}  // namespace clipkit
