// entry_fuzz WORK ROUNDS SEED...: mutates each seed file ROUNDS times (ROUNDS 0 runs each seed
// as it stands, to replay a kept case) and hands every mutant to the conversion and photo entry
// points (the probes, a thumbnail, a conversion, cover art and a division of the result and of
// the mutant itself, a photo conversion and its tags). Each case runs in a child process of its
// own with a deadline; the cases that crashed, failed a sanitizer or hung are kept in WORK
// (crash-<n>.<ext>, hang-<n>.<ext>) and counted. Not a timed test.
#include "clipkit/Movie.h"
#include "photokit/Still.h"
#include "photometa/photometa.h"
#include "pixkit/pixkit.h"
#include "platform/drive_table.h"
#include "platform/files.h"

#include <QCoreApplication>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineSeconds = 120;

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return n ? (size_t)(next() % n) : 0; }
};

// One to three changes of the kinds that break parsers: flipped bytes, a run overwritten, a box
// size made huge, a cut, a repeated chunk.
std::string mutate(std::string bytes, Random& random) {
  const int changes = 1 + (int)random.below(3);
  for (int c = 0; c < changes && !bytes.empty(); ++c) {
    switch (random.below(5)) {
      case 0:
        for (int i = 0, n = 1 + (int)random.below(16); i < n; ++i)
          bytes[random.below(bytes.size())] ^= (char)(1 << random.below(8));
        break;
      case 1: {
        const size_t at = random.below(bytes.size()), n = std::min(bytes.size() - at, 1 + random.below(64));
        std::fill_n(bytes.begin() + (long)at, n, random.below(2) ? '\xFF' : '\0');
        break;
      }
      case 2: {
        const size_t at = random.below(bytes.size() > 4 ? bytes.size() - 4 : 1);
        const char big[4] = {'\x7F', '\xFF', '\xFF', (char)random.below(256)};
        bytes.replace(at, std::min<size_t>(4, bytes.size() - at), big, 4);
        break;
      }
      case 3: bytes.resize(random.below(bytes.size())); break;
      default: {
        const size_t at = random.below(bytes.size()), n = std::min(bytes.size() - at, 1 + random.below(4096));
        bytes.insert(at, bytes.substr(at, n));
        break;
      }
    }
  }
  return bytes;
}

// Every entry point on one file; the child's whole life.
[[noreturn]] void runCase(const fs::path& file, const fs::path& work) {
  int argc = 1;
  char name[] = "entry_fuzz";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  lp::pixkit::initialize();
  const fs::path out = work / "out";
  fs::create_directories(out / "card");
  lp::drives::Drive card;
  card.letter = 'E';
  card.root = out / "card";
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));
  const char* path = file.c_str();

  Movie::IsSupport(path);
  MovieMetaData meta;
  Movie::GetMovieMetaData(path, &meta);
  Movie::GetMP4MetaData(path, &meta);
  int profile = 0, level = 0, kbps = 0, fps = 0;
  Movie::IsMP4File2(path, &profile, &level, &kbps, &fps);
  MP4Prop prop;
  Movie::ReadMP4Property(path, &prop);
  Movie::IsCTNV(path);
  int w = 160, h = 120, size = 0;
  std::vector<uint8_t> bits;
  if (Movie::GetThumbnail(path, w, h, 500, bits, size) != 0) {
    w = 16, h = 16, size = 16 * 16 * 3;
    bits.assign((size_t)size, 0x80);
  }
  auto embedAndDivide = [&](const fs::path& mp4) {
    Movie::CreateMP4AddFiles(mp4.c_str(), bits.data(), size, w, h);
    const fs::path piece = out / "PIECE.MP4";
    std::error_code ec;
    fs::remove(piece, ec);
    lp::files::writeAtomically(piece, "");
    int64_t position = 0;
    Movie::DivideMP4(mp4.c_str(), piece.c_str(), position, 1000, false, "Piece");
  };
  {
    Movie movie;
    MovieNoticeQueue queue;
    _tagMP4CONV_PARAM p;
    p.quality = 8;
    p.toPC = 1;
    p.saveFolder = out.c_str();
    p.notifyWindow = &queue;
    MovieNoticeQueue::Notice notice;
    if (movie.Clipwright(path, &p, nullptr, false) == ERR_MOVIE_NONE &&
        queue.take(notice, (kDeadlineSeconds - 20) * 1000) && !movie.GetMp4FilePath().empty())
      embedAndDivide(movie.GetMp4FilePath());
  }
  const fs::path copy = out / "mutant.mp4";
  std::error_code ec;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) embedAndDivide(copy);

  lp::photometa::Tags tags;
  lp::photometa::readTags(path, tags);
  tagEXIFCONV_PARAMERTER params;
  params.nImgType = 1;
  params.nWidth = 640;
  params.nHeight = 480;
  params.pszDrive = "E:";
  Still still;
  std::string photo;
  still.StillConverter(path, &params, &photo);
  still.GetRecommenededSizeFromCapability(path, 640, 480, 2);
  std::fflush(nullptr);
  std::_Exit(0);
}

enum class Outcome { Fine, Crashed, Hung };

Outcome runChild(const fs::path& file, const fs::path& work) {
  const pid_t pid = fork();
  if (pid == 0) runCase(file, work);
  if (pid < 0) return Outcome::Crashed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return Outcome::Hung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Fine : Outcome::Crashed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: entry_fuzz WORK ROUNDS SEED...\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int rounds = std::atoi(argv[2]);
  fs::create_directories(work);
  int cases = 0, crashed = 0, hung = 0;
  for (int s = 3; s < argc; ++s) {
    std::string seed;
    if (!lp::files::readAll(argv[s], seed) || seed.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[s]);
      return 2;
    }
    const std::string ext = fs::path(argv[s]).extension().string();
    // ROUNDS 0 replays each SEED as it stands (a kept case).
    for (int r = 0; r < std::max(rounds, 1); ++r) {
      Random random{0x9E3779B97F4A7C15ull ^ ((uint64_t)s << 32) ^ (uint64_t)(r + 1)};
      const fs::path file = work / ("case" + ext);
      lp::files::writeAtomically(file, rounds == 0 ? seed : mutate(seed, random));
      const Outcome outcome = runChild(file, work);
      fs::remove_all(work / "out");
      ++cases;
      if (outcome == Outcome::Fine) continue;
      const std::string kept = (outcome == Outcome::Hung ? "hang-" : "crash-") + std::to_string(cases) + ext;
      fs::rename(file, work / kept);
      (outcome == Outcome::Hung ? hung : crashed)++;
      std::printf("%s: %s round %d\n", kept.c_str(), argv[s], r);
    }
  }
  std::printf("%d cases, %d crashed, %d hung\n", cases, crashed, hung);
  return crashed || hung ? 1 : 0;
}
