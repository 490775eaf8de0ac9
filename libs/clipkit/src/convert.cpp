// The conversion worker: decode with threads, one filter graph per kind (deinterlace, frame rate,
// one swscale pass into the letterboxed frame; resample and re-layout the sound), encode
// x264/mpeg4/aac, mux MP4 into "<name>.tmp" and rename onto the reserved ".MP4" when closed.
#include "internal.h"
#include "levels.h"
#include "timeline.h"

#include "clipkit/testing.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace clipkit {

ConvertShared::~ConvertShared() {
  if (lastFrame) av_frame_free(&lastFrame);
}

namespace {

std::mutex gLimitsMutex;
testing::Limits gLimits;  // 4 GiB - 1 (the FAT32 file limit), the real volume

testing::Limits currentLimits() {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  return gLimits;
}

int64_t msToTs(int64_t ms, AVRational tb) { return av_rescale_q(ms, AVRational{1, 1000}, tb); }
int64_t tsToMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

bool syncAndRename(const fs::path& tmp, const fs::path& final) {
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return ::rename(tmp.c_str(), final.c_str()) == 0;
}

void removeOutputs(const ConvertJob& job) {
  std::error_code ec;
  fs::remove(job.temporary, ec);
  fs::remove(job.output, ec);
}

// Source time origin: positions count from the start of the source.
int64_t originMs(AVFormatContext* in) {
  return in->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(in->start_time, 1000, AV_TIME_BASE);
}

void setOutputMetadata(AVFormatContext* out, const std::string& title, const std::string& date,
                       const std::string& marker) {
  if (!title.empty()) av_dict_set(&out->metadata, "title", title.c_str(), 0);
  if (!date.empty()) {
    av_dict_set(&out->metadata, "date", date.c_str(), 0);
    av_dict_set(&out->metadata, "creation_time", date.c_str(), 0);
  }
  if (!marker.empty()) av_dict_set(&out->metadata, "encoding_tool", marker.c_str(), 0);
}

struct Transcoder {
  const ConvertJob& job;
  ConvertShared& shared;
  const QualityProfile& profile;

  AVFormatContext* in = nullptr;
  int vIdx = -1, aIdx = -1;
  AVCodecContext* vDec = nullptr;
  AVCodecContext* aDec = nullptr;
  AVFilterGraph* vGraph = nullptr;
  AVFilterContext* vSrc = nullptr;
  AVFilterContext* vSink = nullptr;
  AVFilterGraph* aGraph = nullptr;
  AVFilterContext* aSrc = nullptr;
  AVFilterContext* aSink = nullptr;
  // Input parameters the graphs were made for (a TV stream may change them midway).
  int vW = 0, vH = 0, vFmt = -1;
  AVRational vSar{0, 1};
  int aRate = 0, aFmt = -1;
  int videoGraphs = 0, audioGraphs = 0;
  int64_t audioNextPts = INT64_MIN;  // the encoder takes times that only grow
  AVChannelLayout aLayout{};

  AVFormatContext* out = nullptr;
  AVCodecContext* vEnc = nullptr;
  AVCodecContext* aEnc = nullptr;
  AVStream* vOut = nullptr;
  AVStream* aOut = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* filtered = nullptr;

  int outRate = 44100;
  int64_t startMs = 0, spanMs = -1;  // span relative to the source's start
  std::unique_ptr<Timeline> timeline;  // packet times on one timeline from the source's start
  int64_t packets = 0;
  int64_t picturesWritten = 0;
  const testing::Limits limits = currentLimits();
  int64_t nextSpaceCheck = 0;
  int64_t silencePts = 0;  // samples of silence made for a source without sound
  int64_t videoEndPts = 0;  // end of the last video frame sent to the encoder, 1/fps
  int64_t inputEndMs = 0;   // end of the last source picture taken, relative to the span
  int64_t soundEndMs = 0;   // end of the last sound taken, relative to the span
  int64_t picturesTaken = 0;
  int64_t targetFrames = -1;  // frames the span makes, known once the source is drained
  AVFrame* lastOut = nullptr;  // the last picture encoded, repeated to fill the span's end
  bool sizeLimit = false, nearlyFull = false, writeFailed = false, readFailed = false;

  Transcoder(const ConvertJob& j, ConvertShared& s)
      : job(j), shared(s), profile(*qualityProfile(j.quality)) {}

