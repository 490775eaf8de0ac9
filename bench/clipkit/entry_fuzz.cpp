// entry_fuzz [--jpeg | --boxes] [--seed N] WORK ROUNDS SEED...: mutates each seed file ROUNDS
// times (ROUNDS 0 runs each seed as it stands, to replay a kept case). The changes follow from a
// run seed (N, else a fresh one), the seed file's name and the round, so every run tries new
// cases; the run seed is printed and named with each kept case, and given back with --seed it
// makes the same cases again. Each case runs in a child process of its own with a deadline; the cases that crashed, failed a sanitizer, hung or (for
// --jpeg) decoded to other pixels are kept in WORK (crash-<n>.<ext>, hang-<n>.<ext>,
// mismatch-<n>.<ext>, with what was changed in WORK/cases.txt) and counted; so are, to be
// looked at, the JPEGs only the banded decode decoded (only-banded-<n>.jpg). Not a timed test.
//  - by default: byte-level changes, every mutant handed to the conversion and photo entry points
//    (the probes, a thumbnail, a conversion, cover art and a division of the result and of the
//    mutant itself, a photo conversion and its tags);
//  - --jpeg: changes of the JPEG's segments and entropy-coded data (structure_mutators.h); the
//    banded decode against libjpeg's own whole-file decode (the child keeps to one core, where
//    the photo road decodes whole), which must give the same pixels whenever both decode;
//  - --boxes: changes of the MP4 box tree and its time fields, through the walks of
//    ReadMP4Property and cover-art embedding, the listed length and a conversion.
#include "clipkit/Movie.h"
#include "photokit/Still.h"
#include "photometa/photometa.h"
#include "pixkit/pixkit.h"
#include "jpeg_codec.h"
#include "structure_mutators.h"
#include "platform/drive_table.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QImage>

#include <sched.h>

#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// In a sanitizer build undefined behaviour ends the case as a crash, not as a line of output.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

constexpr int kDeadlineSeconds = 120;
constexpr int kJpegDeadlineSeconds = 120;
constexpr int kBoxesDeadlineSeconds = 30;
// Pictures the photo road refuses before decoding (its decoder limit, 256 MiB of RGB32).
constexpr qint64 kLargestPixels = 256 * 1024 * 1024 / 4;

enum class Mode { kEntries, kJpeg, kBoxes };

// What a --jpeg child found, as its exit status.
enum JpegResult { kBandedRefused = 0, kBothAlike = 10, kOnlyBanded = 11, kMismatch = 12, kTooLarge = 13 };

using fuzz::Random;

// One splitmix64 step: neighbouring inputs give unrelated outputs.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The generator of one case: from the run seed, the seed file's name (FNV-1a, so a case is made
// again with that file alone) and the round. Never 0, where xorshift would stay.
Random caseRandom(uint64_t runSeed, const std::string& seedName, int round) {
  uint64_t name = 0xCBF29CE484222325ull;
  for (const unsigned char c : seedName) name = (name ^ c) * 0x100000001B3ull;
  const uint64_t state = splitmix(splitmix(runSeed ^ splitmix(name)) ^ uint64_t(round));
  return Random{state ? state : 1};
}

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

