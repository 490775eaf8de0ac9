/*
 * Builds the paths and moves the files around one conversion output: its ".MAI", ".tmp" and ".THM"
 * companions, the numbered player folder under PROGRAMS/Flickpad, the leftovers of a stopped
 * conversion and the copies in the save folder. It also adds a 160 x 120 thumbnail to a finished
 * MP4 and stores a content's thumbnail as a ".bmp". Files are removed or renamed through folders
 * opened and checked once (shared::openFolderOf), not through whole paths.
 */
#include "video/model/batch_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <QImage>
#include <QPainter>

#include <cstring>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/shared_names.h"

namespace lp::video {

// Works on a copy: "out/M4V00001.MP4" with ".tmp" gives "out/M4V00001.tmp".
fs::path CompanionOf(const fs::path& output, const char* extension) {
  fs::path companion = output;
  return companion.replace_extension(extension);
}

// Creation errors are ignored, so the path comes back even when the folder could not be made. With
// GetMaxNum 100 and "M4V00001.MP4" the folder is ".../Flickpad/100MNV01"; any other name gives
// "100ANV01".
fs::path MakePlayerFolder(Movie& movie, const fs::path& palmRoot, const std::string& outputName) {
  const fs::path flickpad = palmRoot / "PROGRAMS" / "Flickpad";
  std::error_code ignored;
  fs::create_directories(flickpad, ignored);
  const char* kind = outputName.starts_with("M4V") ? "MNV01" : "ANV01";
  const fs::path folder = flickpad / (std::to_string(movie.GetMaxNum()) + kind);
  fs::create_directory(folder, ignored);
  return folder;
}

// The output's own folder holds the output, ".tmp" and ".THM". The ".MAI" lies in the player
// folder of the same folder name below deviceRoot, and is listed only when a device root is given.
std::vector<fs::path> StopLeftovers(const fs::path& partialOutput, const fs::path& deviceRoot) {
  if (partialOutput.empty()) return {};
  std::vector<fs::path> files{partialOutput, CompanionOf(partialOutput, ".tmp"), CompanionOf(partialOutput, ".THM")};
  if (!deviceRoot.empty()) {
    const fs::path name = partialOutput.stem();
    files.push_back(deviceRoot / "PALM" / "PROGRAMS" / "Flickpad" / partialOutput.parent_path().filename() /
                    name.string().append(".MAI"));
  }
  return files;
}

std::vector<fs::path> SavedCopyFiles(const fs::path& source, const fs::path& saveFolder) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(source, error).parent_path();
  const fs::path save = fs::weakly_canonical(saveFolder, error);
  // Only a source lying directly in the save folder qualifies; an empty resolved save folder gives
  // no files.
  if (error || save.empty() || folder != save) return {};
  if (!Movie::IsCTNV(source.c_str())) return {};
  return {source, CompanionOf(source, ".MAI"), CompanionOf(source, ".tmp"), CompanionOf(source, ".THM")};
}

bool IsOwnThumbnail(const fs::path& thumbnail) {
  // An empty path never counts as our own.
  return !thumbnail.empty() && lp::files::isInside(thumbnail, Movie::GetThumbFolder());
}


// The player folder is made before the companion is moved. Without a palm root the ".MAI" is
// deleted from the output's folder instead. The rename's result is not checked.
void PlacePlayerCompanion(Movie& movie, const fs::path& output, const fs::path& palmRoot) {
  const fs::path player = palmRoot.empty() ? fs::path() : MakePlayerFolder(movie, palmRoot, output.filename().string());
  const shared::CheckedFolder folder = shared::openFolderOf(output);
  if (!folder.valid()) return;
  const std::string companion = CompanionOf(output, ".MAI").filename().string();
  if (player.empty()) {
    folder.remove(companion);
    return;
  }
  // A missing companion leaves nothing to move (ENOENT).
  const Fd to = shared::openFolder(player);
  if (to.valid()) ::renameat(folder.fd(), companion.c_str(), to.get(), companion.c_str());
}

