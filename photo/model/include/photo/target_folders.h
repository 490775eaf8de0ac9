// The photos that already lie in a card's camera folders, as the target list shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lp::photo {

struct TargetFileEntry {
  int readable = 0;  // 1: a camera-named photo that opens and has a sane size
  std::string path;
};

// ".jpeg", ".jpg", ".jpe", ".bmp", ".gif", ".tiff", ".tif", ".png", ".prc", any case.
bool IsPhotoExtension(const std::string& extension);

// True when the file opens for reading and holds at least 32 bytes and less than 4 GiB.
bool IsReadableTargetFile(const std::filesystem::path& path);

// The camera folders under <root>/DCIM (8-character names numbered 100 or more) in the file
// system's order, and their photos (regular files only: a FIFO or a link is never opened)
// sorted by path, byte by byte. False when DCIM cannot be read (both then stay empty).
bool ListDcimFolders(const std::filesystem::path& root, std::vector<std::string>& folders,
                     std::vector<TargetFileEntry>& files);
// Adds one camera folder's photos in path order; false when it cannot be read.
bool ListDcimFiles(const std::filesystem::path& folder, std::vector<TargetFileEntry>& files);

}  // namespace lp::photo
