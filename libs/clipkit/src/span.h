// The piece of the source a conversion makes, computed once per run and handed to every stage.
#pragma once

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace clipkit {

struct Span {
  int64_t startMs = 0;    // from the source's start
  int64_t lengthMs = -1;  // -1: to the source's end

  // True when a time relative to the span's start lies past its end.
  bool isPastEnd(int64_t relMs) const { return lengthMs >= 0 && relMs >= lengthMs; }
  // A time relative to the span's start, held at its end.
  int64_t clamp(int64_t relMs) const { return lengthMs >= 0 ? std::min(relMs, lengthMs) : relMs; }
};

inline int64_t msToTs(int64_t ms, AVRational tb) { return av_rescale_q(ms, AVRational{1, 1000}, tb); }
inline int64_t tsToMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

// Source time origin: positions count from the start of the source.
inline int64_t originMs(const AVFormatContext* in) {
  return in->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(in->start_time, 1000, AV_TIME_BASE);
}

}  // namespace clipkit
