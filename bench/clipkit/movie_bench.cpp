// movie_bench [--span START LENGTH] INPUT PROFILE OUTPUT: converts INPUT at MOVIE_QUALITY PROFILE
// through Movie, the way the video page starts a conversion to the PC (sound 0, letterbox, the
// file's name as title), moves the result to OUTPUT and prints the wall time. --span converts the
// piece the batch would ask for: START and LENGTH in seconds. Exits non-zero with the reason when
// the library refuses the file or the conversion fails.
// movie_bench --probe INPUT: times what the video page asks before a conversion (IsSupport and
// GetMovieMetaData, best of five) and prints the length the metadata gives.
// movie_bench --add COUNT INPUT...: reads COUNT clips (the inputs in turn) as the video page adds
// them (ReadClip with the list's picture, one after another) and prints the total and per-clip
// wall time, and how many were accepted.
#include "clipkit/Movie.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int probe(const char* input) {
  double best = 1e9;
  MovieMetaData md;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    if (int reason = Movie::IsSupport(input)) {
      std::fprintf(stderr, "movie_bench: the file is refused (IsSupport reason %d)\n", reason);
      return 3;
    }
    md = MovieMetaData{};
    if (Movie::GetMovieMetaData(input, &md) != 0) {
      std::fprintf(stderr, "movie_bench: no metadata\n");
      return 3;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%.1f ms IsSupport + GetMovieMetaData, length %d ms\n", best, md.duration);
  return 0;
}

int add(int count, char** inputs, int inputCount) {
  constexpr int kPictureWidth = 80, kPictureHeight = 60;  // the list's frame at 1x
  constexpr int64_t kPicturePositionMs = 10000;
  int accepted = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    ClipFacts facts;
    Movie::ReadClip(inputs[i % inputCount], &facts, kPictureWidth, kPictureHeight, kPicturePositionMs);
    if (facts.support == 0 && facts.metaData.duration > 0) ++accepted;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f s for %d clips (%.2f ms each), %d accepted\n", seconds, count, seconds * 1000 / count,
              accepted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--probe") return probe(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "--add" && std::atoi(argv[2]) > 0)
    return add(std::atoi(argv[2]), argv + 3, argc - 3);
  double spanStart = 0, spanLength = 0;
  int first = 1;
  if (argc == 7 && std::string(argv[1]) == "--span") {
    spanStart = std::atof(argv[2]);
    spanLength = std::atof(argv[3]);
    first = 4;
  }
  if (argc - first != 3 || spanStart < 0 || spanLength < 0) {
    std::fprintf(stderr, "usage: movie_bench [--span START LENGTH] INPUT PROFILE OUTPUT\n"
                         "       movie_bench --probe INPUT\n"
                         "       movie_bench --add COUNT INPUT...\n");
    return 2;
  }
  const std::string input = argv[first];
  const int profile = std::atoi(argv[first + 1]);
  const fs::path output = fs::absolute(argv[first + 2]);
  const auto t0 = std::chrono::steady_clock::now();
  if (int reason = Movie::IsSupport(input.c_str())) {
    std::fprintf(stderr, "movie_bench: the file is refused (IsSupport reason %d)\n", reason);
    return 3;
  }
  std::error_code ec;
  fs::path folder = output.parent_path();
  fs::create_directories(folder, ec);
  std::string title = fs::path(input).stem().string();
  std::string folderText = folder.string();

  Movie movie;
  MovieNoticeQueue owner;
  _tagMP4CONV_PARAM p;
  p.quality = profile;
  p.toPC = 1;
  p.saveFolder = folderText.c_str();
  p.title = title.c_str();
  p.notifyWindow = &owner;
  p.sound = 0;
  p.squeezed = 2;
  p.start = (int64_t)(spanStart * 1000);
  p.length = (int32_t)(spanLength * 1000);
  Err_Movie r = movie.Clipwright(input.c_str(), &p, nullptr, false);
  if (r != ERR_MOVIE_NONE) {
    std::fprintf(stderr, "movie_bench: the conversion did not start (Err_Movie %d)\n", (int)r);
    return 4;
  }
  MovieNoticeQueue::Notice n;
  while (!owner.take(n, 1000)) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n.msg != WM_END_OF_TRANSCODE || n.code != MOVIE_END_DONE) {
    std::fprintf(stderr, "movie_bench: the conversion ended with 0x%X code %d: %s\n", n.msg, n.code,
                 Movie::GetErrMsg(n.code).c_str());
    return 5;
  }
  fs::rename(movie.GetMp4FilePath(), output, ec);
  if (ec) {
    std::fprintf(stderr, "movie_bench: cannot move the output to %s\n", output.c_str());
    return 6;
  }
  std::printf("%.3f s %s\n", seconds, output.c_str());
  return 0;
}
