/*
 * Decides which picked files are accepted, and converts picker file times (100-nanosecond ticks
 * since 1601) into date fields and local date-times.
 */
#include "video/model/picked_items.h"

#include <ctime>

#include "clipkit/Movie.h"

namespace lp::video {

namespace {

constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kTicksPerSecond = 10000000;

bool isContentKind(int kind) { return kind >= 5 && kind <= 7; }


}  // namespace

bool JudgePickedFile(int kind, const ClipFacts& facts) {
  // When the library does not support the file, only kinds 5 to 7 pass, whatever the metadata say.
  if (facts.support != 0) return isContentKind(kind);
  // The library takes still pictures for no video (support 1): a supported file is a video.
  return isContentKind(kind) || (facts.metaDataResult == 0 && facts.metaData.duration > 0);
}

bool TakesCaptureTime(int kind) { return kind == 8 || kind == 3 || kind == 4; }

MetaDateFields PickerTimeFields(fileprops::FileTime time) {
  if (time == 0) return {};
  // Whole ticks are turned into seconds and then moved to the Unix epoch; for example,
  // 116444736000000000 ticks give 0.
  const time_t seconds = time_t(int64_t(time / kTicksPerSecond) - kFileTimeEpochSeconds);
  std::tm fields{};
  if (!gmtime_r(&seconds, &fields)) return {};
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

QDateTime PickerLocalTime(fileprops::FileTime time) {
  const MetaDateFields f = PickerTimeFields(time);
  // Year 0 is the empty value that PickerTimeFields returns for a time of 0 or a failed
  // conversion.
  if (f.year == 0) return {};
  return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), Qt::LocalTime);
}

// Keeps the text before the first ';', or the whole text when there is none.
std::string PickedTypeText(const std::string& text) { return text.substr(0, text.find(';')); }

}  // namespace lp::video