// A whole conversion at profile 8 into folder; the output kept, empty when none.
std::string convertToFolder(const char* path, const fs::path& folder, int timeoutSeconds) {
  Movie movie;
  MovieNoticeQueue queue;
  _tagMP4CONV_PARAM p;
  p.quality = 8;
  p.toPC = 1;
  p.saveFolder = folder.c_str();
  p.notifyWindow = &queue;
  MovieNoticeQueue::Notice notice;
  if (movie.Clipwright(path, &p, nullptr, false) != ERR_MOVIE_NONE || !queue.take(notice, timeoutSeconds * 1000))
    return {};
  return movie.GetMp4FilePath();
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
  const std::string converted = convertToFolder(path, out, kDeadlineSeconds - 20);
  if (!converted.empty()) embedAndDivide(converted);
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

// The banded decode by `threads` threads against the whole-file one, on one core.
[[noreturn]] void runJpegCase(const fs::path& file, int threads, QSize target) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
    CPU_ZERO(&allowed);
    CPU_SET(first, &allowed);
    sched_setaffinity(0, sizeof allowed, &allowed);
  }
  const lp::Fd opened = lp::files::openRegularFile(file);
  QSize stored;
  QString error;
  if (lp::pixkit::jpeg::readSize(opened.get(), stored, error) &&
      qint64(stored.width()) * stored.height() > kLargestPixels)
    std::_Exit(kTooLarge);
  const QImage banded = lp::pixkit::jpeg::decodeInBands(opened.get(), target, threads);
  const QImage whole = lp::pixkit::jpeg::decode(opened.get(), target, error);
  if (banded.isNull()) std::_Exit(kBandedRefused);
  if (whole.isNull()) std::_Exit(kOnlyBanded);
  std::_Exit(banded == whole ? kBothAlike : kMismatch);
}

// The box walks: the property probe, and cover art embedded into a copy; and the index's
// times: the listed length and a conversion, which run them through the timeline.
[[noreturn]] void runBoxesCase(const fs::path& file, const fs::path& work) {
  int argc = 1;
  char name[] = "entry_fuzz";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  lp::pixkit::initialize();
  MP4Prop prop;
  Movie::ReadMP4Property(file.c_str(), &prop);
  MovieMetaData meta;
  Movie::GetMovieMetaData(file.c_str(), &meta);
  const fs::path copy = work / "out" / "cover.mp4";
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  const std::string converted = convertToFolder(file.c_str(), copy.parent_path(), kBoxesDeadlineSeconds - 10);
  if (!converted.empty()) fs::remove(converted, ec);
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  const std::vector<uint8_t> bits(16 * 16 * 3, 0x80);
  if (!ec) Movie::CreateMP4AddFiles(copy.c_str(), bits.data(), int(bits.size()), 16, 16);
  std::fflush(nullptr);
  std::_Exit(0);
}

// The child's exit status; -1 when it died of a signal, -2 when it outlived the deadline.
constexpr int kDied = -1, kHung = -2;

int runChild(const std::function<void()>& child, int deadlineSeconds) {
  std::fflush(nullptr);  // else the child's exit writes the parent's pending output again
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    std::_Exit(0);
  }
  if (pid < 0) return kDied;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kDied;
}

