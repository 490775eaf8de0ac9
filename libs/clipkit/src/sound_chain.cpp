/*
 * Turns one source sound track into AAC for the muxer: decode hands each frame to push, which
 * places it on the span's sample count and feeds a filter graph; drain moves the graph's output
 * into a sample queue, and encodeQueued cuts it into whole encoder frames. openEncoder must run
 * before any decode, and finish then flushEncoder end the track. The graph is rebuilt whenever the
 * input's rate, format or layout changes, and the queue's running sample count (nextPts_) keeps
 * successive graphs joined without gaps or overlaps. Reach is shared with the picture chain, so
 * each sound frame taken widens how far the source counts as real.
 */
#include "sound_chain.h"

#include "muxer.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
}

namespace clipkit {

SoundChain::SoundChain(const ConvertJob& job, const Span& span, Reach& reach, Muxer& muxer)
    : job_(job), span_(span), reach_(reach), muxer_(muxer) {}

SoundChain::~SoundChain() {
  av_channel_layout_uninit(&layout_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&block_);
}

bool SoundChain::openDecoder(AVStream* stream) {
  s_.in = stream;
  // On failure the context is freed, leaving s_.dec null, so hasSource reports false and finish
  // writes silence.
  if (!openStreamDecoder(stream, 1, s_.dec)) avcodec_free_context(&s_.dec);
  return s_.dec != nullptr;
}

bool SoundChain::openEncoder() {
  int srcRate = s_.dec ? s_.dec->sample_rate : 48000;
  // 22050 or 44100 divide by 11025 and give 44100; 32000, 48000 or no decoder give 48000.
  outRate_ = (srcRate % 11025 == 0) ? 44100 : 48000;
  const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!ac) return false;
  s_.enc = avcodec_alloc_context3(ac);
  s_.enc->sample_rate = outRate_;
  av_channel_layout_default(&s_.enc->ch_layout, job_.sound == 1 ? 1 : 2);
  s_.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s_.enc->bit_rate = (int64_t)job_.audioKbps * 1000;
  s_.enc->time_base = AVRational{1, outRate_};
  s_.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(s_.enc, ac, nullptr) < 0) return false;
  // The queue starts one encoder frame long; av_audio_fifo_write grows it as needed.
  fifo_ = av_audio_fifo_alloc(s_.enc->sample_fmt, s_.enc->ch_layout.nb_channels, frameSize());
  block_ = av_frame_alloc();
  if (!fifo_ || !block_) return false;
  s_.out = muxer_.addStream(s_.enc);
  return s_.out != nullptr;
}

// 1024 is used when the encoder reports no fixed frame size.
int SoundChain::frameSize() const { return s_.enc->frame_size > 0 ? s_.enc->frame_size : 1024; }

bool SoundChain::makeGraph(const AVFrame* f) {
  rate_ = f->sample_rate;
  fmt_ = f->format;
  av_channel_layout_uninit(&layout_);
  av_channel_layout_copy(&layout_, &f->ch_layout);
  char layout[128] = "stereo";
  av_channel_layout_describe(&layout_, layout, sizeof layout);
  char args[320];
  snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", rate_,
           rate_, av_get_sample_fmt_name((AVSampleFormat)fmt_), layout);
  char chain[320];
  // Trimmed by time stamps against the span (pts count samples from the span's start), so sound
  // read from the key frame before the start never shifts the piece's sound or its end.
  std::string trim = "atrim=start_pts=0";
  // end_pts counts samples at the input rate: a 10000 ms span at 48000 Hz ends at 480000.
  if (span_.lengthMs >= 0) trim += ":end_pts=" + std::to_string(av_rescale(span_.lengthMs, rate_, 1000));
  // Only the first graph starts at output time 0; later graphs keep their own times, and queue
  // joins them to what came before.
  snprintf(chain, sizeof chain, "%s,aresample=%d:async=1%s,%saformat=sample_fmts=fltp:channel_layouts=%s",
           trim.c_str(), outRate_, graphs_++ == 0 ? ":first_pts=0" : "",
           job_.sound == 2 ? "volume=0," : "", job_.sound == 1 ? "mono" : "stereo");
  return makeFilterGraph(s_.graph, s_.src, s_.sink, "abuffer", "abuffersink", args, chain);
}

