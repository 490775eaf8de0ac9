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
struct AVStream;
}

namespace clipkit {

// A clock step further ahead than this (beyond the frame or sound-frame duration) is no gap in
// the recording but a reset or damage.
inline constexpr int64_t kClockJumpUs = 5'000'000;
// A step back larger than this is a restarted clock (smaller ones are reordering jitter).
inline constexpr int64_t kClockStepBackUs = 500'000;

// Times on the timeline are held as 128-bit microseconds: a stream's clock may start or jump
// anywhere in its 64-bit range (a damaged or hostile file), and its microseconds, margins and
// differences must neither overflow nor wrap. Only the placed times are narrowed back to the
// stream's clock, and checked there.
using WideUs = __int128;

class Timeline {
 public:
  // originUs: the source's start; times on the timeline count from it.
  explicit Timeline(int64_t originUs);
  // Moves the packet's times onto the timeline (in its stream's time base). A packet without
  // a duration lasts defaultDurationUs. A packet whose time the stream's clock cannot hold on
  // the timeline is a clock jump as well; false when even that cannot place it (its times are
  // then unset).
  bool place(AVPacket* pkt, int64_t timeBaseNum, int64_t timeBaseDen, int64_t defaultDurationUs);
  // place() for a packet read from st, as the conversion reads it: a picture without a duration
  // lasts a frame of the stream's average rate, a sound frame without one nothing.
  bool placeRead(AVPacket* pkt, const AVStream* st, bool picture);
  // Timeline end of everything placed, from the origin.
  WideUs endUs() const { return endUs_; }
  // True once a packet started a new segment.
  bool stepped() const { return segments_.size() > 1; }

 private:
  struct Segment {
    WideUs offsetUs;   // source clock + offset = timeline
    WideUs firstUs;    // source clock where the segment began
    WideUs lastEndUs;  // source clock where its latest packet ends
    int tracks = 0;    // tracks that have been placed in it
  };
  struct Track {
    int segment = -1;
    WideUs lastUs = 0, lastEndUs = 0;  // source clock
  };
  // Moves the track into the segment.
  void join(Track& track, int segment);
  // A new segment whose source time t is placed at atUs on the timeline.
  void startSegment(Track& track, WideUs t, WideUs atUs);
  std::vector<Segment> segments_;
  std::map<int, Track> tracks_;
  WideUs endUs_ = 0;  // timeline end of everything placed
};

// The length of the source on the timeline the conversion uses, measured without decoding and
// without opening the file again. MPEG TS/PS (clock restarts allowed) and ASF (no index FFmpeg
// reads): a bounded scan of samples across the file. MP4 and AVI, which index every picture: the
// index's picture times run through a Timeline. Containers that index key frames only (Matroska's
// cues, FLV): the packets themselves where the clock may jump between key frames and after the
// last one, read without decoding and placed as the conversion places them. The container's
// own figure only where neither tells anything: it counts from the clock's 0 in MP4 and Matroska
// (a clip whose clock starts late would list its offset) and a damaged header says anything.
struct TimelineLength {
  int64_t ms = -1;  // what the conversion keeps, from leadInMs on; -1 when unknown
  // Where the pictures begin more than a clock jump after the start, the time before them on the
  // timeline: the conversion keeps nothing of it and positions count from the first picture.
  int64_t leadInMs = 0;
  bool restarts = false;  // the clock steps: a span is read from the start (a time seek is ambiguous)
};
// The reading is left at the file's start. v: the video track.
TimelineLength timelineLength(AVFormatContext* ctx, int v);

// True when a fragmented MP4's sample durations contradict its fragments, as damaged writers
// leave them: a picture's time at or before the one before it (durations of 0, or running a
// fragment past where the next begins), unless every track's clock jumps too (durations at
// their limit), which the conversion takes as jumps. v: the video track; file: the open source.
bool fragmentTimesContradict(AVFormatContext* ctx, int v, int file);

}  // namespace clipkit
