/*
 * Shortens over-long file names on disk and recognises video files by their extension.
 */
#include "video/model/file_names.h"

#include <QString>

#include <array>
#include <filesystem>

#include "platform/shared_names.h"
#include "platform/utf8.h"
#include "video/model/batch_files.h"

namespace lp::video {

namespace fs = std::filesystem;

void ShortenLongFileName(std::string& path) {
  const fs::path old(path);
  const std::string stem = old.stem().string();
  // The extension is not counted against the limit; it is added back whole after the stem is cut.
  if (stem.size() <= kMaxShortNameBytes) return;
  const std::string shorter = lp::utf8::cut(stem, kMaxShortNameBytes) + old.extension().string();
  const shared::CheckedFolder folder = shared::openFolderOf(old);
  // The path is changed only when the rename succeeds, and the rename never replaces an existing
  // file, so on failure the caller keeps the old name.
  if (folder.valid() && folder.renameNoReplace(old.filename().string(), shorter))
    path = (old.parent_path() / shorter).string();
}

unsigned IsVideoExtension(const std::string& path) {
  static const std::array<const char*, 9> kExtensions = {
      ".qt", ".mov", ".dvr-ms", ".wmv", ".mp4", ".m2t", ".mqv", ".mpg", ".m4v"};
  // Only the last extension is compared, case-insensitively, so "a.MOV" matches and "a.mp4.tmp"
  // does not.
  const QString extension = QString::fromStdString(fs::path(path).extension().string());
  for (const char* known : kExtensions)
    if (extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return 0xF000000;
  return 0;
}

}  // namespace lp::video
