// The photos waiting in the source list, kept over a restart in a per-user file of 1,603-byte
// records (no header, packed, little-endian, texts zero-terminated).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lp::photo {

inline constexpr size_t kSavedStillRecordSize = 1603;

// One source photo as the list keeps it.
struct SavedStill {
  std::string path;         // local path, or the identifier path of a picker object
  std::string createTime;   // "YYYY-MM-DD hh:mm:ss" local, or empty
  std::string updateTime;   // same form
  int64_t size = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t orientation = 0;  // 0, 3, 6, 8
  uint8_t contentType = 1;   // 1 local file, 5 picker object
  std::string password;      // picker objects only; never stored in clear
  std::string objectId;
  std::string thumbnailPath;
  std::string fileType;
  std::string title;
};

// Protects the password field. protect's result must fit 255 bytes; unprotect gives nullopt
// for bytes it cannot read (the password then reads as empty).
struct PasswordProtector {
  std::function<std::string(const std::string&)> protect;
  std::function<std::optional<std::string>(const std::string&)> unprotect;
};

// The file: <appData>/Orvane Corporation/<productFolder>/lp3log_still_<user>.dat, the folders
// made when missing.
std::filesystem::path savedListPath(const std::string& productFolder);

// Records of the photos in list order. A photo whose path or thumbnail path does not fit its
// field is left out, never cut (a cut name may name another file); a password whose protected
// form does not fit is left out; other texts are cut at a character.
std::string encodeSavedList(const std::vector<SavedStill>& stills, const PasswordProtector& protector);
// The photos of the whole records of a file's bytes (file names it); a cut last record
// is dropped and said on stderr.
std::vector<SavedStill> decodeSavedList(const std::string& bytes, const PasswordProtector& protector,
                                        std::string_view file);

// Replaces the file atomically, mode 0600; no photos remove it. False (errno kept) when it
// cannot be written.
bool saveSavedList(const std::filesystem::path& file, const std::vector<SavedStill>& stills,
                   const PasswordProtector& protector);
// Reads the whole records of the file; empty when there is none. The file stays: the next close
// replaces it.
std::vector<SavedStill> readSavedList(const std::filesystem::path& file,
                                      const PasswordProtector& protector);

}  // namespace lp::photo
