#include "video/model/saved_sources.h"

#include <cstring>

#include "platform/paths.h"
#include "platform/record_fields.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "settings/settings_store.h"

namespace lp::video {

namespace {

constexpr int kProductFolderString = 112;
constexpr char kProductFolderFallback[] = "Lumaport 3";
constexpr size_t kMaxPasswordBytes = 254;

using lp::record::Field;
using lp::record::get;
using lp::record::getText;
using lp::record::put;
using lp::record::putText;

// Field offsets and sizes of a record.
constexpr Field kPath{0, 260};
constexpr Field kCreateTime{260, 20};
constexpr Field kUpdateTime{280, 20};
constexpr size_t kDuration = 300;
constexpr size_t kStart = 304;
constexpr size_t kRest = 308;
constexpr size_t kPreCon = 312;
constexpr size_t kContentsType = 317;
constexpr size_t kExistRest = 318;
constexpr size_t kWidth = 320;
constexpr size_t kHeight = 322;
constexpr size_t kQuillType = 324;
constexpr size_t kCapsuleId = 325;
constexpr Field kPassword{328, 256};
constexpr Field kObjectId{584, 256};
constexpr Field kThumbnail{840, 260};
constexpr Field kFileType{1100, 256};
constexpr Field kTitle{1356, 256};
constexpr size_t kSize = 1612;
constexpr size_t kDateTime = 1620;
constexpr size_t kTitleChanged = 1628;

bool hasPickerFields(int contentsType) { return contentsType == 3 || contentsType == 5; }

// A length byte and the enciphered text; without a pass phrase nothing is kept.
void putPassword(char* record, const std::string& password) {
  std::string cut = lp::utf8::cut(password, kMaxPasswordBytes);
  if (cut.empty() || !lp::settings::CryptWithPassPhrase(reinterpret_cast<uint8_t*>(cut.data()), cut.size())) return;
  record[kPassword.offset] = static_cast<char>(cut.size());
  std::memcpy(record + kPassword.offset + 1, cut.data(), cut.size());
}

std::string getPassword(const char* record) {
  const size_t length = static_cast<unsigned char>(record[kPassword.offset]);
  if (length == 0 || length > kMaxPasswordBytes) return {};
  std::string text(record + kPassword.offset + 1, length);
  if (!lp::settings::CryptWithPassPhrase(reinterpret_cast<uint8_t*>(text.data()), text.size())) return {};
  if (text.find('\0') != std::string::npos) return {};
  return text;
}

std::string productFolderName() {
  const std::string name = lp::resString(kProductFolderString).toStdString();
  return name.empty() ? kProductFolderFallback : name;
}

}  // namespace

bool AppendSavedSource(std::string& bytes, const SavedSource& source) {
  if (!lp::record::fits(source.path, kPath) || !lp::record::fits(source.thumbnailPath, kThumbnail)) return false;
  char record[kSavedSourceRecordSize] = {};
  putText(record, kPath, source.path);
  putText(record, kCreateTime, source.createTime);
  putText(record, kUpdateTime, source.updateTime);
  put<int32_t>(record, kDuration, source.durationMs);
  put<int32_t>(record, kStart, source.startMs);
  put<int32_t>(record, kRest, source.restMs);
  put<int32_t>(record, kPreCon, source.preConMs);
  put<uint8_t>(record, kContentsType, source.contentsType);
  put<uint8_t>(record, kExistRest, source.existRest);
  put<uint16_t>(record, kWidth, source.width);
  put<uint16_t>(record, kHeight, source.height);
  put<uint8_t>(record, kQuillType, source.quillType);
  if (hasPickerFields(source.contentsType)) {
    put<uint16_t>(record, kCapsuleId, source.capsuleId);
    putPassword(record, source.password);
    putText(record, kObjectId, source.objectId);
    putText(record, kThumbnail, source.thumbnailPath);
    putText(record, kFileType, source.fileType);
  }
  putText(record, kTitle, source.title);
  put<int64_t>(record, kSize, source.sizeBytes);
  put<int64_t>(record, kDateTime, source.dateTime);
  put<int32_t>(record, kTitleChanged, source.titleChanged);
  bytes.append(record, sizeof record);
  return true;
}

std::optional<std::vector<SavedSource>> ReadSavedSources(std::string_view bytes, SavedListOrigin origin) {
  if (bytes.size() % kSavedSourceRecordSize != 0) return std::nullopt;
  std::vector<SavedSource> sources;
  for (size_t at = 0; at < bytes.size(); at += kSavedSourceRecordSize) {
    const char* record = bytes.data() + at;
    SavedSource source;
    source.path = getText(record, kPath);
    source.createTime = getText(record, kCreateTime);
    source.updateTime = getText(record, kUpdateTime);
    source.durationMs = get<int32_t>(record, kDuration);
    source.startMs = get<int32_t>(record, kStart);
    source.restMs = get<int32_t>(record, kRest);
    source.preConMs = get<int32_t>(record, kPreCon);
    source.contentsType = get<uint8_t>(record, kContentsType);
    source.existRest = get<uint8_t>(record, kExistRest);
    source.width = get<uint16_t>(record, kWidth);
    source.height = get<uint16_t>(record, kHeight);
    source.quillType = get<uint8_t>(record, kQuillType);
    if (hasPickerFields(source.contentsType)) {
      source.capsuleId = get<uint16_t>(record, kCapsuleId);
      source.password = origin == SavedListOrigin::Own ? getPassword(record) : getText(record, kPassword);
      source.objectId = getText(record, kObjectId);
      source.thumbnailPath = getText(record, kThumbnail);
      source.fileType = getText(record, kFileType);
    }
    source.title = getText(record, kTitle);
    source.sizeBytes = get<int64_t>(record, kSize);
    source.dateTime = get<int64_t>(record, kDateTime);
    source.titleChanged = get<int32_t>(record, kTitleChanged);
    sources.push_back(std::move(source));
  }
  return sources;
}

std::filesystem::path SavedListFolder() {
  const std::filesystem::path folder = lp::paths::appData() / "Orvane Corporation" / productFolderName();
  lp::paths::ensureFolder(folder);
  return folder;
}

std::filesystem::path OwnSourceListPath() {
  return SavedListFolder() / ("lp3log_movie_" + lp::paths::userName() + ".dat");
}

std::filesystem::path OlderTvSourceListPath() {
  return SavedListFolder() / ("lp2log_rbmovie_" + lp::paths::userName() + ".dat");
}

}  // namespace lp::video
