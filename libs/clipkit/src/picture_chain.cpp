#include "picture_chain.h"

#include "levels.h"
#include "muxer.h"
#include "sound_chain.h"
#include "thread_counts.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace clipkit {

PictureChain::PictureChain(const ConvertJob& job, ConvertShared& shared, const Span& span,
                           Reach& reach, Muxer& muxer)
    : job_(job),
      shared_(shared),
      profile_(*qualityProfile(job.quality)),
      span_(span),
      reach_(reach),
      muxer_(muxer) {}

PictureChain::~PictureChain() {
  filterer_.reset();
  encoder_.reset();
  av_frame_free(&lastOut_);
  av_frame_free(&decoded_);
  av_frame_free(&filtered_);
}

bool PictureChain::openDecoder(AVStream* stream) {
  s_.in = stream;
  const int64_t pixels = (int64_t)stream->codecpar->width * stream->codecpar->height;
  if (!openStreamDecoder(stream, stageThreads(pixels, kSourcePixelsPerThread), s_.dec)) return false;
  decoded_ = av_frame_alloc();
  filterer_ = std::make_unique<QueueThread<AVFrame>>([this](AVFrame* f) { return push(f); });
  return true;
}

bool PictureChain::openEncoder() {
  const int fps = (int)profile_.nominalFps;
  bool avc = profile_.kind != VideoKind::Mpeg4Simple;
  const AVCodec* vc = avcodec_find_encoder_by_name(avc ? "libx264" : "mpeg4");
  if (!vc) return false;
  s_.enc = avcodec_alloc_context3(vc);
  s_.enc->width = profile_.width;
  s_.enc->height = profile_.height;
  s_.enc->sample_aspect_ratio = AVRational{1, 1};
  s_.enc->pix_fmt = AV_PIX_FMT_YUV420P;
  s_.enc->time_base = AVRational{1, fps};
  s_.enc->framerate = AVRational{fps, 1};
  s_.enc->bit_rate = (int64_t)job_.videoKbps * 1000;
  s_.enc->gop_size = fps * 2;
  s_.enc->thread_count = avc ? x264Threads((int64_t)profile_.width * profile_.height) : 1;
  s_.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avc) {
    // The rate keeps its value; the declared level holds it, peak and buffer stay within it.
    const AvcLevel& level = avcLevelFor(profile_.width, profile_.height, fps, job_.videoKbps, profile_.level);
    s_.enc->level = level.idc;
    s_.enc->rc_max_rate = std::min<int64_t>(s_.enc->bit_rate * 3 / 2, level.maxKbps * 1000LL);
    s_.enc->rc_buffer_size = (int)std::min<int64_t>(s_.enc->bit_rate * 2, level.maxCpbKbit * 1000LL);
    av_opt_set(s_.enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(s_.enc->priv_data, "profile", profile_.kind == VideoKind::AvcMain ? "main" : "baseline",
               0);
  } else {
    s_.enc->level = profile_.level;
    s_.enc->profile = FF_PROFILE_MPEG4_SIMPLE;
    s_.enc->max_b_frames = 0;
    s_.enc->slices = commandLineMpeg4Slices(profile_.height);
    s_.enc->bit_rate_tolerance = (int)std::min<int64_t>(INT32_MAX, s_.enc->bit_rate);
    s_.enc->rc_max_rate = s_.enc->bit_rate;
    s_.enc->rc_buffer_size = (int)std::min<int64_t>(s_.enc->bit_rate * 2, kMpeg4SimpleL3VbvBits);
  }
  if (avcodec_open2(s_.enc, vc, nullptr) < 0) return false;
  s_.out = muxer_.addStream(s_.enc);
  if (!s_.out) return false;
  filtered_ = av_frame_alloc();
  // A Stop or a failed write ends the encoding; pictures still queued are dropped.
  encoder_ = std::make_unique<QueueThread<AVFrame>>(
      [this](AVFrame* f) { return !muxer_.stoppingHard() && muxer_.encode(s_.enc, s_.out, f, s_.pkt, true); });
  return true;
}

