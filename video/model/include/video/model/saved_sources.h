// The saved source list: one fixed-size record of 1,632 bytes per source (little-endian, no
// header), written at the main window's close and read back, with the hand-over lists other
// programs leave in the same format, at the video page's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lp::video {

inline constexpr size_t kSavedSourceRecordSize = 1632;

// The per-file properties one record keeps.
struct SavedSource {
  std::string path;
  std::string createTime;
  std::string updateTime;
  int32_t durationMs = 0;
  int32_t startMs = 0;
  int32_t restMs = 0;
  int32_t preConMs = 0;
  uint8_t contentsType = 0;  // 1 video file or recording, 3 capsule, 5 picker item
  uint8_t existRest = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t quillType = 0;
  uint16_t capsuleId = 0;      // types 3 and 5 only
  std::string password;        // types 3 and 5 only
  std::string objectId;        // types 3 and 5 only
  std::string thumbnailPath;   // types 3 and 5 only
  std::string fileType;        // types 3 and 5 only
  std::string title;
  int64_t sizeBytes = 0;
  int64_t dateTime = 0;
  int32_t titleChanged = 0;

  bool operator==(const SavedSource&) const = default;
};

// The own list keeps the protection text enciphered; hand-over lists hold it as it stands.
enum class SavedListOrigin { Own, HandOver };

// Appends one own-list record. Texts longer than their field are cut at a character; a path or
// thumbnail path that does not fit is never cut (it would name another file): false, nothing
// appended.
bool AppendSavedSource(std::string& bytes, const SavedSource& source);

// The whole records of a list file (file names it); a cut last record is dropped and said on
// stderr. Fields of other contents types than 3 and 5 that only those use come back empty.
std::vector<SavedSource> ReadSavedSources(std::string_view bytes, SavedListOrigin origin, std::string_view file);

// The folder of the lists: appData/"Orvane Corporation"/<product folder string>, made when
// missing (failures show when the list is written).
std::filesystem::path SavedListFolder();
// The own list: lp3log_movie_<user>.dat in that folder.
std::filesystem::path OwnSourceListPath();
// The older TV software's hand-over list: lp2log_rbmovie_<user>.dat in that folder.
std::filesystem::path OlderTvSourceListPath();

}  // namespace lp::video
