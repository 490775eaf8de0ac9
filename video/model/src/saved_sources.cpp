/*
 * Stores the source list as fixed-size binary records, one after another, and reads them back.
 * Every record holds the common fields at fixed offsets. Only contents types 3 and 5 also fill the
 * picker fields and the enciphered password. The lists live in a per-user file under the app-data
 * folder, with a separate older TV list beside it.
 */
#include "video/model/saved_sources.h"

#include <cstring>

#include "platform/paths.h"
#include "platform/record_fields.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "settings/settings_store.h"

namespace lp::video {

namespace {

// A resource string id for the product folder; the fallback is used when it yields empty text.
constexpr int kProductFolderString = 112;
constexpr char kProductFolderFallback[] = "Lumaport 3";
// One length byte plus at most 254 text bytes fit inside the 256-byte password field, and 254 also
// fits in the length byte.
constexpr size_t kMaxPasswordBytes = 254;

using lp::record::Field;

// Field offsets and sizes of a record.
constexpr Field kPath{0, 260};
// The fields follow one another without gaps: path ends where create time starts, and so on
// through title, with the numbers packed between update time and password and again after title.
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

// Only these two contents types carry password, object id, thumbnail, file type and capsule id.
bool hasPickerFields(int contentsType) { return contentsType == 3 || contentsType == 5; }

// The fields every record has, and those only capsules and picker items have (the password
// apart).
const lp::record::Layout<SavedSource>& allFields() {
  // Built once on first use and shared by every read and write; the member pointers decide which
  // SavedSource field goes to which offset.
  static const auto layout =
      lp::record::Layout<SavedSource>()
          .texts({{&SavedSource::path, kPath}, {&SavedSource::createTime, kCreateTime},
                  {&SavedSource::updateTime, kUpdateTime}, {&SavedSource::title, kTitle}})
          .number(&SavedSource::durationMs, kDuration)
          .number(&SavedSource::startMs, kStart)
          .number(&SavedSource::restMs, kRest)
          .number(&SavedSource::preConMs, kPreCon)
          .number(&SavedSource::contentsType, kContentsType)
          .number(&SavedSource::existRest, kExistRest)
          .number(&SavedSource::width, kWidth)
          .number(&SavedSource::height, kHeight)
          .number(&SavedSource::quillType, kQuillType)
          .number(&SavedSource::sizeBytes, kSize)
          .number(&SavedSource::dateTime, kDateTime)
          .number(&SavedSource::titleChanged, kTitleChanged);
  return layout;
}
const lp::record::Layout<SavedSource>& pickerFields() {
  static const auto layout =
      lp::record::Layout<SavedSource>()
          .texts({{&SavedSource::objectId, kObjectId}, {&SavedSource::thumbnailPath, kThumbnail},
                  {&SavedSource::fileType, kFileType}})
          .number(&SavedSource::capsuleId, kCapsuleId);
  return layout;
}

// A length byte and the enciphered text; without a pass phrase nothing is kept.
void putPassword(char* record, const std::string& password) {
  // The text is cut to 254 bytes before enciphering, so the length byte always fits.
  std::string cut = lp::utf8::cut(password, kMaxPasswordBytes);
  // When the cipher call fails, the field stays zeroed, which getPassword reads back as no
  // password.
  if (cut.empty() || !lp::settings::CryptWithPassPhrase(reinterpret_cast<uint8_t*>(cut.data()), cut.size())) return;
  record[kPassword.offset] = static_cast<char>(cut.size());
  std::memcpy(record + kPassword.offset + 1, cut.data(), cut.size());
}

std::string getPassword(const char* record) {
  const size_t length = static_cast<unsigned char>(record[kPassword.offset]);
  // A zero length byte means no password; a length over 254 cannot come from putPassword and is
  // refused.
  if (length == 0 || length > kMaxPasswordBytes) return {};
  std::string text(record + kPassword.offset + 1, length);
  // The same call that enciphers also deciphers; a failure gives an empty password.
  if (!lp::settings::CryptWithPassPhrase(reinterpret_cast<uint8_t*>(text.data()), text.size())) return {};
  // Deciphered text holding a NUL byte is refused, so a password never contains one.
  if (text.find('\0') != std::string::npos) return {};
  return text;
}

std::string productFolderName() {
  const std::string name = lp::resString(kProductFolderString).toStdString();
  return name.empty() ? kProductFolderFallback : name;
}

}  // namespace

bool AppendSavedSource(std::string& bytes, const SavedSource& source) {
  // A path or thumbnail too long for its field refuses the whole source, and nothing is appended.
  if (!lp::record::fits(source.path, kPath) || !lp::record::fits(source.thumbnailPath, kThumbnail)) return false;
  // The record starts zeroed, so unused fields and unused bytes of the picker fields read back as
  // empty.
  char record[kSavedSourceRecordSize] = {};
  allFields().write(record, source);
  if (hasPickerFields(source.contentsType)) {
    putPassword(record, source.password);
    pickerFields().write(record, source);
  }
  bytes.append(record, sizeof record);
  return true;
}

std::vector<SavedSource> ReadSavedSources(std::string_view bytes, SavedListOrigin origin, std::string_view file) {
  return lp::record::readAll<SavedSource>(bytes, kSavedSourceRecordSize, [&](const char* record) {
    SavedSource source;
    allFields().read(record, source);
    if (hasPickerFields(source.contentsType)) {
      // Only the own list is deciphered; a password from any other list is read as plain text.
      source.password = origin == SavedListOrigin::Own ? getPassword(record) : lp::record::getText(record, kPassword);
      pickerFields().read(record, source);
    }
    return source;
  }, file);
}

std::filesystem::path SavedListFolder() {
  // The folder is created when missing, so callers can write into it directly.
  const std::filesystem::path folder = lp::paths::appData() / "Orvane Corporation" / productFolderName();
  lp::paths::ensureFolder(folder);
  return folder;
}

std::filesystem::path OwnSourceListPath() {
  // The user name in the file name gives each user a separate list.
  return SavedListFolder() / ("lp3log_movie_" + lp::paths::userName() + ".dat");
}

std::filesystem::path OlderTvSourceListPath() {
  return SavedListFolder() / ("lp2log_rbmovie_" + lp::paths::userName() + ".dat");
}

}  // namespace lp::video