// The shape is decided on the picture as shown.
bool PictureChain::makeGraph(const AVFrame* f) {
  w_ = f->width;
  h_ = f->height;
  fmt_ = f->format;
  sar_ = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : s_.in->codecpar->sample_aspect_ratio;
  if (sar_.num <= 0 || sar_.den <= 0) sar_ = AVRational{1, 1};
  bool swapsSides = false;
  std::string upright = uprightFilters(s_.in, &swapsSides);
  if (!upright.empty()) upright += ",";
  const int shownW = swapsSides ? h_ : w_, shownH = swapsSides ? w_ : h_;
  const AVRational shownSar = swapsSides ? AVRational{sar_.den, sar_.num} : sar_;
  const int W = profile_.width, H = profile_.height;
  double dar = (double)shownW * shownSar.num / ((double)shownH * shownSar.den);
  double target = (double)W / H;
  auto even = [](double v) { return std::max(2, (int)std::lround(v / 2) * 2); };
  char shape[256];
  if (job_.squeezed == 3) {
    int cw = shownW, ch = shownH;
    if (dar > target) cw = std::min(shownW, even(shownH * target * shownSar.den / shownSar.num));
    else ch = std::min(shownH, even(shownW * (double)shownSar.num / (shownSar.den * target)));
    snprintf(shape, sizeof shape, "crop=%d:%d,scale=%d:%d:flags=bicubic,format=yuv420p", cw, ch, W, H);
  } else {
    int iw = W, ih = H;
    if (dar > target) ih = std::min(H, even(W / dar));
    else iw = std::min(W, even(H * dar));
    snprintf(shape, sizeof shape, "scale=%d:%d:flags=bicubic,format=yuv420p,pad=%d:%d:%d:%d:black",
             iw, ih, W, H, (W - iw) / 2, (H - ih) / 2);
  }
  char chain[512];
  // The first graph starts the timeline at 0 (a late first picture is repeated back to it); a
  // graph made again midway goes on from where the pictures are.
  snprintf(chain, sizeof chain, "yadif=mode=0:parity=-1:deint=1,fps=%u%s,%s%s,setsar=1",
           profile_.nominalFps, graphs_++ == 0 ? ":start_time=0" : "", upright.c_str(), shape);
  AVRational tb = s_.in->time_base;
  char args[256];
  snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", w_,
           h_, fmt_, tb.num, tb.den, sar_.num, sar_.den);
  return makeFilterGraph(s_.graph, s_.src, s_.sink, "buffer", "buffersink", args, chain,
                         stageThreads((int64_t)w_ * h_, kSourcePixelsPerThread));
}

bool PictureChain::decode(AVPacket* p) {
  if (p && (p->flags & AV_PKT_FLAG_DISCARD)) noteDropped(*p);
  const bool more = decodePacket(s_.dec, p, s_.frame, [this](AVFrame* f) { return handOver(f); });
  if (!p) filterer_->finish();
  return more;
}

// A source picture's duration as far as the source justifies it: its own, else a frame at the
// stream's rate, and at most Reach::kLongestStepMs however long a damaged clock says it lasts.
int64_t PictureChain::justifiedDuration(int64_t duration) const {
  const AVRational tb = s_.in->time_base;
  if (duration <= 0) duration = s_.in->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(s_.in->avg_frame_rate), tb) : 0;
  return std::min(duration, msToTs(Reach::kLongestStepMs, tb));
}

// A picture the reader marks to discard (an edit's lead-in, a fragment whose times fall below
// the damaged ones before it) is decoded but never shown, yet takes its time on the timeline: the
// picture shown before it is held over it, by the frame-rate stage up to the next one shown, and
// to its end where no other follows.
void PictureChain::noteDropped(const AVPacket& p) {
  const AVRational tb = s_.in->time_base;
  const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
  if (ts == AV_NOPTS_VALUE) return;
  const int64_t rel = ts - msToTs(span_.startMs, tb);
  const int64_t relMs = tsToMs(rel, tb);
  if (rel < 0 || span_.isPastEnd(relMs) || !reach_.admits(relMs)) return;
  const int64_t endMs = relMs + tsToMs(justifiedDuration(p.duration), tb);
  reach_.picturesTo(endMs);
  droppedEndMs_ = std::max(droppedEndMs_, span_.clamp(endMs));
}

