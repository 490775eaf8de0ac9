/*
 * Parses camera folder and file names and picks where the next photo goes: nextSlot scans DCIM
 * with folderNumber, then finds the highest file number in the chosen LPORT folder with
 * fileNumber.
 */
#include "photokit/dcf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace lp::photokit::dcf {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOurFolderSuffix = "LPORT";
constexpr int kLastFileNumber = 9999;

bool digitsAt(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  return std::all_of(text.begin() + long(from), text.begin() + long(from + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Any name of the file form counts, whatever its prefix: DSC_0042.JPG gives 42; a missing or
// unreadable folder gives 0.
int highestFileNumber(const fs::path& folder) {
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (const auto n = fileNumber(entry.path().filename().string())) highest = std::max(highest, *n);
  }
  return highest;
}

}  // namespace

// The five characters after the digits are not checked; 099ABCDE gives nullopt.
std::optional<int> folderNumber(const std::string& name) {
  if (name.size() != 8 || !digitsAt(name, 0, 3)) return std::nullopt;
  const int n = std::stoi(name.substr(0, 3));
  if (n < 100) return std::nullopt;
  return n;
}

std::optional<int> fileNumber(const std::string& name) {
  if (name.size() != 12 || name[8] != '.' || !digitsAt(name, 4, 4)) return std::nullopt;
  const int n = std::stoi(name.substr(4, 4));
  if (n < 1) return std::nullopt;
  return n;
}

std::optional<Slot> nextSlot(const fs::path& root) {
  const fs::path dcim = root / "DCIM";
  // Starting at 99 makes an empty or missing DCIM yield 100LPORT, number 1. Example: DCIM holding
  // 100ABCDE and 101LPORT, whose highest file is LPST0009.JPG, gives 101LPORT, number 10.
  int highestFolder = 99;
  int highestOurs = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dcim, ec)) {
    const std::string name = entry.path().filename().string();
    const auto n = folderNumber(name);
    if (!n || !entry.is_directory(ec)) continue;
    highestFolder = std::max(highestFolder, *n);
    if (name.substr(3) == kOurFolderSuffix) highestOurs = std::max(highestOurs, *n);
  }
  if (highestOurs != 0) {
    const fs::path folder = dcim / (std::to_string(highestOurs) + kOurFolderSuffix);
    const int highest = highestFileNumber(folder);
    if (highest < kLastFileNumber) return Slot{folder, highest + 1};
  }
  // Folder 999 is the last, so no new folder can follow it.
  if (highestFolder >= 999) return std::nullopt;
  return Slot{dcim / (std::to_string(highestFolder + 1) + kOurFolderSuffix), 1};
}

std::string fileName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "LPST%04d.JPG", number);
  return name;
}

}  // namespace lp::photokit::dcf
