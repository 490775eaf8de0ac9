// Room a conversion leaves on the target volume: the fit that decides how much is converted
// before a run starts, and the floor that ends a running conversion while its index still fits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace clipkit {

// The fit keeps back a share of the volume, at most a fixed reserve ...
inline constexpr double kVolumeReserveShare = 0.05;
inline constexpr double kVolumeReserveMaxBytes = 104857600.0;  // 100 MiB
// ... and room for the output's index and the folder entries the device itself writes.
inline constexpr double kIndexRoomBytes = 200000.0;
inline constexpr double kEntryRoomBytes = 262144.0;

// The MP4 index written at the end: a header plus one entry per packet.
inline constexpr int64_t kIndexBaseBytes = 16384;
inline constexpr int64_t kIndexBytesPerPacket = 24;
// While writing: room for what is still buffered and the rename, beyond twice the index.
inline constexpr int64_t kWritingSlackBytes = 4 << 20;

// Bytes a conversion may fill on a volume; 0 or less when nothing fits.
inline double fittingBytes(uint64_t freeBytes, uint64_t totalBytes) {
  const double reserve = std::min(totalBytes * kVolumeReserveShare, kVolumeReserveMaxBytes);
  if (reserve > (double)freeBytes) return 0;
  return (double)freeBytes - kIndexRoomBytes - kEntryRoomBytes;
}

inline int64_t indexEstimateBytes(int64_t packets) {
  return kIndexBaseBytes + packets * kIndexBytesPerPacket;
}

// Free and total bytes of the volume holding folder, once written bytes of an output are made;
// false when unknown. A test's freeSpace limit answers instead of the volume, its volume then as
// large as its free room.
bool volumeRoom(const std::filesystem::path& folder, int64_t written, uint64_t& freeBytes,
                uint64_t& totalBytes);

// True when a running conversion must stop so that its index still fits.
inline bool roomRunsOut(uint64_t freeBytes, int64_t indexEstimate) {
  return freeBytes < (uint64_t)(indexEstimate * 2 + kWritingSlackBytes);
}

}  // namespace clipkit