// Hands a decoded frame to the filter thread with its time relative to the span's start and its
// duration as far as the source justifies it; false when the frame lies past the span's end.
bool PictureChain::handOver(AVFrame* f) {
  AVRational tb = s_.in->time_base;
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  if (ts == AV_NOPTS_VALUE) return true;
  int64_t rel = ts - msToTs(span_.startMs, tb);
  if (rel < 0) return true;
  const int64_t relMs = tsToMs(rel, tb);
  if (span_.isPastEnd(relMs)) return false;
  if (!reach_.admits(relMs)) return true;
  const int64_t duration = justifiedDuration(f->pkt_duration);
  reach_.picturesTo(relMs + tsToMs(duration, tb));
  if (av_frame_ref(decoded_, f) < 0) return true;
  decoded_->pts = rel;
  decoded_->pkt_duration = duration;
  filterer_->feed(decoded_);
  return true;
}

// Hands a decoded frame (its time relative to the span) to the graph; false when the run stops
// or the graph cannot be made.
bool PictureChain::push(AVFrame* f) {
  if (muxer_.stoppingHard()) return false;
  AVRational tb = s_.in->time_base;
  const int64_t rel = f->pts;
  if (!s_.graph || f->width != w_ || f->height != h_ || f->format != fmt_) {
    if (s_.graph) flushGraph(rel);  // the old graph's last picture lasts up to this one
    if (!makeGraph(f)) {
      muxer_.fail();
      return false;
    }
  }
  inputEndMs_ = std::max(inputEndMs_, span_.clamp(tsToMs(rel + f->pkt_duration, tb)));
  ++picturesTaken_;
  if (av_buffersrc_add_frame_flags(s_.src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return true;
  drain();
  return true;
}

// Ends the graph at endPts (source time base, relative to the span): the last picture lasts up
// to there, so the frame-rate stage shows it for its full time.
void PictureChain::flushGraph(int64_t endPts) {
  if (av_buffersrc_close(s_.src, endPts, 0) < 0) return;
  drain();
}

void PictureChain::drain() {
  while (!muxer_.stoppingHard()) {
    if (av_buffersink_get_frame(s_.sink, s_.filtered) < 0) return;
    if ((targetFrames_ >= 0 && s_.filtered->pts >= targetFrames_) || s_.filtered->pts < videoEndPts_) {
      av_frame_unref(s_.filtered);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(shared_.frameMutex);
      if (!shared_.lastFrame) shared_.lastFrame = av_frame_alloc();
      av_frame_unref(shared_.lastFrame);
      av_frame_ref(shared_.lastFrame, s_.filtered);
    }
    s_.filtered->pict_type = AV_PICTURE_TYPE_NONE;
    videoEndPts_ = std::max(videoEndPts_, s_.filtered->pts + 1);
    if (!lastOut_) lastOut_ = av_frame_alloc();
    av_frame_unref(lastOut_);
    av_frame_ref(lastOut_, s_.filtered);
    encode(s_.filtered);
    av_frame_unref(s_.filtered);
    if (silence_) silence_->fillSilence(videoEndPts_, profile_.nominalFps);
  }
}

void PictureChain::encode(AVFrame* f) {
  if (!encoder_ || av_frame_ref(filtered_, f) < 0) return;
  encoder_->feed(filtered_);
}

void PictureChain::finish(int64_t endMs) {
  // The slot the end rounds to, as the frame-rate stage rounds it when the graph is closed there:
  // a 29.97 fps source's last picture keeps its slot at 30 fps.
  targetFrames_ = std::max<int64_t>(1, av_rescale(endMs, profile_.nominalFps, 1000));
  if (s_.graph) flushGraph(msToTs(endMs, s_.in->time_base));
  while (lastOut_ && videoEndPts_ < targetFrames_ && !muxer_.stoppingHard()) {
    lastOut_->pts = videoEndPts_++;
    lastOut_->pict_type = AV_PICTURE_TYPE_NONE;
    encode(lastOut_);
  }
}

void PictureChain::flushEncoder() {
  if (!encoder_) return;
  encoder_->finish();  // every queued picture encoded
  muxer_.encode(s_.enc, s_.out, nullptr, s_.pkt, true);
}

}  // namespace clipkit
