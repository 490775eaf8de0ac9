#include "photo/saved_list.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/record_fields.h"

#include <cstring>

namespace lp::photo {

namespace {

using lp::record::Field;
using lp::record::get;
using lp::record::getText;
using lp::record::put;
using lp::record::putText;

// Offsets and sizes of the record's fields.
constexpr Field kPath{0, 260}, kCreateTime{260, 20}, kUpdateTime{280, 20}, kPassword{319, 256},
    kObjectId{575, 256}, kThumbnailPath{831, 260}, kFileType{1091, 256}, kTitle{1347, 256};
constexpr size_t kSize = 300, kWidth = 312, kHeight = 314, kOrientation = 316, kContentType = 318;
constexpr uint8_t kPickerObject = 5;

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
  std::string bytes;
  bytes.reserve(stills.size() * kSavedStillRecordSize);
  for (const SavedStill& s : stills) {
    if (!lp::record::fits(s.path, kPath) || !lp::record::fits(s.thumbnailPath, kThumbnailPath)) continue;
    char record[kSavedStillRecordSize] = {};
    putText(record, kPath, s.path);
    putText(record, kCreateTime, s.createTime);
    putText(record, kUpdateTime, s.updateTime);
    put<int64_t>(record, kSize, s.size);
    put<uint16_t>(record, kWidth, s.width);
    put<uint16_t>(record, kHeight, s.height);
    put<uint16_t>(record, kOrientation, s.orientation);
    put<uint8_t>(record, kContentType, s.contentType);
    putText(record, kTitle, s.title);
    if (s.contentType == kPickerObject) {
      putPassword(record, s.password, protector);
      putText(record, kObjectId, s.objectId);
      putText(record, kThumbnailPath, s.thumbnailPath);
      putText(record, kFileType, s.fileType);
    }
    bytes.append(record, sizeof record);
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
    s.size = get<int64_t>(record, kSize);
    s.width = get<uint16_t>(record, kWidth);
    s.height = get<uint16_t>(record, kHeight);
    s.orientation = get<uint16_t>(record, kOrientation);
    s.contentType = get<uint8_t>(record, kContentType);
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
