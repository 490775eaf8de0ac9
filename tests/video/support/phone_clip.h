// A clip as a phone held upright writes it: the picture stored sideways and a display matrix
// that turns it, made from a generated clip by the ffmpeg program (a stream copy).
#pragma once

#include <filesystem>
#include <string>

#include "clip_fixture.h"
#include "platform/process.h"

namespace lp::test {

inline bool makePhoneClip(const std::filesystem::path& path, int rotation = 90) {
  cliptest::ClipSpec spec;
  spec.width = 176;
  spec.height = 144;
  std::filesystem::path plain = path;
  plain += ".sideways.mp4";
  if (!cliptest::makeClip(plain, spec)) return false;
  int exitCode = -1;
  const bool ok = lp::systemProcessRunner().run(
                      "ffmpeg", {"-loglevel", "error", "-y", "-i", plain.string(), "-c", "copy",
                                 "-metadata:s:v:0", "rotate=" + std::to_string(rotation), path.string()},
                      nullptr, &exitCode, 60000) &&
                  exitCode == 0;
  std::error_code ec;
  std::filesystem::remove(plain, ec);
  return ok;
}

}  // namespace lp::test
