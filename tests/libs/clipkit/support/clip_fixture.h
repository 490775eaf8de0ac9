// Small clips made at test time with the FFmpeg libraries.
#pragma once

#include <filesystem>
#include <string>

namespace cliptest {

struct ClipSpec {
  int width = 160;
  int height = 120;
  int sarNum = 1, sarDen = 1;  // pixel shape
  int fps = 25;
  int durationMs = 2000;
  const char* videoCodec = "libx264";  // or "mpeg4"
  const char* container = "mp4";       // muxer name
  int sampleRate = 48000;              // 0: no sound
  int channels = 2;
  int gop = 12;
  const char* x264Preset = "ultrafast";  // ultrafast gives Constrained Baseline, veryfast High
  int offsetMs = 0;  // where the clip's times begin (to join MPEG-TS pieces)
  bool encrypt = false;  // MP4 common encryption (a protected video)
};

// Writes the clip; false on failure.
bool makeClip(const std::filesystem::path& path, const ClipSpec& spec);

struct TrackInfo {
  std::string format;
  int videoTracks = 0, audioTracks = 0;
  std::string videoCodec;
  int profile = -99, level = -99;
  int width = 0, height = 0;
  int sarNum = 0, sarDen = 0;
  double fps = 0;
  int sampleRate = 0, channels = 0;
  std::string audioCodec;
  int64_t durationMs = 0;       // container duration
  int64_t videoDurationMs = 0;  // video track duration
  std::string encodingTool, title;
};
bool readTracks(const std::filesystem::path& path, TrackInfo& info);

// Mean luma of a rectangle of the frame at ms (decoded); -1 on failure.
double meanLuma(const std::filesystem::path& path, int64_t ms, int x, int y, int w, int h);

}  // namespace cliptest
