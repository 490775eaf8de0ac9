/*
 * Builds synthetic test clips with FFmpeg and reads finished files back for the tests. makeClip
 * encodes a moving-bar picture and, when a sample rate is set, a 440 Hz AAC tone into the
 * requested container. drain is its shared step for both encoders: it sends a frame, or nullptr to
 * flush, and writes every packet that comes out. readTracks probes a file's container and streams
 * into a TrackInfo. meanLuma decodes up to a given time and averages the brightness of a
 * rectangle.
 */
#include "clip_fixture.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace cliptest {

namespace {

// Sends one frame and then receives until the encoder wants more input. Each packet is rescaled
// from the encoder's time base to the stream's and written interleaved.
bool drain(AVCodecContext* enc, AVFormatContext* out, AVStream* st, AVFrame* frame) {
  if (avcodec_send_frame(enc, frame) < 0) return false;
  AVPacket* pkt = av_packet_alloc();
  bool ok = true;
  while (avcodec_receive_packet(enc, pkt) >= 0) {
    // A picture packet without a duration gets one tick, which is one frame in the 1/fps time
    // base.
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0) pkt->duration = 1;
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    // A failed write does not stop the loop, so the encoder is still emptied, but the result
    // becomes false.
    if (av_interleaved_write_frame(out, pkt) < 0) ok = false;
  }
  av_packet_free(&pkt);
  return ok;
}

}  // namespace

bool makeClip(const std::filesystem::path& path, const ClipSpec& s) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, s.container, path.c_str()) < 0) return false;
  const AVCodec* vc = avcodec_find_encoder_by_name(s.videoCodec);
  AVCodecContext* venc = avcodec_alloc_context3(vc);
  venc->width = s.width;
  venc->height = s.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // With a time base of 1/fps, picture i simply gets pts i.
  venc->time_base = AVRational{1, s.fps};
  venc->framerate = AVRational{s.fps, 1};
  venc->sample_aspect_ratio = AVRational{s.sarNum, s.sarDen};
  venc->gop_size = s.gop;
  venc->bit_rate = 400000;
  venc->thread_count = 1;
  // Containers that keep codec headers out of band (such as MP4) need the encoder to put them in
  // extradata instead.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!strcmp(s.videoCodec, "libx264")) av_opt_set(venc->priv_data, "preset", s.x264Preset, 0);
  if (avcodec_open2(venc, vc, nullptr) < 0) return false;
  AVStream* vs = avformat_new_stream(out, nullptr);
  avcodec_parameters_from_context(vs->codecpar, venc);
  vs->time_base = venc->time_base;
  vs->sample_aspect_ratio = venc->sample_aspect_ratio;

  AVCodecContext* aenc = nullptr;
  AVStream* as = nullptr;
  // Sound is added only when sampleRate > 0. Zero gives a picture-only clip.
  if (s.sampleRate > 0) {
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    aenc = avcodec_alloc_context3(ac);
    aenc->sample_rate = s.sampleRate;
    av_channel_layout_default(&aenc->ch_layout, s.channels);
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->bit_rate = 96000;
    aenc->time_base = AVRational{1, s.sampleRate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(aenc, ac, nullptr) < 0) return false;
    as = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(as->codecpar, aenc);
    as->time_base = aenc->time_base;
  }
  // output_ts_offset is in microseconds. A 2000 ms offset moves every timestamp 2 s later, so the
  // second half of a joined TS follows the first.
  out->output_ts_offset = (int64_t)s.offsetMs * 1000;
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  AVDictionary* opts = nullptr;
  if (s.encrypt) {
    av_dict_set(&opts, "encryption_scheme", "cenc-aes-ctr", 0);
    av_dict_set(&opts, "encryption_key", "76a6c65c5ea762046bd749a2e632ccbb", 0);
    av_dict_set(&opts, "encryption_kid", "a7e61c373e219033c21091fa607bf3b8", 0);
  }
  // The muxer takes the entries it uses out of opts. The dictionary is freed whatever the result.
  int headerResult = avformat_write_header(out, &opts);
  av_dict_free(&opts);
  if (headerResult < 0) return false;

  // Truncates, so 4000 ms at 30 fps gives 120 pictures.
  const int frames = s.durationMs * s.fps / 1000;
  AVFrame* vf = av_frame_alloc();
  vf->width = s.width;
  vf->height = s.height;
  vf->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(vf, 0);
  AVFrame* af = nullptr;
  int64_t samplesDone = 0;
  // Sample count for the whole clip: 4000 ms at 48000 Hz gives 192000 samples.
  const int64_t samplesTotal = (int64_t)s.durationMs * s.sampleRate / 1000;
  if (aenc) {
    af = av_frame_alloc();
    // The AAC encoder fixes frame_size, and every full sound frame uses it.
    af->nb_samples = aenc->frame_size;
    af->format = aenc->sample_fmt;
    af->sample_rate = aenc->sample_rate;
    av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout);
    av_frame_get_buffer(af, 0);
  }
  bool ok = true;
  for (int i = 0; i < frames && ok; ++i) {
    av_frame_make_writable(vf);
    // A bright picture with a moving bar, so frames differ.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        vf->data[0][y * vf->linesize[0] + x] = ((x + i * 4) % s.width) < s.width / 8 ? 40 : 200;
    // 4:2:0 chroma planes are half size both ways. 128 makes them neutral, so the picture is grey.
    for (int y = 0; y < s.height / 2; ++y) {
      memset(vf->data[1] + y * vf->linesize[1], 128, s.width / 2);
      memset(vf->data[2] + y * vf->linesize[2], 128, s.width / 2);
    }
    vf->pts = i;
    ok = drain(venc, out, vs, vf);
    // Sound up to the video time.
    while (aenc && ok && samplesDone < samplesTotal &&
           samplesDone * s.fps < (int64_t)(i + 1) * s.sampleRate) {
      av_frame_make_writable(af);
      // Only the last frame can be short: it holds whatever samples remain.
      int n = (int)std::min<int64_t>(aenc->frame_size, samplesTotal - samplesDone);
      af->nb_samples = n;
      for (int c = 0; c < s.channels; ++c) {
        float* d = reinterpret_cast<float*>(af->data[c]);
        // Every channel gets the same tone. Counting phase from samplesDone keeps it continuous
        // across frames.
        for (int k = 0; k < n; ++k) d[k] = 0.3f * std::sin((samplesDone + k) * 2 * M_PI * 440 / s.sampleRate);
      }
      // The pts is counted in samples, matching the 1/sampleRate time base.
      af->pts = samplesDone;
      samplesDone += n;
      ok = drain(aenc, out, as, af);
    }
  }
  // A nullptr frame flushes the encoder's delayed packets, first for the picture and then for the
  // sound.
  ok = ok && drain(venc, out, vs, nullptr);
  if (aenc) ok = ok && drain(aenc, out, as, nullptr);
  // The trailer is written only if everything before it succeeded. Cleanup runs either way.
  ok = ok && av_write_trailer(out) >= 0;
  avio_closep(&out->pb);
  av_frame_free(&vf);
  av_frame_free(&af);
  avcodec_free_context(&venc);
  avcodec_free_context(&aenc);
  avformat_free_context(out);
  return ok;
}