struct Tally {
  int cases = 0, crashed = 0, hung = 0, mismatched = 0;
  int bothAlike = 0, onlyBanded = 0, bandedRefused = 0, tooLarge = 0;  // --jpeg only
  void print(Mode mode, double hours) const {
    std::printf("%d cases in %.2f h, %d crashed, %d hung", cases, hours, crashed, hung);
    if (mode == Mode::kJpeg) {
      const int reached = bothAlike + onlyBanded + mismatched;
      std::printf(", %d mismatched; %d decoded alike, %d only banded, %d left to the whole decode, %d too large;"
                  " %d of %d (%.1f%%) decoded by the banded decode",
                  mismatched, bothAlike, onlyBanded, bandedRefused, tooLarge, reached, cases,
                  cases ? 100.0 * reached / cases : 0.0);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::kEntries;
  uint64_t runSeed = 0;
  bool seedGiven = false, usage = false;
  int first = 1;
  for (; first < argc && std::string(argv[first]).starts_with("--"); ++first) {
    const std::string option = argv[first];
    if (option == "--jpeg") {
      mode = Mode::kJpeg;
    } else if (option == "--boxes") {
      mode = Mode::kBoxes;
    } else if (option == "--seed" && first + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      runSeed = std::strtoull(argv[++first], &end, 0);
      seedGiven = errno == 0 && end && !*end && *argv[first];
      usage = usage || !seedGiven;
    } else {
      usage = true;
    }
  }
  if (usage || argc < first + 3) {
    std::fprintf(stderr, "usage: entry_fuzz [--jpeg | --boxes] [--seed N] WORK ROUNDS SEED...\n");
    return 2;
  }
  if (!seedGiven && ::getrandom(&runSeed, sizeof runSeed, 0) != static_cast<ssize_t>(sizeof runSeed)) {
    std::fprintf(stderr, "no random run seed: give one with --seed\n");
    return 2;
  }
  std::printf("run seed %llu (--seed %llu makes these cases again)\n", (unsigned long long)runSeed,
              (unsigned long long)runSeed);
  const fs::path work = argv[first];
  const int rounds = std::atoi(argv[first + 1]);
  fs::create_directories(work);
  std::vector<std::string> seeds;
  for (int s = first + 2; s < argc; ++s) {
    std::string seed;
    if (!lp::files::readAll(argv[s], seed) || seed.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[s]);
      return 2;
    }
    seeds.push_back(std::move(seed));
  }
  const auto started = std::chrono::steady_clock::now();
  const auto hours = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 3600; };
  Tally tally;
  // Round by round over all seeds, so a run cut short has covered each of them.
  for (int r = 0; r < std::max(rounds, 1); ++r) {
    for (size_t s = 0; s < seeds.size(); ++s) {
      const char* seedName = argv[first + 2 + int(s)];
      Random random = caseRandom(runSeed, fs::path(seedName).filename().string(), r);
      const std::string ext = fs::path(seedName).extension().string();
      const fs::path file = work / ("case" + ext);
      std::string done;
      std::string mutant = seeds[s];
      if (rounds > 0) {
        mutant = mode == Mode::kJpeg    ? fuzz::mutateJpeg(seeds[s], random, done)
                 : mode == Mode::kBoxes ? fuzz::mutateBoxes(seeds[s], random, done)
                                        : mutate(seeds[s], random);
      }
      lp::files::writeAtomically(file, mutant);
      int status = 0;
      if (mode == Mode::kJpeg) {
        const int threads = 2 + int(random.below(7));
        static const QSize targets[] = {{}, {}, {640, 480}, {320, 240}, {100, 75}};
        status = runChild([&] { runJpegCase(file, threads, targets[random.below(5)]); }, kJpegDeadlineSeconds);
      } else if (mode == Mode::kBoxes) {
        status = runChild([&] { runBoxesCase(file, work); }, kBoxesDeadlineSeconds);
      } else {
        status = runChild([&] { runCase(file, work); }, kDeadlineSeconds);
      }
      fs::remove_all(work / "out");
      ++tally.cases;
      std::string kept;
      if (status == kHung) {
        ++tally.hung;
        kept = "hang-";
      } else if (status == kDied || (mode != Mode::kJpeg && status != 0) ||
                 (mode == Mode::kJpeg && status != kBandedRefused && status < kBothAlike)) {
        ++tally.crashed;
        kept = "crash-";
      } else if (mode == Mode::kJpeg && status == kMismatch) {
        ++tally.mismatched;
        kept = "mismatch-";
      } else if (mode == Mode::kJpeg && status == kOnlyBanded) {
        // Not a fault by itself (libjpeg may fail on what follows the picture), kept to be looked at.
        ++tally.onlyBanded;
        kept = "only-banded-";
      } else if (mode == Mode::kJpeg) {
        ++(status == kBothAlike ? tally.bothAlike : status == kTooLarge ? tally.tooLarge : tally.bandedRefused);
      }
      if (!kept.empty()) {
        kept += std::to_string(tally.cases) + ext;
        fs::rename(file, work / kept);
        const std::string line = kept + ": " + seedName + " round " + std::to_string(r) + " of run seed " +
                                 std::to_string(runSeed) + "\n" + done;
        std::printf("%s", line.c_str());
        FILE* log = std::fopen((work / "cases.txt").c_str(), "a");
        if (log) {
          std::fprintf(log, "%s\n", line.c_str());
          std::fclose(log);
        }
      }
      if (tally.cases % 25 == 0) tally.print(mode, hours());
    }
  }
  tally.print(mode, hours());
  return tally.crashed || tally.hung || tally.mismatched ? 1 : 0;
}
