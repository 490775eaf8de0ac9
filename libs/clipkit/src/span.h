// The piece of the source a conversion makes, computed once per run and handed to every stage.
#pragma once

#include "timeline.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace clipkit {

struct Span {
  int64_t startMs = 0;    // on the timeline, from the source's start
  int64_t lengthMs = -1;  // -1: to the source's end
  // The time before pictures that begin far after the start, which the conversion leaves out:
  // positions, as the listed length, count from the first picture (TimelineLength::leadInMs).
  int64_t leadInMs = 0;

  // True when a time relative to the span's start lies past its end.
  bool isPastEnd(int64_t relMs) const { return lengthMs >= 0 && relMs >= lengthMs; }
  // A time relative to the span's start, held at its end.
  int64_t clamp(int64_t relMs) const { return lengthMs >= 0 ? std::min(relMs, lengthMs) : relMs; }
};

// How far what the source's pictures and sound really hold reaches (ms, relative to the span),
// shared by both chains. Each picture read (shown, or dropped as the reader marks it) counts for
// its time, but at most kLongestStepMs however long its damaged clock says it lasts; each sound
// frame for its samples. A picture or sound frame beginning further than kLongestStepMs beyond
// both is a clock jump nothing read justifies: repeating pictures and filling sound across it
// would run without end, so it is left out, and such a file ends early or without pictures.
class Reach {
 public:
  static constexpr int64_t kLongestStepMs = kClockJumpUs / 1000;

  bool admits(int64_t relMs) const {
    return relMs <= std::max(picturesMs_.load(), soundMs_.load()) + kLongestStepMs;
  }
  void picturesTo(int64_t endMs) { raise(picturesMs_, endMs); }
  void soundTo(int64_t endMs) { raise(soundMs_, endMs); }

 private:
  static void raise(std::atomic<int64_t>& reach, int64_t endMs) {
    int64_t now = reach.load();
    while (endMs > now && !reach.compare_exchange_weak(now, endMs)) {
    }
  }
  std::atomic<int64_t> picturesMs_{0}, soundMs_{0};
};

inline int64_t msToTs(int64_t ms, AVRational tb) { return av_rescale_q(ms, AVRational{1, 1000}, tb); }
inline int64_t tsToMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

// Source time origin: positions count from the start of the source.
inline int64_t originMs(const AVFormatContext* in) {
  return in->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(in->start_time, 1000, AV_TIME_BASE);
}

}  // namespace clipkit