// Returns false only when the file cannot be opened or probed. Track counts cover every stream,
// while the per-track fields keep the last video and audio stream seen.
bool readTracks(const std::filesystem::path& path, TrackInfo& info) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return false;
  }
  info = TrackInfo{};
  info.format = ctx->iformat->name;
  // ctx->duration is in microseconds, and an unknown duration stays 0.
  info.durationMs = ctx->duration > 0 ? ctx->duration / 1000 : 0;
  if (auto* e = av_dict_get(ctx->metadata, "encoder", nullptr, 0)) info.encodingTool = e->value;
  if (auto* e = av_dict_get(ctx->metadata, "title", nullptr, 0)) info.title = e->value;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    AVCodecParameters* p = st->codecpar;
    // Embedded cover pictures are not counted as video tracks.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++info.videoTracks;
      info.videoCodec = avcodec_get_name(p->codec_id);
      info.profile = p->profile;
      info.level = p->level;
      info.width = p->width;
      info.height = p->height;
      AVRational sar = av_guess_sample_aspect_ratio(ctx, st, nullptr);
      info.sarNum = sar.num;
      info.sarDen = sar.den;
      info.fps = av_q2d(st->avg_frame_rate);
      // videoDurationMs stays 0 when the stream does not record its duration.
      if (st->duration > 0) info.videoDurationMs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++info.audioTracks;
      info.audioCodec = avcodec_get_name(p->codec_id);
      info.sampleRate = p->sample_rate;
      info.channels = p->ch_layout.nb_channels;
    }
  }
  avformat_close_input(&ctx);
  return true;
}

// Returns -1 when the file cannot be opened or has no video stream, or when no decoded picture
// reaches ms.
double meanLuma(const std::filesystem::path& path, int64_t ms, int x, int y, int w, int h) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(ctx, nullptr);
  int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  double result = -1;
  if (v >= 0) {
    const AVCodec* c = avcodec_find_decoder(ctx->streams[v]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(dec, ctx->streams[v]->codecpar);
    avcodec_open2(dec, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // The target time is converted into the stream's own time base so it can be compared with
    // frame timestamps.
    int64_t want = av_rescale_q(ms, AVRational{1, 1000}, ctx->streams[v]->time_base);
    bool done = false;
    while (!done) {
      int r = av_read_frame(ctx, pkt);
      if (r >= 0 && pkt->stream_index != v) {
        av_packet_unref(pkt);
        continue;
      }
      // At end of file a nullptr packet flushes the decoder, so the last buffered pictures still
      // come out.
      avcodec_send_packet(dec, r >= 0 ? pkt : nullptr);
      if (r >= 0) av_packet_unref(pkt);
      while (!done && avcodec_receive_frame(dec, f) >= 0) {
        // Pictures before the target time are decoded and dropped. The first one at or after it is
        // measured.
        if (f->best_effort_timestamp < want) continue;
        double sum = 0;
        for (int yy = y; yy < y + h; ++yy)
          for (int xx = x; xx < x + w; ++xx) sum += f->data[0][yy * f->linesize[0] + xx];
        result = sum / (w * h);
        done = true;
      }
      // After the flush has been drained there is nothing left to read.
      if (r < 0) break;
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
  }
  avformat_close_input(&ctx);
  return result;
}

}  // namespace cliptest
