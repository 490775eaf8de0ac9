// Thread counts of a conversion's picture stages, chosen from the frame each stage works on and
// the machine's cores instead of the libraries' "automatic" (one per core): a small frame is done
// by one thread and pays for no wake-ups, a large one is shared out, never over the cores.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

namespace clipkit {

// Decoding and filtering (deinterlace, scale) of the source's frame: one thread per half
// megapixel (720x480: 1, 1080p: 4).
inline constexpr int64_t kSourcePixelsPerThread = 512 * 1024;
// Encoding costs several times more per pixel: one thread per 128 Ki pixels of the output frame
// (320x240: 1, 720x480: 3).
inline constexpr int64_t kOutputPixelsPerThread = 128 * 1024;
inline constexpr int kMaxStageThreads = 8;

inline int stageThreads(int64_t pixels, int64_t pixelsPerThread) {
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  const int64_t wanted = (pixels + pixelsPerThread - 1) / pixelsPerThread;
  return (int)std::clamp<int64_t>(wanted, 1, std::min(cores, kMaxStageThreads));
}

}  // namespace clipkit
