// source_exchange [CONVERSIONS] [PROBES]: the attack on a recording folder other accounts can
// write, as a stress check. A recording (solid blue) and a link to a private video (solid red)
// sit side by side while a thread exchanges the two names every 0.7 ms; the recording is opened
// as the TV converters open it (SourceFile::openShared) and probed, thumbnailed and converted
// from that open file. Any picture of the private video in a result is a leak: reported, exit 1.
#include "clipkit/Movie.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool solidClip(const fs::path& clip, const char* colour, const char* container) {
  const std::string command = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + std::string(colour) +
                              ":s=160x120:r=25:d=2 -c:v mpeg4 -f " + container + " '" + clip.string() + "'";
  return std::system(command.c_str()) == 0 && fs::exists(clip);
}

// 1 red, 0 blue, -1 no picture.
int redness(const std::vector<uint8_t>& bits, int width, int height) {
  const size_t middle = (size_t)(height / 2) * ((width * 3 + 3) / 4 * 4) + (size_t)(width / 2) * 3;
  if (middle + 2 >= bits.size()) return -1;
  return bits[middle + 2] > 128 && bits[middle] < 128 ? 1 : 0;
}

int pictureOf(const std::string& path) {
  int width = 16, height = 16, size = 0;
  std::vector<uint8_t> bits;
  return Movie::GetThumbnail(path.c_str(), width, height, 0, bits, size) == 0 ? redness(bits, width, height) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int conversions = argc > 1 ? std::atoi(argv[1]) : 8;
  const int probes = argc > 2 ? std::atoi(argv[2]) : 500;
  char pattern[] = "/tmp/source_exchange_XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root(pattern), recordings = root / "recordings", out = root / "out", secret = root / "private/secret.ts";
  fs::create_directories(recordings);
  fs::create_directories(out);
  fs::create_directories(secret.parent_path());
  const fs::path race = recordings / "race.dvr-ms", evil = recordings / ".evil";
  if (!solidClip(secret, "red", "mpegts") || !solidClip(race, "blue", "asf")) return 2;
  fs::create_symlink(secret, evil);

  std::atomic<bool> stop{false};
  std::thread exchanger([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  int opened = 0, leaks = 0, blue = 0;
  for (int i = 0; i < probes; ++i) {
    const clipkit::SourceFile source = clipkit::SourceFile::openShared(race.string());
    if (!source.valid()) continue;
    ++opened;
    int width = 16, height = 16, size = 0;
    std::vector<uint8_t> bits;
    const int support = Movie::IsSupport(source);
    const int seen = Movie::GetThumbnail(source, width, height, 0, bits, size) == 0 ? redness(bits, width, height) : -1;
    leaks += seen == 1;
    blue += seen == 0 && support == 0;
  }
  int converted = 0;
  for (int i = 0; i < conversions; ++i) {
    const clipkit::SourceFile source = clipkit::SourceFile::openShared(race.string());
    if (!source.valid()) continue;
    Movie movie;
    MovieNoticeQueue notices;
    _tagMP4CONV_PARAM block;
    block.toPC = 1;
    const std::string folder = out.string();
    block.saveFolder = folder.c_str();
    block.notifyWindow = &notices;
    if (movie.Clipwright(source, &block, nullptr, false) != ERR_MOVIE_NONE) continue;
    MovieNoticeQueue::Notice end;
    while (!notices.take(end, 1000)) {
    }
    const std::string output = movie.GetMp4FilePath();
    if (output.empty()) continue;
    ++converted;
    leaks += pictureOf(output) == 1;
  }
  stop = true;
  exchanger.join();
  std::printf("probes: %d opened, %d read the recording; conversions: %d of %d; private pictures seen: %d\n", opened,
              blue, converted, conversions, leaks);
  fs::remove_all(root);
  return leaks == 0 ? 0 : 1;
}
