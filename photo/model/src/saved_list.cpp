#include "photo/saved_list.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstring>

namespace lp::photo {

namespace {

// Offsets and sizes of the record's fields.
struct Field {
  size_t offset;
  size_t size;
};
constexpr Field kPath{0, 260}, kCreateTime{260, 20}, kUpdateTime{280, 20}, kSize{300, 8},
    kWidth{312, 2}, kHeight{314, 2}, kOrientation{316, 2}, kContentType{318, 1}, kPassword{319, 256},
    kObjectId{575, 256}, kThumbnailPath{831, 260}, kFileType{1091, 256}, kTitle{1347, 256};
constexpr uint8_t kPickerObject = 5;

void putText(char* record, Field field, const std::string& text) {
  std::memcpy(record + field.offset, text.data(), std::min(text.size(), field.size - 1));
}

std::string getText(const char* record, Field field) {
  const char* begin = record + field.offset;
  return std::string(begin, strnlen(begin, field.size - 1));
}

void putNumber(char* record, Field field, uint64_t value) {
  for (size_t i = 0; i < field.size; ++i) record[field.offset + i] = char((value >> (8 * i)) & 0xFF);
}

uint64_t getNumber(const char* record, Field field) {
  uint64_t value = 0;
  for (size_t i = 0; i < field.size; ++i)
    value |= uint64_t(uint8_t(record[field.offset + i])) << (8 * i);
  return value;
}

void putPassword(char* record, const std::string& password, const PasswordProtector& protector) {
  if (password.empty() || !protector.protect) return;
  const std::string sealed = protector.protect(password);
  if (sealed.size() > kPassword.size - 1) return;
  record[kPassword.offset] = char(sealed.size());
  std::memcpy(record + kPassword.offset + 1, sealed.data(), sealed.size());
}

std::string getPassword(const char* record, const PasswordProtector& protector) {
  const size_t length = uint8_t(record[kPassword.offset]);
  if (length == 0 || !protector.unprotect) return {};
  return protector.unprotect(std::string(record + kPassword.offset + 1, length)).value_or("");
}

}  // namespace

std::filesystem::path savedListPath(const std::string& productFolder) {
  const std::filesystem::path folder = lp::paths::appData() / "Orvane Corporation" / productFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / ("lp3log_still_" + lp::paths::userName() + ".dat");
}

std::string encodeSavedList(const std::vector<SavedStill>& stills, const PasswordProtector& protector) {
  std::string bytes(stills.size() * kSavedStillRecordSize, '\0');
  for (size_t i = 0; i < stills.size(); ++i) {
    const SavedStill& s = stills[i];
    char* record = bytes.data() + i * kSavedStillRecordSize;
    putText(record, kPath, s.path);
    putText(record, kCreateTime, s.createTime);
    putText(record, kUpdateTime, s.updateTime);
    putNumber(record, kSize, uint64_t(s.size));
    putNumber(record, kWidth, s.width);
    putNumber(record, kHeight, s.height);
    putNumber(record, kOrientation, s.orientation);
    putNumber(record, kContentType, s.contentType);
    putText(record, kTitle, s.title);
    if (s.contentType != kPickerObject) continue;
    putPassword(record, s.password, protector);
    putText(record, kObjectId, s.objectId);
    putText(record, kThumbnailPath, s.thumbnailPath);
    putText(record, kFileType, s.fileType);
  }
  return bytes;
}

std::optional<std::vector<SavedStill>> decodeSavedList(const std::string& bytes,
                                                       const PasswordProtector& protector) {
  if (bytes.size() % kSavedStillRecordSize != 0) return std::nullopt;
  std::vector<SavedStill> stills;
  for (size_t at = 0; at < bytes.size(); at += kSavedStillRecordSize) {
    const char* record = bytes.data() + at;
    SavedStill s;
    s.path = getText(record, kPath);
    s.createTime = getText(record, kCreateTime);
    s.updateTime = getText(record, kUpdateTime);
    s.size = int64_t(getNumber(record, kSize));
    s.width = uint16_t(getNumber(record, kWidth));
    s.height = uint16_t(getNumber(record, kHeight));
    s.orientation = uint16_t(getNumber(record, kOrientation));
    s.contentType = uint8_t(getNumber(record, kContentType));
    s.title = getText(record, kTitle);
    if (s.contentType == kPickerObject) {
      s.password = getPassword(record, protector);
      s.objectId = getText(record, kObjectId);
      s.thumbnailPath = getText(record, kThumbnailPath);
      s.fileType = getText(record, kFileType);
    }
    stills.push_back(std::move(s));
  }
  return stills;
}

bool saveSavedList(const std::filesystem::path& file, const std::vector<SavedStill>& stills,
                   const PasswordProtector& protector) {
  return lp::files::writeAtomically(file, encodeSavedList(stills, protector), 0600);
}

std::vector<SavedStill> readSavedList(const std::filesystem::path& file,
                                      const PasswordProtector& protector) {
  std::string bytes;
  if (!lp::files::readAll(file, bytes)) return {};
  return decodeSavedList(bytes, protector).value_or(std::vector<SavedStill>{});
}

}  // namespace lp::photo
