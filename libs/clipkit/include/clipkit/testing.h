// What tests control in the converter: the room on the target and the output size limit, so the
// "card nearly full" and "4 GiB" ends can be shown with small clips, a failing sound encoder,
// moments to plant files between the reservation and the writing and once the output is
// complete, and a card that takes neither no-replace renames nor hard links; slowed or stalled
// reads of a source, and a moment to exchange a source before it is opened.
// Not for production use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace clipkit::testing {

struct Limits {
  // Free bytes of the volume holding folder, asked when written bytes of the output are made and
  // (written 0) by the start's room check and Movie::GetDivieDuration, which then count the
  // volume as large as its free room; false when unknown. Empty: the real volume.
  std::function<bool(const std::filesystem::path& folder, int64_t written, uint64_t& freeBytes)>
      freeSpace;
  int64_t maxOutputBytes = 0xFFFFFFFFLL;  // 4 GiB - 1
  int64_t spaceCheckEvery = 1 << 20;      // bytes written between two looks at the room
  int64_t soundFramesBeforeFailure = -1;  // the sound encoder fails after that many (-1: never)
  // Called once the output's names are taken and before anything is written to them (on the
  // worker; on the caller's thread for a division), with the name the output will have.
  std::function<void(const std::filesystem::path& output)> reserved;
  // Called once a conversion's output is complete under its name, before its end is told (on
  // the worker): the moment the steps after the conversion begin.
  std::function<void(const std::filesystem::path& output)> completed;
  // Renames with flags and hard links fail as on FAT and exFAT mounted through FUSE.
  bool actAsFuseFat = false;
  // A probe's read that has not returned after that many ms is a stalled one: the file took too
  // long to examine.
  int probeStallMs = 15000;
  // Called before each read of a source (on the reading thread), so that a test can slow the
  // reads down or stall one.
  std::function<void()> sourceRead;
  // Called with the path of a source below a folder other accounts can write once its caller
  // has accepted it and before it is opened (clipkit::SourceFile::openShared).
  std::function<void(const std::filesystem::path& source)> sourceOpening;
};

// Replaces the limits for conversions started afterwards; a default Limits restores them.
void setLimits(const Limits& limits);

}  // namespace clipkit::testing