namespace {

constexpr int kThumbWidth = 160, kThumbHeight = 120;
// The frame taken for the thumbnail lies 10 s into the output.
constexpr int64_t kThumbPositionMs = 10000;

// A stored picture fitted and centred into 160 x 120, as 24-bit bottom-up rows.
bool storedThumbnailBits(const std::string& path, std::vector<uint8_t>& bits) {
  const QImage picture(QString::fromStdString(path));
  if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return false;
  QImage box(kThumbWidth, kThumbHeight, QImage::Format_BGR888);
  box.fill(Qt::black);
  const QImage fitted = picture.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter(&box).drawImage((kThumbWidth - fitted.width()) / 2, (kThumbHeight - fitted.height()) / 2, fitted);
  // Flipping vertically turns the top-down QImage rows into bottom-up rows: 480 bytes x 120 rows,
  // 57,600 bytes.
  const QImage rows = box.mirrored();
  constexpr int kStride = kThumbWidth * 3;  // a multiple of 4: no padding
  bits.resize(static_cast<size_t>(kStride) * kThumbHeight);
  for (int y = 0; y < kThumbHeight; ++y) std::memcpy(bits.data() + y * kStride, rows.constScanLine(y), kStride);
  return true;
}

}  // namespace

// Contents types 3 and 5 take their stored picture; a missing or unreadable one returns 0. Other
// types take a frame of the output. A failed frame read still returns 1, just without a thumbnail
// added.
int AddThumbnailToMP4(fileprops::CFileInfo& info, const fs::path& source, int outputFolder, const fs::path& output,
                      std::vector<uint8_t>& buffer) {
  const int contentsType = info.GetFileContentsType(source.string());
  const std::string name = output.filename().string();
  int width = kThumbWidth, height = kThumbHeight, size = 0;
  buffer.clear();
  if (contentsType != 3 && contentsType != 5) {
    if (Movie::GetThumbnailAt(outputFolder, name.c_str(), width, height, kThumbPositionMs, buffer, size) != 0)
      size = 0;
  } else {
    const std::string stored = info.GetFileThumnailPath(source.string());
    if (stored.empty() || !storedThumbnailBits(stored, buffer)) return 0;
    size = static_cast<int>(buffer.size());
  }
  if (size > 0) Movie::CreateMP4AddFilesAt(outputFolder, name.c_str(), buffer.data(), size, width, height);
  return 1;
}

// Only the file's name is looked up in the folder descriptor, and a link is not followed.
bool FolderHolds(int folder, const fs::path& file) {
  struct stat st {};
  return ::fstatat(folder, file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void WriteContentThumbnail(fileprops::CFileInfo& info, const std::string& source, const std::vector<uint8_t>& bits,
                           int width, int height) {
  const fs::path made = Movie::CreateThumbnailFile(bits.data(), static_cast<int>(bits.size()), width, height);
  if (made.empty()) return;
  fs::path bitmap = made;
  bitmap.replace_extension(".bmp");
  std::error_code ec;
  // The library's file is copied to a ".bmp" beside it and then removed. The ".bmp" path is what
  // the source's record keeps.
  fs::copy_file(made, bitmap, fs::copy_options::overwrite_existing, ec);
  fs::remove(made, ec);
  info.SetFileThumnailPath(source, bitmap.string());
}

void RemoveFiles(const std::vector<fs::path>& files) {
  // One check per folder: a folder exchanged after it stays the one the rest is removed from.
  shared::CheckedFolder folder;
  bool opened = false;
  for (const fs::path& file : files) {
    // A folder that cannot be opened skips its files without a report.
    if (!opened || folder.path() != file.parent_path()) {
      folder = shared::openFolderOf(file);
      opened = true;
    }
    if (folder.valid()) folder.remove(file.filename().string());
  }
}

}  // namespace lp::video
