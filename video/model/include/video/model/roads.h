// Rules of the roads by which videos enter the source list, apart from the page: which files
// each road accepts, where a downloaded file's name may be shortened, which thumbnails may be
// deleted, and the hand-overs that wait while a road runs.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "clipkit/Movie.h"

namespace lp::video {

// The verdict on one file: accepted, else the conversion library's reason code (0 when the
// library accepted it but a later test refused it).
struct FileVerdict {
  bool accepted = false;
  int reason = 0;
};

// Drop road: the library supports the file and its metadata give a length above 0; ".dv"
// files are refused even then. Judged from the clip's one read (Movie::ReadClip).
FileVerdict JudgeDroppedFile(const std::string& path, const ClipFacts& facts);
// 0xC3E road: the same tests without the ".dv" rule.
FileVerdict JudgeDownloadedFile(const ClipFacts& facts);

// A downloaded video's path as the 0xC3E road lists it: inside the feed folder an over-long
// name is shortened on disk (ShortenLongFileName); a file elsewhere keeps its name.
std::string PrepareDownloadedPath(const std::string& path, const std::string& feedFolder);

// True when a stored thumbnail may be deleted with its source: it lies inside the library's
// per-user thumbnail folder.
bool IsOwnThumbnail(const std::string& thumbnailPath);

// The name of a path as the "FileName" column shows it on every road: without its extension
// (the text after the last dot), so a source keeps its name when the saved list brings it back.
QString BaseName(const std::string& path);

// Hand-overs (0xC3E, WM_COPYDATA) that arrive while a road that dispatches events runs: they
// wait here, and the road adds them when it ends.
class PendingHandOvers {
 public:
  enum class Kind { Downloaded, SourceFile, Deleted };
  struct Entry {
    Kind kind;
    QString path;
    std::shared_ptr<ClipFacts> read;  // what a worker read of the video, when it did
  };
  void push(Kind kind, const QString& path, std::shared_ptr<ClipFacts> read = nullptr) {
    entries_.push_back({kind, path, std::move(read)});
  }
  bool empty() const { return entries_.empty(); }
  // The waiting entries in arrival order; the queue is left empty.
  std::vector<Entry> take() { return std::exchange(entries_, {}); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace lp::video
