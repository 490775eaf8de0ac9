// The re-muxer: a span of a source copied into a new MP4 without re-encoding, cut at video key
// frames so pieces join without a gap or an overlap.
#include "internal.h"
#include "muxer.h"
#include "span.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace clipkit {

namespace {

// A time of the piece, counted from its cut point's base; false when it does not fit (a clock
// near the end of its range): such a cut point ends the piece with an error.
bool rebase(int64_t& ts, int64_t base) {
  if (ts == AV_NOPTS_VALUE) return true;
  return base != AV_NOPTS_VALUE && !__builtin_sub_overflow(ts, base, &ts) && ts != AV_NOPTS_VALUE;
}

}  // namespace

int remux(const RemuxRequest& request, int64_t* actualStartMs) {
  const int64_t startMs = request.startMs, endMs = request.endMs;
  const std::atomic<bool>* stop = request.stop;
  AVFormatContext* in = openInput(request.source, nullptr, true, stop);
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
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", nullptr) < 0) break;
    av_dict_copy(&out->metadata, in->metadata, 0);
    // Our marker reads back as "encoder"; it is written as the encoding tool.
    AVDictionaryEntry* enc = av_dict_get(in->metadata, "encoder", nullptr, 0);
    std::string tool = request.marker.empty() && request.keepMarker && enc ? enc->value : request.marker;
    av_dict_set(&out->metadata, "encoder", nullptr, 0);
    av_dict_set(&out->metadata, "major_brand", nullptr, 0);
    av_dict_set(&out->metadata, "minor_version", nullptr, 0);
    av_dict_set(&out->metadata, "compatible_brands", nullptr, 0);
    setOutputMetadata(out, request.title, request.date, tool);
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
    if (!ok || !(out->pb = openWriter(request.output))) break;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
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
    int64_t lastPicture = AV_NOPTS_VALUE;  // the latest picture read, in video time base
    bool failed = false, readFailed = false, readToEnd = false, videoDone = false, audioDone = aIdx < 0;
    while (!(videoDone && audioDone)) {
      if (stop && stop->load()) break;
      int r = av_read_frame(in, pkt);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        // A damaged tail ends the span; a source that stops being readable is no whole piece.
        readFailed = r != AVERROR_EOF && r != AVERROR_INVALIDDATA;
        readToEnd = r == AVERROR_EOF;
        break;
      }
      int slot = pkt->stream_index == vIdx ? 0 : pkt->stream_index == aIdx ? 1 : -1;
      if (slot < 0 || pkt->pts == AV_NOPTS_VALUE) {
        av_packet_unref(pkt);
        continue;
      }
      AVRational tb = in->streams[pkt->stream_index]->time_base;
      if (slot == 0) {
        lastPicture = lastPicture == AV_NOPTS_VALUE ? pkt->pts : std::max(lastPicture, pkt->pts);
        bool key = pkt->flags & AV_PKT_FLAG_KEY;
        if (cutStart == AV_NOPTS_VALUE) {
          // Division starts at the first key frame at or after the position; a span re-mux at
          // the key frame the backward seek landed on.
          bool take = key && (!request.keyStartAfter || startMs <= 0 || pkt->pts >= wantStart);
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
      const int64_t base = av_rescale_q(cutStart, vtb, tb);
      if (firstTs[slot] == AV_NOPTS_VALUE) firstTs[slot] = pkt->pts;
      if (!rebase(pkt->pts, base) || !rebase(pkt->dts, base)) {
        failed = true;
        break;
      }
      AVStream* os = outStreams[slot];
      av_packet_rescale_ts(pkt, tb, os->time_base);
      pkt->stream_index = os->index;
      pkt->pos = -1;
      if (slot == 0 && request.pos) {
        const WideUs endMs = (WideUs)tsToMs(pkt->pts, os->time_base) + tsToMs(pkt->duration, os->time_base) +
                             tsToMs(cutStart, vtb) - origin;
        request.pos->store((int64_t)std::clamp<WideUs>(endMs, 1, INT64_MAX));
      }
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
    // A span that begins after the source's last picture (its listed length was longer than its
    // pictures): the backward seek found only pictures before it, nothing of the span is there.
    if (readToEnd && startMs > 0 && !(stop && stop->load()) &&
        (lastPicture == AV_NOPTS_VALUE || lastPicture < wantStart)) {
      result = kRemuxSpanAfterEnd;
      break;
    }
    if (failed || cutStart == AV_NOPTS_VALUE) {
      if (cutStart == AV_NOPTS_VALUE && !failed && !(stop && stop->load())) {
        result = -16;  // nothing of the span lies in the source
        break;
      }
      if (failed) break;
    }
    if (av_write_trailer(out) < 0 || !closeWriter(out->pb)) break;
    if (actualStartMs)
      *actualStartMs = cutStart == AV_NOPTS_VALUE ? startMs : tsToMs(cutStart, vtb) - origin;
    result = 0;
  } while (false);
  av_packet_free(&pkt);
  if (out) {
    closeWriter(out->pb);
    avformat_free_context(out);
  }
  closeInput(in);
  return result;
}

}  // namespace clipkit
