// Thread counts of a conversion's picture stages, chosen from the frame each stage works on and
// the machine's cores instead of the libraries' "automatic" (one per core): a small frame is done
// by one thread and pays for no wake-ups, a large one is shared out, never over the cores.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
}

namespace clipkit {

// Decoding and filtering (deinterlace, scale) of the source's frame: one thread per half
// megapixel (720x480: 1, 1080p: 4).
inline constexpr int64_t kSourcePixelsPerThread = 512 * 1024;
// Encoding costs several times more per pixel: one thread per 128 Ki pixels of the output frame
// (320x240: 1, 720x480: 3).
inline constexpr int64_t kOutputPixelsPerThread = 128 * 1024;
inline constexpr int kMaxStageThreads = 8;

inline int stageThreads(int64_t pixels, int64_t pixelsPerThread) {
  const int64_t wanted = (pixels + pixelsPerThread - 1) / pixelsPerThread;
  if (wanted <= 1) return 1;  // without asking for the cores (the system reads a file for them)
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  return (int)std::clamp<int64_t>(wanted, 1, std::min(cores, kMaxStageThreads));
}

// x264 makes the same pictures only at the same number of frame threads. An output frame above
// one thread's share takes x264's own automatic count (0: 1.5 frame threads per core, as the
// ffmpeg command line), so the pictures equal the command line's; a smaller one takes one thread.
inline int x264Threads(int64_t outputPixels) { return outputPixels > kOutputPixelsPerThread ? 0 : 1; }

// The MPEG-4 Part 2 encoder cuts a picture into one slice per thread, so the command line's
// automatic count (the cores, at most one per 16 rows, plus one; at most 16) is its slicing.
// One thread encodes those slices in turn: the same pictures without the wake-ups.
inline int commandLineMpeg4Slices(int height) {
  const int cpus = std::min(av_cpu_count(), (height + 15) / 16);
  return cpus > 1 ? std::min(cpus + 1, 16) : 1;
}

}  // namespace clipkit
