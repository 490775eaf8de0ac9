/*
 * Collects the video files of a target drive: everything under VIDEO, searched to a limited depth,
 * and the MP4 files in player folders under MP_ROOT. It then builds the name, format, length and
 * date texts shown for each file. Entries are examined with lstat, so symbolic links are neither
 * files nor folders here and are skipped.
 */
#include "video/model/target_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "video/model/texts.h"

namespace lp::video {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Lets unique_ptr close the directory on every way out of listFolder.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entries of a folder in file-system order without the dot entries, each with its own
// lstat; false when the folder cannot be opened.
template <typename Visit>
bool listFolder(const fs::path& folder, Visit visit) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Entries that vanish or cannot be stat'ed are skipped silently.
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(name, st);
  }
  return true;
}

bool isFolder(const fs::path& path, FolderId* id = nullptr) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is not a folder here.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (id) *id = {st.st_dev, st.st_ino};
  return true;
}

void scanTree(const fs::path& folder, int depth, std::set<FolderId>& seen, std::vector<std::string>& paths) {
  listFolder(folder, [&](const std::string& name, const struct stat& st) {
    const fs::path path = folder / name;
    if (S_ISREG(st.st_mode)) paths.push_back(path.string());
    else if (S_ISDIR(st.st_mode) && depth < kMaxVideoFolderDepth && seen.insert({st.st_dev, st.st_ino}).second)
      scanTree(path, depth + 1, seen, paths);
  });
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool endsWithMp4(const std::string& name) {
  // Compares the last four characters with ASCII upper-casing, so "clip.mp4" matches and "mp4"
  // alone is too short.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return tail == ".MP4";
}

// The folder part relative to the root, with a leading and a trailing "/".
QString folderPart(const fs::path& root, const fs::path& path) {
  // For root "/r" and path "/r/VIDEO/a/b.mp4" this gives "/VIDEO/a/"; a file directly in root
  // gives "/".
  const std::string relative = path.parent_path().lexically_relative(root).generic_string();
  if (relative.empty() || relative == ".") return QStringLiteral("/");
  return QLatin1Char('/') + QString::fromStdString(relative) + QLatin1Char('/');
}

}  // namespace

bool ScanVideoFolder(const fs::path& folder, std::vector<std::string>& paths) {
  FolderId id;
  if (folder.empty() || !isFolder(folder, &id)) return false;
  // The root's own id is seeded so that a loop back to it is not entered. Paths are appended, not
  // cleared.
  std::set<FolderId> seen{id};
  scanTree(folder, 0, seen, paths);
  return true;
}

bool ScanPlayerRoot(const fs::path& root, std::vector<std::string>& paths) {
  const fs::path players = root / "MP_ROOT";
  if (!isFolder(players)) return false;
  return listFolder(players, [&](const std::string& name, const struct stat& st) {
    // A player folder has an 8-character name ending in MNV01 or ANV01; the result reflects only
    // whether MP_ROOT could be listed.
    if (S_ISDIR(st.st_mode) && name.size() == 8 && (endsWith(name, "MNV01") || endsWith(name, "ANV01")))
      ScanPlayerFolder(players / name, paths);
  });
}

bool ScanPlayerFolder(const fs::path& folder, std::vector<std::string>& paths) {
  if (!isFolder(folder)) return false;
  return listFolder(folder, [&](const std::string& name, const struct stat& st) {
    if (S_ISREG(st.st_mode) && endsWithMp4(name)) paths.push_back((folder / name).string());
  });
}

std::vector<std::string> ScanTargetDrive(const fs::path& root) {
  std::vector<std::string> paths;
  // Failures of either scan are ignored, so a drive without these folders gives an empty list.
  ScanVideoFolder(root / "VIDEO", paths);
  ScanPlayerRoot(root, paths);
  return paths;
}

TargetTexts MakeTargetTexts(const fs::path& root, const std::string& path, int metaAnswer, const MovieMetaData& record) {
  const fs::path file = path;
  const QString base = QString::fromStdString(file.stem().string());
  const QString folder = folderPart(root, file);
  // A metadata answer of 1 means unreadable: the format text says so and no length is shown.
  const bool readable = metaAnswer != 1;
  TargetTexts texts;
  const bool numbered = fileprops::CFileInfo::_get_mqroot_file_number_from_file_name(file.filename().string()) != 0;
  // mid(1, 5) skips the leading "/" of folderPart, so any folder whose path starts with VIDEO
  // qualifies.
  if (numbered || folder.mid(1, 5) == QLatin1String("VIDEO")) {
    texts.fileName = numbered && !record.title.empty() ? QString::fromStdString(record.title) : base;
    texts.format = readable ? StateText(path, false, {}) : lp::resString(kUnreadableFormatString);
    texts.hasFormat = true;
  } else {
    // For other files, the name is three characters of the folder plus the stem's last four:
    // "/MP_ROOT/101MNV01/" and stem "MAQ00042" give "101_0042".
    texts.fileName = folder.right(9).left(3) + QLatin1Char('_') + base.right(4);
  }
  if (readable && record.duration > 0) {
    // The duration is in milliseconds and is turned into whole seconds for the text.
    texts.length = DurationText(record.duration / 1000);
    texts.hasLength = true;
  }
  QDateTime created, written;
  if (ReadFileTimes(path, created, written)) texts.date = TimeText(created);
  return texts;
}

}  // namespace lp::video
