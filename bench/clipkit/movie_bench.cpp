// movie_bench INPUT PROFILE OUTPUT: converts INPUT at MOVIE_QUALITY PROFILE through Movie, the way
// the video page starts a conversion to the PC (sound 0, letterbox, the file's name as title),
// moves the result to OUTPUT and prints the wall time. Exits non-zero with the reason when the
// library refuses the file or the conversion fails.
#include "clipkit/Movie.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: movie_bench INPUT PROFILE OUTPUT\n");
    return 2;
  }
  const std::string input = argv[1];
  const int profile = std::atoi(argv[2]);
  const fs::path output = fs::absolute(argv[3]);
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
