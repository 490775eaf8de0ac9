#include "timeline.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

namespace clipkit {

namespace {
constexpr AVRational kMicro{1, 1000000};
}

Timeline::Timeline(int64_t originUs) { segments_.push_back({-originUs, originUs, originUs}); }

void Timeline::place(AVPacket* pkt, int64_t tbNum, int64_t tbDen, int64_t defaultDurationUs) {
  const AVRational tb{(int)tbNum, (int)tbDen};
  const int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (stamp == AV_NOPTS_VALUE) return;
  const int64_t t = av_rescale_q(stamp, tb, kMicro);
  const int64_t d = pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, kMicro) : defaultDurationUs;
  Track& track = tracks_[pkt->stream_index];
  const int current = (int)segments_.size() - 1;
  if (track.segment < 0) {
    track.segment = current;
  } else if (t < track.lastUs - kClockStepBackUs || t > track.lastEndUs + kClockJumpUs) {
    const Segment& now = segments_[current];
    if (track.segment != current && t >= now.firstUs - kClockJumpUs && t <= now.lastEndUs + kClockJumpUs) {
      track.segment = current;  // the other track's clock restarted here first
    } else {
      segments_.push_back({endUs_ - t, t, t});
      track.segment = current + 1;
    }
  }
  Segment& seg = segments_[track.segment];
  seg.lastEndUs = std::max(seg.lastEndUs, t + d);
  track.lastUs = t;
  track.lastEndUs = t + d;
  endUs_ = std::max(endUs_, t + d + seg.offsetUs);
  const int64_t shift = av_rescale_q(seg.offsetUs, kMicro, tb);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
}

namespace {

struct Sample {
  int64_t pos = -1, us = 0;        // first video packet at or after the sample's place
  double bytesPerUs = 0;           // local rate, 0 when unknown
  int64_t endUs = AV_NOPTS_VALUE;  // last sample only: the clock's end at the file's end
  bool steps = false;              // last sample only: the clock steps before the end
};

// Reads from pos: the first video time, the local byte rate over windowUs, and (toEnd) the
// time from there to the end of the file.
Sample sampleAt(AVFormatContext* ctx, int v, int64_t pos, int64_t windowUs, bool toEnd,
                AVPacket* pkt) {
  Sample s;
  if (av_seek_frame(ctx, -1, pos, AVSEEK_FLAG_BYTE) < 0) return s;
  const AVStream* st = ctx->streams[v];
  const int64_t frameUs =
      st->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), kMicro) : 0;
  int64_t lastUs = 0, lastEndUs = 0, runUs = 0;
  for (int n = 0; n < 20000; ++n) {
    if (av_read_frame(ctx, pkt) < 0) break;
    const int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (pkt->stream_index != v || stamp == AV_NOPTS_VALUE || pkt->pos < 0) {
      av_packet_unref(pkt);
      continue;
    }
    const int64_t t = av_rescale_q(stamp, st->time_base, kMicro);
    const int64_t end =
        t + (pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, kMicro) : frameUs);
    const int64_t at = pkt->pos;
    av_packet_unref(pkt);
    if (s.pos < 0) {
      s.pos = at;
      s.us = lastUs = t;
      lastEndUs = end;
      runUs = end - t;
      continue;
    }
    if (t < lastUs - kClockStepBackUs || t > lastEndUs + kClockJumpUs) {
      if (!toEnd) break;  // a restart inside the window: no rate from it
      s.steps = true;
      runUs += end - t;
      lastEndUs = end;
    } else {
      runUs += std::max<int64_t>(0, end - lastEndUs);
      lastEndUs = std::max(lastEndUs, end);
    }
    lastUs = t;
    if (s.bytesPerUs == 0 && !s.steps && t - s.us >= windowUs && at > s.pos)
      s.bytesPerUs = (double)(at - s.pos) / (double)(t - s.us);
    if (!toEnd && s.bytesPerUs > 0) break;
  }
  if (toEnd && s.pos >= 0) s.endUs = s.us + runUs;
  return s;
}

}  // namespace

int64_t timelineLengthMs(AVFormatContext* ctx, int v, bool* restarts) {
  *restarts = false;
  const int64_t header = ctx->duration > 0 ? ctx->duration / 1000 : -1;
  if (v < 0 || !ctx->pb || !(ctx->iformat->flags & AVFMT_TS_DISCONT)) return header;
  const int64_t size = avio_size(ctx->pb);
  if (size <= 0) return header;
  constexpr int kSamples = 16;
  constexpr int64_t kTailBytes = 256 * 1024;
  constexpr int64_t kWindowUs = 250'000;
  const int64_t tailAt = std::max<int64_t>(0, size - kTailBytes);
  AVPacket* pkt = av_packet_alloc();
  std::vector<Sample> samples;
  for (int i = 0; i < kSamples && pkt; ++i) {
    const bool last = i == kSamples - 1;
    Sample s = sampleAt(ctx, v, tailAt * i / (kSamples - 1), kWindowUs, last, pkt);
    if (s.pos < 0) continue;
    // In a small file samples meet; the one read to the end replaces those at its place.
    while (last && !samples.empty() && samples.back().pos >= s.pos) samples.pop_back();
    if (samples.empty() || s.pos > samples.back().pos) samples.push_back(s);
  }
  av_packet_free(&pkt);
  av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
  std::vector<double> rates;
  for (const Sample& s : samples)
    if (s.bytesPerUs > 0) rates.push_back(s.bytesPerUs);
  if (samples.empty() || rates.empty() || samples.back().endUs == AV_NOPTS_VALUE) return header;
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  const double rate = rates[rates.size() / 2];
  const int64_t origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : samples[0].us;
  int64_t lengthUs = std::max<int64_t>(0, samples[0].us - origin);
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    const int64_t step = samples[i + 1].us - samples[i].us;
    const int64_t expected = (int64_t)((samples[i + 1].pos - samples[i].pos) / rate);
    // A clock that moved far less or far more than the bytes between say restarted between.
    if (step >= std::max(-kClockStepBackUs, expected / 3 - kClockJumpUs) &&
        step <= 2 * expected + kClockJumpUs) {
      lengthUs += std::max<int64_t>(0, step);
    } else {
      *restarts = true;  // a restart or jump between the two: the bytes tell the time
      lengthUs += expected;
    }
  }
  lengthUs += std::max<int64_t>(0, samples.back().endUs - samples.back().us);
  *restarts = *restarts || samples.back().steps;
  return *restarts ? lengthUs / 1000 : header;
}

}  // namespace clipkit
