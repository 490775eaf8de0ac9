// Removable media as drives with letters: each removable medium with a mounted file system
// keeps a letter from D: upward while it is present. Paths are native paths under the
// medium's mount root.
#pragma once

#include <filesystem>

namespace lp::drives {

// Mount root of a drive letter ('D'..'Z', either case); empty when no such drive.
std::filesystem::path rootOf(char letter);
// Letter of the drive that holds path (upper case), or 0 when it lies on no removable drive.
char letterOf(const std::filesystem::path& path);

}  // namespace lp::drives
