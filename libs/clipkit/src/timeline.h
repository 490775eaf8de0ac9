// One continuous timeline for a source whose clock restarts (recordings joined into one file) or
// jumps (a damaged stream): such a step starts a new segment that goes on where the previous one
// ended, for the picture and the sound together.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

extern "C" {
struct AVFormatContext;
struct AVPacket;
}

namespace clipkit {

// A clock step further ahead than this (beyond the frame or sound-frame duration) is no gap in
// the recording but a reset or damage.
inline constexpr int64_t kClockJumpUs = 5'000'000;
// A step back larger than this is a restarted clock (smaller ones are reordering jitter).
inline constexpr int64_t kClockStepBackUs = 500'000;

class Timeline {
 public:
  // originUs: the source's start; times on the timeline count from it.
  explicit Timeline(int64_t originUs);
  // Moves the packet's times onto the timeline (in its stream's time base). A packet without
  // a duration lasts defaultDurationUs.
  void place(AVPacket* pkt, int64_t timeBaseNum, int64_t timeBaseDen, int64_t defaultDurationUs);

 private:
  struct Segment {
    int64_t offsetUs;   // source clock + offset = timeline
    int64_t firstUs;    // source clock where the segment began
    int64_t lastEndUs;  // source clock where its latest packet ends
  };
  struct Track {
    int segment = -1;
    int64_t lastUs = 0, lastEndUs = 0;  // source clock
  };
  std::vector<Segment> segments_;
  std::map<int, Track> tracks_;
  int64_t endUs_ = 0;  // timeline end of everything placed
};

// Length in ms of the whole timeline of a file whose container allows clock restarts (MPEG
// TS/PS), from a bounded scan of samples across the file; restarts tells whether the clock steps
// (the container's own figure then is wrong). Other files: the container's duration (-1 when
// unknown). The reading is left at the file's start. v: the video track.
int64_t timelineLengthMs(AVFormatContext* ctx, int v, bool* restarts);

}  // namespace clipkit
