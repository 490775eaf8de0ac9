// Names of the video files the page lists: the video extensions it accepts by name alone and
// the shortening of over-long downloaded names.
#pragma once

#include <cstddef>
#include <string>

namespace lp::video {

// Longest file name (without extension) kept by ShortenLongFileName, in bytes.
inline constexpr size_t kMaxShortNameBytes = 50;

// Renames a file whose name (without extension) is longer than kMaxShortNameBytes to that
// name cut to at most kMaxShortNameBytes bytes on a character boundary, in the same folder
// and with the same extension, and puts the new path into path. The rename never replaces an
// existing file: when it fails (the short name is taken, the file is missing) path keeps the
// old path. It renames relative to the folder as the gate checked it (lp::shared::openFolderOf).
void ShortenLongFileName(std::string& path);

// 0xF000000 when the path's extension is one of the video extensions accepted by name
// (".qt", ".mov", ".dvr-ms", ".wmv", ".mp4", ".m2t", ".mqv", ".mpg", ".m4v", any case),
// else 0.
unsigned IsVideoExtension(const std::string& path);

}  // namespace lp::video
