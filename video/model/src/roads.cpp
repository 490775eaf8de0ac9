#include "video/model/roads.h"

#include <QFileInfo>
#include <QImageReader>

#include <filesystem>

#include "clipkit/Movie.h"
#include "platform/files.h"
#include "video/model/file_names.h"

namespace lp::video {

namespace fs = std::filesystem;

namespace {

bool hasLength(const std::string& path, FileVerdict& verdict) {
  MovieMetaData record;
  if (Movie::GetMovieMetaData(path.c_str(), &record) != 0) return false;
  verdict.metadata = record;
  return record.duration > 0;
}

// Stills are read by the picture reader; everything else takes the conversion library's road.
bool isStill(const std::string& path, bool& opens) {
  QImageReader reader(QString::fromStdString(path));
  if (reader.format().isEmpty()) return false;
  opens = reader.canRead() && reader.size().isValid();
  return true;
}

bool hasDvExtension(const std::string& path) {
  return QString::fromStdString(fs::path(path).extension().string())
             .compare(QLatin1String(".dv"), Qt::CaseInsensitive) == 0;
}

}  // namespace

FileVerdict JudgeDownloadedFile(const std::string& path) {
  const int code = Movie::IsSupport(path.c_str());
  if (code != 0) return {false, code, {}};
  bool opens = false;
  if (isStill(path, opens)) return {opens, 0, {}};
  FileVerdict verdict;
  verdict.accepted = hasLength(path, verdict);
  return verdict;
}

FileVerdict JudgeDroppedFile(const std::string& path) {
  FileVerdict verdict = JudgeDownloadedFile(path);
  if (verdict.accepted && hasDvExtension(path)) verdict.accepted = false;
  return verdict;
}

std::string PrepareDownloadedPath(const std::string& path, const std::string& feedFolder) {
  std::string listed = path;
  if (!feedFolder.empty() && lp::files::isInside(path, feedFolder)) ShortenLongFileName(listed);
  return listed;
}

bool IsOwnThumbnail(const std::string& thumbnailPath) {
  return !thumbnailPath.empty() && lp::files::isInside(thumbnailPath, Movie::GetThumbFolder());
}

QString BaseName(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).completeBaseName();
}

}  // namespace lp::video
