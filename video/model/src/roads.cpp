/*
 * Decides whether downloaded or dropped files are accepted, shortens feed file names, and answers
 * path questions about thumbnails and base names.
 */
#include "video/model/roads.h"

#include <QFileInfo>

#include <filesystem>

#include "clipkit/Movie.h"
#include "platform/files.h"
#include "video/model/file_names.h"

namespace lp::video {

namespace fs = std::filesystem;

namespace {

bool hasDvExtension(const std::string& path) {
  return QString::fromStdString(fs::path(path).extension().string())
             .compare(QLatin1String(".dv"), Qt::CaseInsensitive) == 0;
}

}  // namespace

FileVerdict JudgeDownloadedFile(const ClipFacts& facts) {
  // An unsupported file is refused, and facts.support is carried along as the reason.
  if (facts.support != 0) return {false, facts.support};
  // The library takes still pictures for no video (support 1): a file it supports is a video,
  // accepted when its metadata give it a length.
  return {facts.metaDataResult == 0 && facts.metaData.duration > 0, 0};
}

FileVerdict JudgeDroppedFile(const std::string& path, const ClipFacts& facts) {
  FileVerdict verdict = JudgeDownloadedFile(facts);
  // Dropped ".dv" files are refused in any letter case, with the reason left at 0.
  if (verdict.accepted && hasDvExtension(path)) verdict.accepted = false;
  return verdict;
}

std::string PrepareDownloadedPath(const std::string& path, const std::string& feedFolder) {
  // Only a copy is shortened; a file outside feedFolder, or an empty feedFolder, keeps its path.
  std::string listed = path;
  if (!feedFolder.empty() && lp::files::isInside(path, feedFolder)) ShortenLongFileName(listed);
  return listed;
}

bool IsOwnThumbnail(const std::string& thumbnailPath) {
  return !thumbnailPath.empty() && lp::files::isInside(thumbnailPath, Movie::GetThumbFolder());
}

QString BaseName(const std::string& path) {
  // Only the last suffix is dropped: "a.b.mp4" gives "a.b".
  return QFileInfo(QString::fromStdString(path)).completeBaseName();
}

}  // namespace lp::video
