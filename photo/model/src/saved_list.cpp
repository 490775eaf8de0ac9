/*
 * Encodes and decodes the saved source list as fixed records: two static layouts map the fields
 * every record has and those only picker objects have, and the password goes through the caller's
 * protector as a length byte followed by the sealed bytes. Encoding drops photos whose paths would
 * be cut, decoding reads each whole record back the same way, and file access is left to the
 * platform helpers.
 */
#include "photo/saved_list.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/record_fields.h"

#include <cstring>

namespace lp::photo {

namespace {

using lp::record::Field;

// Offsets and sizes of the record's fields.
constexpr Field kPath{0, 260}, kCreateTime{260, 20}, kUpdateTime{280, 20}, kPassword{319, 256},
    kObjectId{575, 256}, kThumbnailPath{831, 260}, kFileType{1091, 256}, kTitle{1347, 256};
// The numbers lie between the update time, which ends at 300, and the password, which starts at
// 319; the content type is the single byte at 318.
constexpr size_t kSize = 300, kWidth = 312, kHeight = 314, kOrientation = 316, kContentType = 318;
constexpr uint8_t kPickerObject = 5;

// The fields every record has, and those only a picker object's has (the password apart).
const lp::record::Layout<SavedStill>& allFields() {
  // Each layout is built once, on first use, and every later call shares it.
  static const auto layout =
      lp::record::Layout<SavedStill>()
          .texts({{&SavedStill::path, kPath}, {&SavedStill::createTime, kCreateTime},
                  {&SavedStill::updateTime, kUpdateTime}, {&SavedStill::title, kTitle}})
          .number(&SavedStill::size, kSize)
          .number(&SavedStill::width, kWidth)
          .number(&SavedStill::height, kHeight)
          .number(&SavedStill::orientation, kOrientation)
          .number(&SavedStill::contentType, kContentType);
  return layout;
}
const lp::record::Layout<SavedStill>& objectFields() {
  static const auto layout = lp::record::Layout<SavedStill>().texts(
      {{&SavedStill::objectId, kObjectId}, {&SavedStill::thumbnailPath, kThumbnailPath}, {&SavedStill::fileType, kFileType}});
  return layout;
}

void putPassword(char* record, const std::string& password, const PasswordProtector& protector) {
  // With no password or no protect function the field stays zero, which reads back as an empty
  // password.
  if (password.empty() || !protector.protect) return;
  const std::string sealed = protector.protect(password);
  // The first byte holds the length, so the sealed form may take at most 255 of the field's 256
  // bytes; a longer one is left out, not cut.
  if (sealed.size() > kPassword.size - 1) return;
  record[kPassword.offset] = char(sealed.size());
  std::memcpy(record + kPassword.offset + 1, sealed.data(), sealed.size());
}

std::string getPassword(const char* record, const PasswordProtector& protector) {
  // Read as unsigned so that lengths from 128 to 255 stay positive.
  const size_t length = uint8_t(record[kPassword.offset]);
  if (length == 0 || !protector.unprotect) return {};
  // Bytes the protector cannot read give an empty password rather than losing the record.
  return protector.unprotect(std::string(record + kPassword.offset + 1, length)).value_or("");
}

}  // namespace

std::filesystem::path savedListPath(const std::string& productFolder) {
  const std::filesystem::path folder = lp::paths::appData() / "Orvane Corporation" / productFolder;
  std::error_code ec;
  // The error code keeps a failure to make the folders from throwing; the path is returned either
  // way.
  std::filesystem::create_directories(folder, ec);
  return folder / ("lp3log_still_" + lp::paths::userName() + ".dat");
}

std::string encodeSavedList(const std::vector<SavedStill>& stills, const PasswordProtector& protector) {
  std::string bytes;
  bytes.reserve(stills.size() * kSavedStillRecordSize);
  for (const SavedStill& s : stills) {
    // A skipped photo takes no record, so the file holds only the photos kept, still in list
    // order.
    if (!lp::record::fits(s.path, kPath) || !lp::record::fits(s.thumbnailPath, kThumbnailPath)) continue;
    // The zero fill gives each text its terminator and leaves the picker-only fields zero for
    // local files.
    char record[kSavedStillRecordSize] = {};
    allFields().write(record, s);
    // The password and object fields are written only for content type 5, and only such records
    // have them read back.
    if (s.contentType == kPickerObject) {
      putPassword(record, s.password, protector);
      objectFields().write(record, s);
    }
    bytes.append(record, sizeof record);
  }
  return bytes;
}

std::vector<SavedStill> decodeSavedList(const std::string& bytes, const PasswordProtector& protector,
                                        std::string_view file) {
  return lp::record::readAll<SavedStill>(bytes, kSavedStillRecordSize, [&](const char* record) {
    SavedStill s;
    allFields().read(record, s);
    if (s.contentType == kPickerObject) {
      s.password = getPassword(record, protector);
      objectFields().read(record, s);
    }
    return s;
  }, file);
}

bool saveSavedList(const std::filesystem::path& file, const std::vector<SavedStill>& stills,
                   const PasswordProtector& protector) {
  // An empty encoding means no photos, and the helper then removes the file instead of writing it.
  return lp::files::replaceOrRemove(file, encodeSavedList(stills, protector), 0600);
}

std::vector<SavedStill> readSavedList(const std::filesystem::path& file,
                                      const PasswordProtector& protector) {
  std::string bytes;
  // A missing or unreadable file gives an empty list.
  if (!lp::files::readAll(file, bytes)) return {};
  return decodeSavedList(bytes, protector, file.string());
}

}  // namespace lp::photo
