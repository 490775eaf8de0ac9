// A video the conversion library wrote, made at test time: a generated clip converted into a
// folder of the PC and renamed as the picker expects to find it.
#pragma once

#include <filesystem>
#include <string>

#include "clip_fixture.h"
#include "clipkit/Movie.h"

namespace lp::test {

// Converts a generated clip of durationMs at quality 7 and moves the output to path.
inline bool makeConvertedClip(const std::filesystem::path& path, int durationMs = 1000) {
  namespace fs = std::filesystem;
  const fs::path work = path.parent_path() / (path.filename().string() + ".work");
  fs::create_directories(work);
  cliptest::ClipSpec spec;
  spec.durationMs = durationMs;
  const fs::path source = work / "source.mp4";
  if (!cliptest::makeClip(source, spec)) return false;
  MovieNoticeQueue queue;
  _tagMP4CONV_PARAM block;
  block.quality = 7;
  block.toPC = 1;
  const std::string folder = work.string();
  block.saveFolder = folder.c_str();
  block.notifyWindow = &queue;
  Movie movie;
  if (movie.Clipwright(source.c_str(), &block, nullptr, false) != ERR_MOVIE_NONE) return false;
  MovieNoticeQueue::Notice notice;
  if (!queue.take(notice, 120000) || notice.msg != WM_END_OF_TRANSCODE || notice.code != MOVIE_END_DONE) return false;
  std::error_code ec;
  fs::rename(movie.GetMp4FilePath(), path, ec);
  fs::remove_all(work);
  return !ec;
}

}  // namespace lp::test