bool SoundChain::decode(AVPacket* p) {
  return decodePacket(s_.dec, p, s_.frame, [this](AVFrame* f) { return push(f); });
}

bool SoundChain::push(AVFrame* f) {
  AVRational tb = s_.in->time_base;
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  if (ts == AV_NOPTS_VALUE || f->sample_rate <= 0) return true;
  // rel is the frame's time from the span's start, in the stream's time base.
  int64_t rel = ts - msToTs(span_.startMs, tb);
  int64_t relMs = tsToMs(rel, tb);
  // Frames up to a second early still go in, so their part after the start is kept.
  if (relMs + 1000 < 0) return true;  // far before the span: atrim drops the edge
  // False tells the caller to stop reading sound.
  if (span_.isPastEnd(relMs)) return false;
  // A frame past the shared reach is skipped, but reading goes on.
  if (!reach_.admits(relMs)) return true;
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // Channels in no declared order (WMA, PCM in AVI or WAV): every frame is read as the usual
    // layout of that many channels, so the graph made for the first one serves them all.
    const int channels = f->ch_layout.nb_channels;
    av_channel_layout_uninit(&f->ch_layout);
    av_channel_layout_default(&f->ch_layout, channels);
  }
  if (!s_.graph || f->sample_rate != rate_ || f->format != fmt_ ||
      av_channel_layout_compare(&f->ch_layout, &layout_) != 0) {
    // The old graph's tail is queued before the new graph replaces it.
    if (s_.graph) flushGraph();
    if (!makeGraph(f)) {
      muxer_.fail();
      return false;
    }
  }
  // pts becomes samples at the input rate from the span's start, the units atrim and aresample
  // work in.
  f->pts = av_rescale_q(rel, tb, AVRational{1, f->sample_rate});
  // 1024 samples at 48000 Hz advance the reach by 21 ms.
  reach_.soundTo(relMs + av_rescale(f->nb_samples, 1000, f->sample_rate));
  soundEndMs_ = std::max(soundEndMs_, span_.clamp(av_rescale(f->pts + f->nb_samples, 1000, f->sample_rate)));
  // A frame the graph refuses is dropped without stopping the chain.
  if (av_buffersrc_add_frame_flags(s_.src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return true;
  drain();
  return true;
}

void SoundChain::flushGraph() {
  // A null frame ends the graph's input so it gives up its buffered sound.
  if (av_buffersrc_add_frame(s_.src, nullptr) < 0) return;
  drain();
}

void SoundChain::drain() {
  while (!muxer_.stoppingHard()) {
    // Ends once the sink has nothing more to give for now.
    if (av_buffersink_get_frame(s_.sink, s_.filtered) < 0) return;
    queue(s_.filtered);
    av_frame_unref(s_.filtered);
  }
}

void SoundChain::queue(const AVFrame* f) {
  int64_t pts = f->pts;
  int skip = 0;
  if (nextPts_ == INT64_MIN) {
    nextPts_ = pts;
  } else {
    // queuedEnd is the output sample just after the last one queued: with nextPts_ 1000 and 500
    // samples waiting, 1500. A frame at 1600 gets 100 samples of silence first; a 300-sample frame
    // at 1400 loses its first 100.
    const int64_t queuedEnd = nextPts_ + av_audio_fifo_size(fifo_);
    if (pts > queuedEnd) queueSilence(pts - queuedEnd);  // a gap between two graphs
    // What overlaps the sound already queued (a graph's start against the last one's end) goes.
    skip = (int)std::min<int64_t>(f->nb_samples, std::max<int64_t>(0, queuedEnd - pts));
  }
  if (skip < f->nb_samples) {
    void* planes[AV_NUM_DATA_POINTERS];
    const int bytes = av_get_bytes_per_sample((AVSampleFormat)f->format);
    for (int c = 0; c < f->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c)
      planes[c] = f->extended_data[c] + (size_t)skip * bytes;
    if (av_audio_fifo_write(fifo_, planes, f->nb_samples - skip) < 0) {
      muxer_.fail();
      return;
    }
  }
  encodeQueued(false);
}

void SoundChain::queueSilence(int64_t samples) {
  while (samples > 0 && !muxer_.stoppingHard()) {
    // Silence is written in pieces of at most one encoder frame.
    const int n = (int)std::min<int64_t>(samples, frameSize());
    AVFrame* s = silentFrame(n);
    if (!s || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(s->extended_data), n) < 0) {
      av_frame_free(&s);
      muxer_.fail();
      return;
    }
    av_frame_free(&s);
    samples -= n;
  }
}