  ~Transcoder() {
    avcodec_free_context(&vDec);
    avcodec_free_context(&aDec);
    avfilter_graph_free(&vGraph);
    avfilter_graph_free(&aGraph);
    avcodec_free_context(&vEnc);
    avcodec_free_context(&aEnc);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    closeInput(in);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    av_frame_free(&filtered);
    av_frame_free(&lastOut);
    av_channel_layout_uninit(&aLayout);
  }

  bool openDecoder(int idx, AVCodecContext*& ctx) {
    AVStream* st = in->streams[idx];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) return false;
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 0;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    return avcodec_open2(ctx, codec, nullptr) >= 0;
  }

  bool openInput() {
    in = clipkit::openInput(job.source, nullptr, true, &shared.stop);
    if (!in) return false;
    vIdx = findVideoStream(in);
    if (vIdx < 0 || !openDecoder(vIdx, vDec)) return false;
    aIdx = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, vIdx, nullptr, 0);
    if (aIdx >= 0 && !openDecoder(aIdx, aDec)) {
      avcodec_free_context(&aDec);
      aIdx = -1;  // a sound track we cannot decode: the output gets silence
    }
    for (unsigned i = 0; i < in->nb_streams; ++i)
      if ((int)i != vIdx && (int)i != aIdx) in->streams[i]->discard = AVDISCARD_ALL;
    int srcRate = aDec ? aDec->sample_rate : 48000;
    outRate = (srcRate % 11025 == 0) ? 44100 : 48000;
    startMs = std::max<int64_t>(0, job.startMs);
    // Spans count on the whole timeline: joined recordings restart their clock.
    bool restarts = false;
    int64_t end = spanEndMs(job, timelineLengthMs(in, vIdx, &restarts));
    spanMs = end < 0 ? -1 : std::max<int64_t>(0, end - startMs);
    timeline = std::make_unique<Timeline>(originMs(in) * 1000);
    // A time seek is ambiguous once the clock restarts: such a span is read from the start.
    if (startMs > 0 && !restarts) {
      int64_t target = av_rescale(originMs(in) + startMs, AV_TIME_BASE, 1000);
      av_seek_frame(in, -1, target, AVSEEK_FLAG_BACKWARD);
    }
    return true;
  }

  bool openEncoders() {
    const char* fmt = "mp4";
    if (avformat_alloc_output_context2(&out, nullptr, fmt, job.temporary.c_str()) < 0) return false;
    setOutputMetadata(out, job.title, job.date, kMarkerPrefix + std::to_string(job.quality));

    const int fps = (int)profile.nominalFps;
    bool avc = profile.kind != VideoKind::Mpeg4Simple;
    const AVCodec* vc = avcodec_find_encoder_by_name(avc ? "libx264" : "mpeg4");
    if (!vc) return false;
    vEnc = avcodec_alloc_context3(vc);
    vEnc->width = profile.width;
    vEnc->height = profile.height;
    vEnc->sample_aspect_ratio = AVRational{1, 1};
    vEnc->pix_fmt = AV_PIX_FMT_YUV420P;
    vEnc->time_base = AVRational{1, fps};
    vEnc->framerate = AVRational{fps, 1};
    vEnc->bit_rate = (int64_t)job.videoKbps * 1000;
    vEnc->gop_size = fps * 2;
    vEnc->thread_count = 0;
    vEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avc) {
      // The rate keeps its value; the declared level holds it, peak and buffer stay within it.
      const AvcLevel& level = avcLevelFor(profile.width, profile.height, fps, job.videoKbps, profile.level);
      vEnc->level = level.idc;
      vEnc->rc_max_rate = std::min<int64_t>(vEnc->bit_rate * 3 / 2, level.maxKbps * 1000LL);
      vEnc->rc_buffer_size = (int)std::min<int64_t>(vEnc->bit_rate * 2, level.maxCpbKbit * 1000LL);
      av_opt_set(vEnc->priv_data, "preset", "veryfast", 0);
      av_opt_set(vEnc->priv_data, "profile",
                 profile.kind == VideoKind::AvcMain ? "main" : "baseline", 0);
    } else {
      vEnc->level = profile.level;
      vEnc->profile = FF_PROFILE_MPEG4_SIMPLE;
      vEnc->max_b_frames = 0;
      vEnc->bit_rate_tolerance = (int)std::min<int64_t>(INT32_MAX, vEnc->bit_rate);
      vEnc->rc_max_rate = vEnc->bit_rate;
      vEnc->rc_buffer_size = (int)std::min<int64_t>(vEnc->bit_rate * 2, kMpeg4SimpleL3VbvBits);
    }
    if (avcodec_open2(vEnc, vc, nullptr) < 0) return false;
    vOut = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(vOut->codecpar, vEnc);
    vOut->time_base = vEnc->time_base;
    vOut->avg_frame_rate = vEnc->framerate;

    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!ac) return false;
    aEnc = avcodec_alloc_context3(ac);
    aEnc->sample_rate = outRate;
    av_channel_layout_default(&aEnc->ch_layout, job.sound == 1 ? 1 : 2);
    aEnc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aEnc->bit_rate = (int64_t)job.audioKbps * 1000;
    aEnc->time_base = AVRational{1, outRate};
    aEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(aEnc, ac, nullptr) < 0) return false;
    aOut = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(aOut->codecpar, aEnc);
    aOut->time_base = aEnc->time_base;

    if (avio_open(&out->pb, job.temporary.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    // No faststart: moving the index to the front would rewrite the whole file on the card.
    return avformat_write_header(out, nullptr) >= 0;
  }

  // Picture chain for the current input: deinterlace flagged frames, frame rate, turn upright,
  // one scale into the frame (letterboxed, or cropped to fill it), square pixels.
  bool makeVideoGraph(const AVFrame* f) {
    avfilter_graph_free(&vGraph);
    vW = f->width;
    vH = f->height;
    vFmt = f->format;
    vSar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio
                                          : in->streams[vIdx]->codecpar->sample_aspect_ratio;
    if (vSar.num <= 0 || vSar.den <= 0) vSar = AVRational{1, 1};
    // The shape is decided on the picture as shown.
    bool swapsSides = false;
    std::string upright = uprightFilters(in->streams[vIdx], &swapsSides);
    if (!upright.empty()) upright += ",";
    const int shownW = swapsSides ? vH : vW, shownH = swapsSides ? vW : vH;
    const AVRational shownSar = swapsSides ? AVRational{vSar.den, vSar.num} : vSar;
    const int W = profile.width, H = profile.height;
    double dar = (double)shownW * shownSar.num / ((double)shownH * shownSar.den);
    double target = (double)W / H;
    auto even = [](double v) { return std::max(2, (int)std::lround(v / 2) * 2); };
    char shape[256];
    if (job.squeezed == 3) {
      int cw = shownW, ch = shownH;
      if (dar > target) cw = std::min(shownW, even(shownH * target * shownSar.den / shownSar.num));
      else ch = std::min(shownH, even(shownW * (double)shownSar.num / (shownSar.den * target)));
      snprintf(shape, sizeof shape, "crop=%d:%d,scale=%d:%d:flags=bicubic,format=yuv420p", cw, ch, W,
               H);
    } else {
      int iw = W, ih = H;
      if (dar > target) ih = std::min(H, even(W / dar));
      else iw = std::min(W, even(H * dar));
      snprintf(shape, sizeof shape,
               "scale=%d:%d:flags=bicubic,format=yuv420p,pad=%d:%d:%d:%d:black", iw, ih, W, H,
               (W - iw) / 2, (H - ih) / 2);
    }
    char chain[512];
    // The first graph starts the timeline at 0 (a late first picture is repeated back to it); a
    // graph made again midway goes on from where the pictures are.
    snprintf(chain, sizeof chain, "yadif=mode=0:parity=-1:deint=1,fps=%u%s,%s%s,setsar=1",
             profile.nominalFps, videoGraphs++ == 0 ? ":start_time=0" : "", upright.c_str(), shape);
    AVRational tb = in->streams[vIdx]->time_base;
    char args[256];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             vW, vH, vFmt, tb.num, tb.den, vSar.num, vSar.den);
    return makeFilterGraph(vGraph, vSrc, vSink, "buffer", "buffersink", args, chain);
  }

  bool makeAudioGraph(const AVFrame* f) {
    avfilter_graph_free(&aGraph);
    aRate = f->sample_rate;
    aFmt = f->format;
    av_channel_layout_uninit(&aLayout);
    av_channel_layout_copy(&aLayout, &f->ch_layout);
    if (aLayout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&aLayout, aLayout.nb_channels);
    char layout[128] = "stereo";
    av_channel_layout_describe(&aLayout, layout, sizeof layout);
    char args[320];
    snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
             aRate, aRate, av_get_sample_fmt_name((AVSampleFormat)aFmt), layout);
    char chain[320];
    // Trimmed by time stamps against the span (pts count samples from the span's start), so sound
    // read from the key frame before the start never shifts the piece's sound or its end.
    std::string trim = "atrim=start_pts=0";
    if (spanMs >= 0) trim += ":end_pts=" + std::to_string(av_rescale(spanMs, aRate, 1000));
    snprintf(chain, sizeof chain,
             "%s,aresample=%d:async=1%s,%saformat=sample_fmts=fltp:channel_layouts=%s,"
             "asetnsamples=n=%d:p=0",
             trim.c_str(), outRate, audioGraphs++ == 0 ? ":first_pts=0" : "",
             job.sound == 2 ? "volume=0," : "",
             job.sound == 1 ? "mono" : "stereo", aEnc->frame_size > 0 ? aEnc->frame_size : 1024);
    return makeFilterGraph(aGraph, aSrc, aSink, "abuffer", "abuffersink", args, chain);
  }

  bool stopping() const {
    return shared.stop.load(std::memory_order_relaxed) || sizeLimit || nearlyFull || writeFailed;
  }

  // Writes one packet, watching the 4 GiB limit and the room left on the target.
  bool writePacket(AVPacket* p, AVCodecContext* enc, AVStream* st) {
    int64_t written = avio_tell(out->pb);
    int64_t indexEstimate = 16384 + packets * 24;  // the index written at the end
    if (written + p->size + indexEstimate > limits.maxOutputBytes) {
      sizeLimit = true;
      return false;
    }
    if (written >= nextSpaceCheck) {
      nextSpaceCheck = written + limits.spaceCheckEvery;
      uint64_t freeBytes = 0, total = 0;
      fs::path folder = job.temporary.parent_path();
      bool known = limits.freeSpace ? limits.freeSpace(folder, written, freeBytes)
                                    : lp::files::volumeSpace(folder, freeBytes, total);
      // Room for what is buffered, the index and the rename must stay.
      if (known && freeBytes < (uint64_t)(indexEstimate * 2 + (4 << 20))) {
        nearlyFull = true;  // stop while the index still fits
        return false;
      }
    }
    bool video = st == vOut;
    if (video && p->duration <= 0) p->duration = 1;  // one frame: the last sample keeps its length
    av_packet_rescale_ts(p, enc->time_base, st->time_base);
    p->stream_index = st->index;
    int64_t endMs = video && p->pts != AV_NOPTS_VALUE ? tsToMs(p->pts + p->duration, st->time_base)
                                                       : -1;
    if (av_interleaved_write_frame(out, p) < 0) {
      writeFailed = true;
      return false;
    }
    ++packets;
    if (video) ++picturesWritten;
    if (endMs >= 0) {
      int64_t pos = std::max<int64_t>(1, startMs + endMs);
      if (pos > shared.pos.load()) shared.pos.store(pos);
    }
    return true;
  }

  bool encode(AVCodecContext* enc, AVStream* st, AVFrame* f) {
    if (avcodec_send_frame(enc, f) < 0) return f != nullptr ? true : false;
    while (true) {
      int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        writeFailed = true;
        return false;
      }
      bool ok = !stoppingHard() && writePacket(pkt, enc, st);
      av_packet_unref(pkt);
      if (!ok) return false;
    }
  }
  // Limits end writing at once; a Stop still flushes what is encoded.
  bool stoppingHard() const { return sizeLimit || nearlyFull || writeFailed; }

  // Silence for a source without sound, up to the video written so far.
  void fillSilence(int64_t untilSamples) {
    int n = aEnc->frame_size > 0 ? aEnc->frame_size : 1024;
    while (silencePts < untilSamples && !stoppingHard()) {
      AVFrame* s = av_frame_alloc();
      s->nb_samples = n;
      s->format = aEnc->sample_fmt;
      s->sample_rate = outRate;
      av_channel_layout_copy(&s->ch_layout, &aEnc->ch_layout);
      if (av_frame_get_buffer(s, 0) < 0) {
        av_frame_free(&s);
        writeFailed = true;
        return;
      }
      av_samples_set_silence(s->extended_data, 0, n, s->ch_layout.nb_channels,
                             (AVSampleFormat)s->format);
      s->pts = silencePts;
      silencePts += n;
      encode(aEnc, aOut, s);
      av_frame_free(&s);
    }
  }

  void drainVideo(bool) {
    while (!stoppingHard()) {
      int r = av_buffersink_get_frame(vSink, filtered);
      if (r < 0) return;
      if ((targetFrames >= 0 && filtered->pts >= targetFrames) || filtered->pts < videoEndPts) {
        av_frame_unref(filtered);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(shared.frameMutex);
        if (!shared.lastFrame) shared.lastFrame = av_frame_alloc();
        av_frame_unref(shared.lastFrame);
        av_frame_ref(shared.lastFrame, filtered);
      }
      filtered->pict_type = AV_PICTURE_TYPE_NONE;
      videoEndPts = std::max(videoEndPts, filtered->pts + 1);
      if (!lastOut) lastOut = av_frame_alloc();
      av_frame_unref(lastOut);
      av_frame_ref(lastOut, filtered);
      encode(vEnc, vOut, filtered);
      av_frame_unref(filtered);
      if (!aDec) fillSilence(av_rescale(videoEndPts, outRate, profile.nominalFps));
    }
  }

  void drainAudio() {
    while (!stoppingHard()) {
      int r = av_buffersink_get_frame(aSink, filtered);
      if (r < 0) return;
      if (filtered->pts < audioNextPts) {  // overlaps what a previous graph gave
        av_frame_unref(filtered);
        continue;
      }
      audioNextPts = filtered->pts + filtered->nb_samples;
      encode(aEnc, aOut, filtered);
      av_frame_unref(filtered);
    }
  }

  void placeOnTimeline(AVPacket* p) {
    const AVStream* st = in->streams[p->stream_index];
    const int64_t frameUs = p->stream_index == vIdx && st->avg_frame_rate.num > 0
                                ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), AVRational{1, 1000000})
                                : 0;
    timeline->place(p, st->time_base.num, st->time_base.den, frameUs);
  }

  // Hands a decoded frame to its graph with times relative to the span's start; false when the
  // frame lies past the span's end.
  bool pushVideo(AVFrame* f) {
    AVRational tb = in->streams[vIdx]->time_base;
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts == AV_NOPTS_VALUE) return true;
    int64_t rel = ts - msToTs(startMs, tb);
    if (rel < 0) return true;
    if (spanMs >= 0 && tsToMs(rel, tb) >= spanMs) return false;
    if (!vGraph || f->width != vW || f->height != vH || f->format != vFmt) {
      if (vGraph) flushVideoGraph(rel);  // the old graph's last picture lasts up to this one
      if (!makeVideoGraph(f)) {
        writeFailed = true;
        return false;
      }
    }
    int64_t duration = f->pkt_duration > 0 ? f->pkt_duration
                       : in->streams[vIdx]->avg_frame_rate.num > 0
                           ? av_rescale_q(1, av_inv_q(in->streams[vIdx]->avg_frame_rate), tb)
                           : 0;
    int64_t endMs = tsToMs(rel + duration, tb);
    if (spanMs >= 0) endMs = std::min(endMs, spanMs);
    inputEndMs = std::max(inputEndMs, endMs);
    ++picturesTaken;
    f->pts = rel;
    if (av_buffersrc_add_frame_flags(vSrc, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return true;
    drainVideo(false);
    return true;
  }

  bool pushAudio(AVFrame* f) {
    AVRational tb = in->streams[aIdx]->time_base;
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts == AV_NOPTS_VALUE || f->sample_rate <= 0) return true;
    int64_t rel = ts - msToTs(startMs, tb);
    int64_t relMs = tsToMs(rel, tb);
    if (relMs + 1000 < 0) return true;  // far before the span: atrim drops the edge
    if (spanMs >= 0 && relMs >= spanMs) return false;
    if (!aGraph || f->sample_rate != aRate || f->format != aFmt ||
        av_channel_layout_compare(&f->ch_layout, &aLayout) != 0) {
      if (aGraph) flushAudioGraph();
      if (!makeAudioGraph(f)) {
        writeFailed = true;
        return false;
      }
    }
    f->pts = av_rescale_q(rel, tb, AVRational{1, f->sample_rate});
    int64_t endMs = av_rescale(f->pts + f->nb_samples, 1000, f->sample_rate);
    soundEndMs = std::max(soundEndMs, spanMs >= 0 ? std::min(endMs, spanMs) : endMs);
    if (av_buffersrc_add_frame_flags(aSrc, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return true;
    drainAudio();
    return true;
  }

  // Ends the picture chain at endPts (source time base, relative to the span): the last picture
  // lasts up to there, so the frame-rate stage shows it for its full time.
  void flushVideoGraph(int64_t endPts) {
    if (av_buffersrc_close(vSrc, endPts, 0) < 0) return;
    drainVideo(true);
  }
  void flushAudioGraph() {
    if (av_buffersrc_add_frame(aSrc, nullptr) < 0) return;
    drainAudio();
  }

  // Decodes what the decoder gives for one packet (or the flush); false when past the span.
  bool decode(AVCodecContext* dec, AVPacket* p, bool video) {
    if (avcodec_send_packet(dec, p) < 0 && p) return true;  // a broken packet is skipped
    bool more = true;
    while (true) {
      int r = avcodec_receive_frame(dec, frame);
      if (r < 0) break;
      bool keep = video ? pushVideo(frame) : pushAudio(frame);
      av_frame_unref(frame);
      if (!keep) more = false;
    }
    return more;
  }

  JobEnd run() {
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    filtered = av_frame_alloc();
    if (!openInput()) {
      if (!shared.stop.load()) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
      removeOutputs(job);  // stopped while opening: nothing written
      return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    }
    if (!openEncoders()) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    bool videoDone = false, audioDone = aIdx < 0;
    while (!stopping() && !(videoDone && audioDone)) {
      int r = av_read_frame(in, pkt);
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        if (r == AVERROR(EAGAIN)) continue;
        readFailed = r != AVERROR_INVALIDDATA;  // damaged tails end the span, I/O errors fail it
        break;
      }
      if (av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
        av_packet_unref(pkt);
        return {WM_DRP_ERROR, MOVIE_DRP_FAILED};  // protected: it would give only noise
      }
      if (pkt->stream_index == vIdx || pkt->stream_index == aIdx) placeOnTimeline(pkt);
      if (pkt->stream_index == vIdx && !videoDone) videoDone = !decode(vDec, pkt, true);
      else if (pkt->stream_index == aIdx && !audioDone) audioDone = !decode(aDec, pkt, false);
      av_packet_unref(pkt);
    }
    // Reads ending before the media the index names: the file was cut, the span is not whole.
    if (!stopping() && !(videoDone && audioDone) && avio_size(in->pb) < indexedEndBytes(in))
      readFailed = true;
    if (readFailed && !shared.stop.load()) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
    // Flush everything that is in flight, also after a Stop, so the file is whole.
    if (!stoppingHard()) {
      decode(vDec, nullptr, true);
      if (aDec) decode(aDec, nullptr, false);
      // Every picture for its full time; a still picture as long as the sound, and at least for
      // one output frame.
      int64_t endMs = picturesTaken == 1 ? std::max(inputEndMs, soundEndMs) : inputEndMs;
      targetFrames = std::max<int64_t>(1, endMs * profile.nominalFps / 1000);
      if (vGraph) flushVideoGraph(msToTs(endMs, in->streams[vIdx]->time_base));
      while (lastOut && videoEndPts < targetFrames && !stoppingHard()) {
        lastOut->pts = videoEndPts++;
        lastOut->pict_type = AV_PICTURE_TYPE_NONE;
        encode(vEnc, vOut, lastOut);
      }
      if (aGraph) flushAudioGraph();
      if (!aDec) fillSilence(av_rescale(videoEndPts, outRate, profile.nominalFps));
      encode(vEnc, vOut, nullptr);
      encode(aEnc, aOut, nullptr);
    }
    if (writeFailed) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    // A file without a picture is nothing to keep (a Stop or a full card before the first one).
    if (picturesWritten == 0) {
      removeOutputs(job);
      if (shared.stop.load() || nearlyFull) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
      return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    }
    if (av_write_trailer(out) < 0 || avio_closep(&out->pb) < 0) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    if (!syncAndRename(job.temporary, job.output)) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    if (shared.stop.load() || nearlyFull) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    if (sizeLimit) return {WM_END_OF_TRANSCODE, MOVIE_END_SIZE_LIMIT};
    return {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
  }
};

JobEnd copyFile(const ConvertJob& job, ConvertShared& shared) {
  int64_t durationMs = 0;
  if (AVFormatContext* in = openInput(job.source)) {
    if (in->duration > 0) durationMs = in->duration / 1000;
    closeInput(in);
  }
  int src = ::open(job.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
  int dst = ::open(job.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dst < 0) {
    ::close(src);
    return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
  }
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
  if (!failed && ::fsync(dst) != 0) failed = true;
  ::close(dst);
  if (readError) return {WM_DRP_ERROR, MOVIE_DRP_SOURCE_BROKEN};
  // A byte copy cut short is no playable file: a stopped copy keeps nothing.
  if (failed || stopped) {
    removeOutputs(job);
    if (stopped) return {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
  }
  if (::rename(job.temporary.c_str(), job.output.c_str()) != 0) return {WM_DRP_ERROR, MOVIE_DRP_FAILED};
  if (durationMs > 0) shared.pos.store(durationMs);
  return {WM_END_OF_TRANSCODE, MOVIE_END_DONE};
}

}  // namespace

void testing::setLimits(const testing::Limits& limits) {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  gLimits = limits;
}

int64_t spanEndMs(const ConvertJob& job, int64_t sourceDurationMs) {
  if (job.endMs < 0) return -1;
  if (job.lastPiece && sourceDurationMs >= 0 && sourceDurationMs - job.endMs < 1000) return -1;
  return job.endMs;
}

JobEnd runJob(const ConvertJob& job, ConvertShared& shared) {
  JobEnd end;
  if (job.mode == JobMode::Copy) {
    end = copyFile(job, shared);
  } else if (job.mode == JobMode::Remux) {
    int64_t duration = -1;
    if (AVFormatContext* in = openInput(job.source)) {
      if (in->duration > 0) duration = in->duration / 1000;
      closeInput(in);
    }
    int r = remux(job.source, job.temporary, job.startMs, spanEndMs(job, duration), false, job.title, job.date,
                  kMarkerPrefix + std::string("-1"), false, nullptr, &shared.stop, &shared.pos);
    const bool stopped = shared.stop.load();
    if (stopped && (r != 0 || shared.pos.load() == 0)) {
      removeOutputs(job);  // stopped before any picture was written
      end = {WM_END_OF_TRANSCODE, MOVIE_END_STOPPED};
    } else if (r != 0) {
      end = {WM_DRP_ERROR, r == -1 ? MOVIE_DRP_SOURCE_BROKEN : MOVIE_DRP_FAILED};
    } else if (!syncAndRename(job.temporary, job.output)) {
      end = {WM_DRP_ERROR, MOVIE_DRP_FAILED};
    } else {
      end = {WM_END_OF_TRANSCODE, stopped ? MOVIE_END_STOPPED : MOVIE_END_DONE};
    }
  } else {
    Transcoder t(job, shared);
    end = t.run();
  }
  if (end.msg == WM_DRP_ERROR) removeOutputs(job);
  return end;
}

// --- Re-muxing ------------------------------------------------------------------------------

int remux(const std::string& source, const fs::path& outPath, int64_t startMs, int64_t endMs,
          bool keyStartAfter, const std::string& title, const std::string& date,
          const std::string& marker, bool keepMarker, int64_t* actualStartMs,
          const std::atomic<bool>* stop, std::atomic<int64_t>* pos) {
  AVFormatContext* in = openInput(source, nullptr, true, stop);
  if (!in) return -1;
  int vIdx = findVideoStream(in);
  if (vIdx < 0) {
    closeInput(in);
    return -1;
  }
  int aIdx = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, vIdx, nullptr, 0);
  AVFormatContext* out = nullptr;
  int result = -16;
  int map[2] = {vIdx, aIdx};
  AVStream* outStreams[2] = {nullptr, nullptr};
  AVPacket* pkt = av_packet_alloc();
  do {
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", outPath.c_str()) < 0) break;
    av_dict_copy(&out->metadata, in->metadata, 0);
    // Our marker reads back as "encoder"; it is written as the encoding tool.
    AVDictionaryEntry* enc = av_dict_get(in->metadata, "encoder", nullptr, 0);
    std::string tool = marker.empty() && keepMarker && enc ? enc->value : marker;
    av_dict_set(&out->metadata, "encoder", nullptr, 0);
    av_dict_set(&out->metadata, "major_brand", nullptr, 0);
    av_dict_set(&out->metadata, "minor_version", nullptr, 0);
    av_dict_set(&out->metadata, "compatible_brands", nullptr, 0);
    setOutputMetadata(out, title, date, tool);
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
      if (map[i] < 0) continue;
      AVStream* st = avformat_new_stream(out, nullptr);
      ok = st && avcodec_parameters_copy(st->codecpar, in->streams[map[i]]->codecpar) >= 0;
      if (!ok) break;
      st->codecpar->codec_tag = 0;
      st->time_base = in->streams[map[i]]->time_base;
      st->avg_frame_rate = in->streams[map[i]]->avg_frame_rate;
      av_dict_copy(&st->metadata, in->streams[map[i]]->metadata, 0);
      outStreams[i] = st;
    }
    if (!ok || avio_open(&out->pb, outPath.c_str(), AVIO_FLAG_WRITE) < 0) break;
    if (avformat_write_header(out, nullptr) < 0) break;

    const int64_t origin = originMs(in);
    AVRational vtb = in->streams[vIdx]->time_base;
    if (startMs > 0) av_seek_frame(in, vIdx, msToTs(origin + startMs, vtb), AVSEEK_FLAG_BACKWARD);
    // Cut points are video key frames, so pieces join without a gap or an overlap.
    int64_t cutStart = AV_NOPTS_VALUE;  // in video time base
    int64_t cutEnd = AV_NOPTS_VALUE;
    const int64_t wantStart = msToTs(origin + std::max<int64_t>(0, startMs), vtb);
    const int64_t wantEnd = endMs < 0 ? INT64_MAX : msToTs(origin + endMs, vtb);
    int64_t firstTs[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    bool failed = false, readFailed = false, videoDone = false, audioDone = aIdx < 0;
    while (!(videoDone && audioDone)) {
      if (stop && stop->load()) break;
      int r = av_read_frame(in, pkt);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        // A damaged tail ends the span; a source that stops being readable is no whole piece.
        readFailed = r != AVERROR_EOF && r != AVERROR_INVALIDDATA;
        break;
      }
      int slot = pkt->stream_index == vIdx ? 0 : pkt->stream_index == aIdx ? 1 : -1;
      if (slot < 0 || pkt->pts == AV_NOPTS_VALUE) {
        av_packet_unref(pkt);
        continue;
      }
      AVRational tb = in->streams[pkt->stream_index]->time_base;
      if (slot == 0) {
        bool key = pkt->flags & AV_PKT_FLAG_KEY;
        if (cutStart == AV_NOPTS_VALUE) {
          // Division starts at the first key frame at or after the position; a span re-mux at
          // the key frame the backward seek landed on.
          bool take = key && (!keyStartAfter || startMs <= 0 || pkt->pts >= wantStart);
          if (!take) {
            av_packet_unref(pkt);
            continue;
          }
          cutStart = pkt->pts;
        }
        if (key && pkt->pts >= wantEnd && pkt->pts > cutStart) cutEnd = pkt->pts;
        if (cutEnd != AV_NOPTS_VALUE && pkt->pts >= cutEnd) {
          videoDone = true;
          av_packet_unref(pkt);
          continue;
        }
        if (videoDone) {
          av_packet_unref(pkt);
          continue;
        }
      } else {
        if (cutStart == AV_NOPTS_VALUE) {
          av_packet_unref(pkt);
          continue;
        }
        int64_t aStart = av_rescale_q(cutStart, vtb, tb);
        int64_t aEnd = cutEnd == AV_NOPTS_VALUE
                           ? (videoDone ? aStart : INT64_MAX)
                           : av_rescale_q(cutEnd, vtb, tb);
        if (pkt->pts < aStart) {
          av_packet_unref(pkt);
          continue;
        }
        if (pkt->pts >= aEnd) {
          audioDone = cutEnd != AV_NOPTS_VALUE;
          av_packet_unref(pkt);
          continue;
        }
      }
      // Times restart at 0 in each piece, from the same origin for both tracks.
      int64_t base = av_rescale_q(cutStart, vtb, tb);
      if (firstTs[slot] == AV_NOPTS_VALUE) firstTs[slot] = pkt->pts;
      pkt->pts -= base;
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= base;
      AVStream* os = outStreams[slot];
      av_packet_rescale_ts(pkt, tb, os->time_base);
      pkt->stream_index = os->index;
      pkt->pos = -1;
      if (slot == 0 && pos)
        pos->store(std::max<int64_t>(1, tsToMs(pkt->pts + pkt->duration, os->time_base) +
                                            tsToMs(cutStart, vtb) - origin));
      if (av_interleaved_write_frame(out, pkt) < 0) {
        failed = true;
        break;
      }
    }
    av_packet_unref(pkt);
    if (readFailed && !(stop && stop->load())) {
      result = -1;
      break;
    }
    if (failed || cutStart == AV_NOPTS_VALUE) {
      if (cutStart == AV_NOPTS_VALUE && !failed && !(stop && stop->load())) {
        result = -16;  // nothing of the span lies in the source
        break;
      }
      if (failed) break;
    }
    if (av_write_trailer(out) < 0) break;
    if (avio_closep(&out->pb) < 0) break;
    if (actualStartMs)
      *actualStartMs = cutStart == AV_NOPTS_VALUE ? startMs : tsToMs(cutStart, vtb) - origin;
    result = 0;
  } while (false);
  av_packet_free(&pkt);
  if (out) {
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
  }
  closeInput(in);
  return result;
}

}  // namespace clipkit
