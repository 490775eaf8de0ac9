// Camera folder names (Design rule for Camera File system) on a card: our photos go to
// <root>/DCIM/<nnn>LPORT/LPST<nnnn>.JPG.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lp::photokit::dcf {

// Folder number of a camera folder name ("100ABCDE" -> 100), or nullopt for another name.
std::optional<int> folderNumber(const std::string& name);
// File number of a camera file name ("LPST0007.JPG" -> 7), or nullopt for another name.
std::optional<int> fileNumber(const std::string& name);

struct Slot {
  std::filesystem::path folder;  // <root>/DCIM/<nnn>LPORT (may not exist yet)
  int number = 0;                // the next free file number there
};

// The folder and number the next photo gets: the highest LPORT folder while its numbers stay
// below 9999, else a new folder above every camera folder (100 on an empty card); the number
// is one above the highest of any file in that folder. nullopt when no folder number is left.
std::optional<Slot> nextSlot(const std::filesystem::path& root);

// "LPST" + four digits + ".JPG".
std::string fileName(int number);

}  // namespace lp::photokit::dcf
