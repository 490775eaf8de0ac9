/*
 * Lists the photos already on a card: ListDcimFolders opens <root>/DCIM, keeps entries that the
 * DCF rule numbers and that are real directories, and lets ListDcimFiles add each folder's photos
 * into one list sorted by path. Each file is checked by extension and lstat, and only
 * camera-numbered names are opened to mark them readable.
 */
#include "photo/target_folders.h"

#include "photokit/dcf.h"
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <strings.h>

namespace lp::photo {

namespace {

constexpr int64_t kSmallestPhoto = 32;
// 4 << 30 is 4,294,967,296 bytes; a file of exactly that size is already too large.
constexpr int64_t kLargestPhoto = int64_t(4) << 30;

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

Dir openDir(const std::filesystem::path& folder) { return Dir(opendir(folder.c_str()), closedir); }

// lstat does not follow links, so a link to a file or folder never matches the asked kind and is
// skipped.
bool isKind(const std::filesystem::path& path, mode_t kind) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

bool IsPhotoExtension(const std::string& extension) {
  static constexpr std::array kExtensions = {".jpeg", ".jpg", ".jpe", ".bmp", ".gif",
                                             ".tiff", ".tif", ".png", ".prc"};
  // strcasecmp makes ".JPG" and ".Jpeg" match too.
  return std::any_of(kExtensions.begin(), kExtensions.end(),
                     [&](const char* e) { return strcasecmp(e, extension.c_str()) == 0; });
}

bool IsReadableTargetFile(const std::filesystem::path& path) {
  // The size comes from the opened descriptor, so it is the very file opened that is measured, not
  // whatever the path names later.
  const Fd file = files::openRegularFile(path);
  struct stat st {};
  return file.valid() && fstat(file.get(), &st) == 0 && st.st_size >= kSmallestPhoto && st.st_size < kLargestPhoto;
}

bool ListDcimFiles(const std::filesystem::path& folder, std::vector<TargetFileEntry>& files) {
  const Dir dir = openDir(folder);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const std::filesystem::path path = folder / name;
    const std::string extension = std::filesystem::path(name).extension().string();
    // A name without extension, or a bare ".jpg" whose extension reads empty, is skipped before
    // any lstat.
    if (extension.empty() || !IsPhotoExtension(extension) || !isKind(path, S_IFREG)) continue;
    TargetFileEntry target{0, path.string()};
    // A photo without a camera number stays listed with readable 0 and is never opened.
    if (lp::photokit::dcf::fileNumber(name)) target.readable = IsReadableTargetFile(path) ? 1 : 0;
    // Inserting at the lower bound keeps the files of all folders in one list sorted by byte-wise
    // string comparison.
    const auto at = std::lower_bound(files.begin(), files.end(), target,
                                     [](const auto& a, const auto& b) { return a.path < b.path; });
    files.insert(at, std::move(target));
  }
  return true;
}

bool ListDcimFolders(const std::filesystem::path& root, std::vector<std::string>& folders,
                     std::vector<TargetFileEntry>& files) {
  folders.clear();
  files.clear();
  const std::filesystem::path dcim = root / "DCIM";
  const Dir dir = openDir(dcim);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!lp::photokit::dcf::folderNumber(name) || !isKind(dcim / name, S_IFDIR)) continue;
    folders.push_back((dcim / name).string());
    // A folder that cannot be opened adds no files, yet stays listed and does not fail the call.
    ListDcimFiles(dcim / name, files);
  }
  return true;
}

}  // namespace lp::photo