void SoundChain::encodeQueued(bool last) {
  const int n = frameSize();
  while (!muxer_.stoppingHard()) {
    const int queued = av_audio_fifo_size(fifo_);
    // Without last, a partial frame waits for more sound; with last, the remainder goes out as a
    // short final frame.
    if (queued == 0 || (queued < n && !last)) return;
    const int take = std::min(queued, n);
    av_frame_unref(block_);
    block_->nb_samples = take;
    block_->format = s_.enc->sample_fmt;
    block_->sample_rate = outRate_;
    av_channel_layout_copy(&block_->ch_layout, &s_.enc->ch_layout);
    if (av_frame_get_buffer(block_, 0) < 0 ||
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(block_->extended_data), take) != take) {
      muxer_.fail();
      return;
    }
    // Output times count samples at outRate_, the encoder's time base.
    block_->pts = nextPts_;
    nextPts_ += take;
    // The frame whose zero-based count equals the limit makes the muxer fail instead of being
    // encoded.
    if (framesEncoded_++ == muxer_.limits().soundFramesBeforeFailure) {
      muxer_.fail();
      return;
    }
    muxer_.encode(s_.enc, s_.out, block_, s_.pkt, false);
  }
}

AVFrame* SoundChain::silentFrame(int samples) const {
  AVFrame* s = av_frame_alloc();
  if (!s) return nullptr;
  s->nb_samples = samples;
  s->format = s_.enc->sample_fmt;
  s->sample_rate = outRate_;
  av_channel_layout_copy(&s->ch_layout, &s_.enc->ch_layout);
  if (av_frame_get_buffer(s, 0) < 0) {
    av_frame_free(&s);
    return nullptr;
  }
  av_samples_set_silence(s->extended_data, 0, samples, s->ch_layout.nb_channels, (AVSampleFormat)s->format);
  return s;
}

void SoundChain::fillSilence(int64_t frames, unsigned fps) {
  // 300 pictures at 30 fps and 48000 Hz need 480000 samples; whole frames are written, so the
  // silence may run up to one frame beyond.
  const int64_t untilSamples = av_rescale(frames, outRate_, fps);
  const int n = frameSize();
  while (silencePts_ < untilSamples && !muxer_.stoppingHard()) {
    AVFrame* s = silentFrame(n);
    if (!s) {
      muxer_.fail();
      return;
    }
    s->pts = silencePts_;
    silencePts_ += n;
    muxer_.encode(s_.enc, s_.out, s, s_.pkt, false);
    av_frame_free(&s);
  }
}

void SoundChain::finish(int64_t pictureFrames, unsigned fps) {
  // The graph is flushed first so its last sound reaches the queue before the short final frame is
  // encoded.
  if (s_.graph) flushGraph();
  encodeQueued(true);
  // No sound, or none within the span (it ended before pictures that begin long after it): the
  // output still gets a silent track, devices expect one.
  if (!s_.dec || nextPts_ == INT64_MIN) fillSilence(pictureFrames, fps);
}

// A null frame drains the encoder; this belongs after finish.
void SoundChain::flushEncoder() { muxer_.encode(s_.enc, s_.out, nullptr, s_.pkt, false); }

}  // namespace clipkit
