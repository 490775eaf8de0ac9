// Clips of one solid colour, so that the colour of an output's picture tells whose video it holds.
#pragma once

#include "clipkit/Movie.h"
#include "clipkit/testing.h"
#include "test_support.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvtest {

// A clip of one solid colour, encoded by the ffmpeg program into container.
inline bool solidClip(const std::filesystem::path& clip, const char* colour, const char* container) {
  const int pid = lp::test::startProgram("/usr/bin/ffmpeg",
                                         {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          std::string("color=c=") + colour + ":s=160x120:r=25:d=2", "-c:v", "mpeg4",
                                          "-f", container, clip.string()},
                                         false);
  return lp::test::finishProgram(pid) == 0 && std::filesystem::exists(clip);
}

// Whether the middle of the clip's first picture is red rather than blue.
inline bool showsRed(const std::filesystem::path& clip) {
  int width = 16, height = 16, size = 0;
  std::vector<uint8_t> bits;
  if (Movie::GetThumbnail(clip.c_str(), width, height, 0, bits, size) != 0) return false;
  const size_t middle = (size_t)(height / 2) * ((width * 3 + 3) / 4 * 4) + (size_t)(width / 2) * 3;
  return middle + 2 < bits.size() && bits[middle + 2] > 128 && bits[middle] < 128;  // BGR
}

// The attack on a recording folder other accounts can write: a solid blue recording race and,
// beside it, a link ".evil" to a solid red private video made below privateFolder. The limits
// returned exchange the two names (renameat2) the moment race is about to be opened, counting it
// in exchanged. False in made when a clip could not be made.
inline clipkit::testing::Limits exchangeBeforeOpen(const std::filesystem::path& race,
                                                   const std::filesystem::path& privateFolder,
                                                   std::atomic<int>& exchanged, bool& made) {
  const std::filesystem::path secret = privateFolder / "secret.ts", evil = race.parent_path() / ".evil";
  std::filesystem::create_directories(privateFolder);
  made = solidClip(secret, "red", "mpegts") && solidClip(race, "blue", "asf") && showsRed(secret) && !showsRed(race);
  std::filesystem::create_symlink(secret, evil);
  clipkit::testing::Limits limits;
  limits.sourceOpening = [race, evil, &exchanged](const std::filesystem::path& source) {
    if (source == race && ::renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) == 0)
      ++exchanged;
  };
  return limits;
}

}  // namespace tvtest
