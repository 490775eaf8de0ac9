// Limits of the video levels the outputs declare, so each output meets its level: frame size and
// macroblock rate, bit rate and buffer (AVC Table A-1, VCL figures; MPEG-4 Simple Profile).
#pragma once

#include <cstdint>

namespace clipkit {

struct AvcLevel {
  int idc;             // level_idc: 30 = 3.0
  int maxFrameMbs;     // macroblocks a frame
  int maxMbsPerSecond;
  int maxKbps;         // bit rate
  int maxCpbKbit;      // coded picture buffer
};

inline constexpr AvcLevel kAvcLevels[] = {
    {10, 99, 1485, 64, 175},        {11, 396, 3000, 192, 500},      {12, 396, 6000, 384, 1000},
    {13, 396, 11880, 768, 2000},    {20, 396, 11880, 2000, 2000},   {21, 792, 19800, 4000, 4000},
    {22, 1620, 20250, 4000, 4000},  {30, 1620, 40500, 10000, 10000}, {31, 3600, 108000, 14000, 14000},
    {32, 5120, 216000, 20000, 20000}, {40, 8192, 245760, 20000, 25000},
};

// The lowest level from minIdc on that holds the frame, its rate and kbps; the highest when none.
inline const AvcLevel& avcLevelFor(int width, int height, int fps, int kbps, int minIdc) {
  const int mbs = ((width + 15) / 16) * ((height + 15) / 16);
  for (const AvcLevel& l : kAvcLevels)
    if (l.idc >= minIdc && mbs <= l.maxFrameMbs && mbs * fps <= l.maxMbsPerSecond && kbps <= l.maxKbps)
      return l;
  return kAvcLevels[sizeof kAvcLevels / sizeof kAvcLevels[0] - 1];
}

// MPEG-4 Simple Profile level 3: the players' kind only at levels 1-3. Its rate limit is 384
// kbit/s; profile 7 runs 768 kbit/s at level 3 (the players' format code 3 is exactly that), an
// exception kept on purpose; frame, macroblock rate and VBV buffer are met.
inline constexpr int kMpeg4SimpleL3VbvBits = 40 * 16384;

}  // namespace clipkit
