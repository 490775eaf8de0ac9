/*
 * Finds the library's own converted videos in a folder and supports listing them by name,
 * companion files and sort order. ScanConvertedFolder walks the folder through its descriptor,
 * keeps 12-character names with a player prefix and a positive file number, and reads each clip,
 * keeping own outputs with their file times. ConvertedSortOrder builds one key per row from the
 * chosen column and hands the keys to the shared sorter.
 */
#include "video/model/converted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "video/model/sorting.h"
#include "video/model/texts.h"

namespace lp::video {

namespace {

bool hasPlayerName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"M4V", "MAV", "MAS", "MAQ", "MAH"};
  if (name.size() != 12) return false;
  bool prefixed = false;
  // Prefixes compare case-sensitively.
  for (std::string_view prefix : kPrefixes) prefixed = prefixed || name.substr(0, 3) == prefix;
  return prefixed && fileprops::CFileInfo::_get_mqroot_file_number_from_file_name(name) > 0;
}

std::string lastChars(const std::string& text, size_t n) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace

bool ScanConvertedFolder(int folder, const std::string& folderPath, std::vector<ConvertedVideo>& videos) {
  videos.clear();
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // After fdopendir succeeds, closedir closes the descriptor, so it is closed by hand only when
  // fdopendir failed.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(listed < 0 ? nullptr : ::fdopendir(listed), closedir);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return false;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!hasPlayerName(name)) continue;
    ConvertedVideo video;
    video.path = folderPath + "/" + name;
    const clipkit::SourceFile source = clipkit::SourceFile::openAt(folder, name, video.path);
    // Unreadable clips and clips that are not own outputs are skipped; the scan fails only when
    // the folder cannot be opened.
    if (Movie::ReadClip(source, &video.facts, 0, 0, 0) != 0 || !video.facts.ownOutput) continue;
    video.timesRead = ReadFileTimes(source.fd(), video.created, video.written);
    videos.push_back(std::move(video));
  }
  return true;
}

QString ConvertedFileNameText(const std::string& path) {
  const std::filesystem::path file(path);
  // Example: "/x/ABCDEFGH/M4V00123.MP4" takes "ABC" from the last nine characters "ABCDEFGH/" and
  // "0123" from the stem, giving "ABC-0123".
  const std::string folder = lastChars(file.parent_path().string() + "/", 9).substr(0, 3);
  return QString::fromStdString(folder + "-" + lastChars(file.stem().string(), 4));
}

std::vector<std::string> WithCompanionFiles(const std::string& path) {
  // The file itself comes first, followed by the same stem with each companion extension.
  std::vector<std::string> files = {path};
  for (const char* extension : {".MAI", ".tmp", ".THM"}) {
    files.push_back(std::filesystem::path(path).replace_extension(extension).string());
  }
  return files;
}

std::vector<int> ConvertedSortOrder(const QString& column, const std::vector<QString>& texts,
                                    const std::vector<std::string>& paths, int state) {
  std::vector<lp::sorting::SortKey> keys(paths.size());
  // Long sorts by duration as a number, leaving unreadable files at the default key; Date by text
  // from the path; State by its rate sort text; others by the row text, and rows beyond texts keep
  // default keys.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (column == QLatin1String("Long")) {
      MovieMetaData data;
      if (Movie::GetMovieMetaData(clipkit::SourceFile::openShared(paths[i]), &data) == 0 && data.duration > 0)
        keys[i].number = data.duration;
    } else if (column == QLatin1String("Date")) {
      keys[i].text = DateSortText(paths[i]);
    } else if (i < texts.size()) {
      keys[i].text = column == QLatin1String("State") ? RateSortText(texts[i]) : texts[i];
    }
  }
  const auto kind = column == QLatin1String("Long") ? lp::sorting::SortKeyKind::Number : lp::sorting::SortKeyKind::PlainText;
  return lp::sorting::SortOrder(keys, kind, state);
}

}  // namespace lp::video
