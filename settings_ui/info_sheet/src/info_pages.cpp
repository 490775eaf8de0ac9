/*
 * Fills the file information sheet's read-only fields. Each presenter's load picks a source by the
 * content type that CFileInfo reports, and without a CFileInfo the type is taken as 1. Type 5 uses
 * facts already stored in CFileInfo, and so does type 3 on the general page; otherwise the file
 * itself is read through the picture, photo-tag and movie libraries. Helpers at the top turn
 * numbers, byte counts, millisecond durations and fixed-field date strings into the shown texts.
 * The general page also writes a local file's creation and update times back into CFileInfo.
 */
#include "info_sheet/info_pages.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "photo/file_times.h"
#include "photometa/photometa.h"
#include "pixkit/pixkit.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "video/model/texts.h"

namespace lp::info_sheet {

namespace {

namespace fs = std::filesystem;

// Resource ids of the type texts; kExtensionFormat is a format that is filled with the upper-case
// extension.
constexpr int kMpegText = 148, kQuickTimeText = 150, kRecordedTvText = 227, kMp4Text = 228,
              kWindowsMediaText = 235, kExtensionFormat = 168, kOtherMp4Text = 14013;
constexpr int kAvcMainText = 338, kAvcBaselineText = 339;

// The picture layer's format flags and their type texts, first match wins.
struct FlagText {
  unsigned flag;
  int text;
};
// showLocalFile walks this table in order and stops at the first flag that is set.
constexpr std::array<FlagText, 4> kPictureTypes{{
    {pixkit::kJpeg, 152}, {pixkit::kBmp, 153}, {pixkit::kTiff, 154}, {pixkit::kPng, 155}}};

// A photo page keeps its times in this form; the sheet shows and hands them back so.
constexpr char kKeptTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

std::string text(int id) { return lp::resString(id).toStdString(); }

// Output longer than 63 characters is cut off by snprintf.
std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string number(int value) { return std::to_string(value); }

// Pads to at least two digits, but keeps every digit of a larger value: 125 gives "125".
std::string twoDigits(int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
  return buffer;
}

// Kilobytes with one decimal: 1536 bytes give "1.5".
std::string kilobytes(int64_t bytes) { return printed("%.1f", double(bytes) / 1024.0); }

std::string localTimeText(const QDateTime& time) { return lp::video::TimeText(time).toStdString(); }

// "YYYY?MM?DD?hh?mm?ss": the numbers at 0, 5, 8, 11, 14 and 17, as a local time.
QDateTime fromFixedFields(const std::string& text) {
  if (text.size() < 19) return {};
  const auto field = [&text](size_t at, size_t length) {
    return QString::fromStdString(text.substr(at, length)).toInt();
  };
  const QDate date(field(0, 4), field(5, 2), field(8, 2));
  const QTime time(field(11, 2), field(14, 2), field(17, 2));
  return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

// "clip.mov" gives "MOV". For "show.dvr-ms" the extension is ".dvr-ms", which gives "DVR-MS". A
// path without an extension gives an empty string.
std::string upperExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = char(std::toupper(static_cast<unsigned char>(c)));
  return extension;
}

// A non-zero flag means the picture library recognises the file's format.
bool hasPictureLoader(const std::string& path) {
  return pixkit::flagOf(lp::localpath::fromBytes(path)) != 0;
}

// A name as the lists show it: each byte that is no text as U+FFFD.
std::string shownName(const std::string& bytes) {
  return lp::localpath::shown(lp::localpath::fromBytes(bytes)).toStdString();
}

// Only MP4PROP_CODEC_MPEG4_OTHER is named the Advanced Simple Profile; every other codec type gets
// the Simple Profile.
std::string mpeg4ProfileName(const MP4Prop& prop) {
  return prop.videoCodecType == MP4PROP_CODEC_MPEG4_OTHER ? "MPEG-4 Visual Advanced Simple Profile"
                                                          : "MPEG-4 Visual Simple Profile";
}

}  // namespace

// The extension is checked in this order. MP4 also asks Movie whether the file is compatible, and
// any other extension, empty ones included, is filled into the generic format.
std::string DescribeFileType(const std::string& path) {
  const std::string extension = upperExtension(path);
  if (extension == "QT" || extension == "MOV" || extension == "MQV") return text(kQuickTimeText);
  if (extension == "DVR-MS") return text(kRecordedTvText);
  if (extension == "WMV") return text(kWindowsMediaText);
  if (extension == "MPG") return text(kMpegText);
  if (extension == "MP4")
    return text(Movie::IsCompatibleMP4(path.c_str()) ? kMp4Text : kOtherMp4Text);
  return settings_pages::fillFormat(kExtensionFormat, extension);
}

// Returns empty when the tags can't be read; otherwise the text for whatever fromFixedFields
// parsed.
std::string GetExifDateText(const std::string& path) {
  photometa::Tags tags;
  if (!photometa::readTags(path, tags)) return {};
  return localTimeText(fromFixedFields(tags.dateTime));
}

// 3,725,000 ms is 3725 s, which gives "01", "02", "05". 125,000 ms is 125 s, which gives "00",
// "02", "05".
TimeFields SplitTime(int64_t ms) {
  const int64_t seconds = ms / 1000;
  if (seconds > 3599)
    return {twoDigits(seconds / 3600), twoDigits(seconds / 60 % 60), twoDigits(seconds % 60)};
  return {"00", twoDigits(seconds / 60), twoDigits(seconds % 60)};
}

// --- General page ----------------------------------------------------------------------------

void FisBasicInfoPresenter::load() {
  using namespace basic_ids;
  // A caller other than the photo page relabels the taken field as recorded.
  if (photo_ == 0) control(kTakenLabel).text = text(kRecordedLabel);
  const int type = info_ ? info_->GetFileContentsType(path_) : 1;
  // Type 5 leaves name and folder empty. It takes its size from CFileInfo, and info_ is non-null
  // there because only CFileInfo can report type 5.
  if (type != 5) {
    const fs::path file(path_);
    control(kName).text = shownName(file.filename().string());
    control(kFolder).text = shownName(file.parent_path().string());
  }
  if (type == 5) {
    control(kSize).text = kilobytes(info_->GetFileSize(path_));
    showStoredDates();
  } else if (type == 3) {
    showStoredDates();
  } else {
    showLocalFile();
  }
}

std::string FisBasicInfoPresenter::shownTime(const std::string& stored) const {
  // Only the photo page's form is parsed; other callers' text, and any text that fails to parse,
  // is shown as stored.
  if (photo_ != 1) return stored;
  const QDateTime time = QDateTime::fromString(QString::fromStdString(stored), kKeptTimeFormat);
  return time.isValid() ? localTimeText(time) : stored;
}

void FisBasicInfoPresenter::showStoredDates() {
  using namespace basic_ids;
  if (!info_) return;
  if (const std::string created = info_->GetFileCreateTime(path_); !created.empty())
    control(kCreated).text = shownTime(created);
  if (const std::string updated = info_->GetFileUpdateTime(path_); !updated.empty())
    control(kModified).text = shownTime(updated);
  // Seconds since the epoch; zero or less counts as no recorded time.
  if (const int64_t recorded = info_->GetFileDateTime(path_); recorded > 0)
    control(kTaken).text = localTimeText(QDateTime::fromSecsSinceEpoch(recorded));
}

void FisBasicInfoPresenter::showLocalFile() {
  using namespace basic_ids;
  QDateTime created, written;
  // If the file times can't be read, these fields stay empty and nothing is handed back.
  if (lp::video::ReadFileTimes(path_, created, written)) {
    control(kCreated).text = localTimeText(created);
    control(kModified).text = localTimeText(written);
    if (info_) {
      // Handed back in the form the caller keeps.
      const auto kept = [this](const QDateTime& time) {
        return photo_ == 1 ? lp::photo::keptTimeText(time.toSecsSinceEpoch())
                           : localTimeText(time);
      };
      info_->SetFileCreateTime(path_, kept(created));
      info_->SetFileUpdateTime(path_, kept(written));
    }
  }
  std::error_code error;
  // The error_code overload leaves the size blank for a missing file instead of throwing.
  const auto bytes = fs::file_size(path_, error);
  if (!error) control(kSize).text = kilobytes(int64_t(bytes));
  // This runs after the write-back, so the created and modified fields are shown again from
  // CFileInfo's values, including the ones just stored. A stored taken time can be replaced below.
  showStoredDates();
  if (hasPictureLoader(path_)) {
    const unsigned flag = pixkit::flagOf(lp::localpath::fromBytes(path_));
    // The extension text is the fallback; the first matching picture flag replaces it.
    control(kType).text = DescribeFileType(path_);
    for (const FlagText& entry : kPictureTypes) {
      if (flag & entry.flag) {
        control(kType).text = text(entry.text);
        break;
      }
    }
    photometa::Tags tags;
    photometa::readTags(path_, tags);
    // For pictures the taken field is always overwritten. A date of 19 or more characters is
    // parsed directly; a shorter one falls back to GetExifDateText, which reads the tags again.
    control(kTaken).text = tags.dateTime.size() > 18 ? localTimeText(fromFixedFields(tags.dateTime))
                                                      : GetExifDateText(path_);
    return;
  }
  control(kType).text = DescribeFileType(path_);
  MovieMetaData record;
  Movie::GetMovieMetaData(path_.c_str(), &record);
  // The QDateTime is built unconditionally but shown only when some field is non-zero; an all-zero
  // record means no date.
  const QDateTime recorded(QDate(record.year, record.month, record.day),
                           QTime(record.hour, record.minute, record.second));
  if (record.year || record.month || record.day || record.hour || record.minute || record.second)
    control(kTaken).text = localTimeText(recorded);
}

// --- Video page ------------------------------------------------------------------------------

void FisMoveDetailPresenter::load() {
  using namespace movie_ids;
  // A remaining time of 0 from the caller hides those fields and their labels.
  if (restMs_ == 0) {
    for (int id : {kRestHours, kRestMinutes, kRestSeconds}) control(id).visible = false;
    for (int id : kRestLabels) control(id).visible = false;
  }
  const int type = info_ ? info_->GetFileContentsType(path_) : 1;
  // Compares the last three characters without regard to case, so "clip.M4V" counts.
  const bool m4v = QString::fromStdString(path_).right(3).toUpper() == QLatin1String("M4V");
  const bool ownFile = Movie::IsCTNV(path_.c_str());
  // Type 5 uses the stored facts. Types other than 1 read the file without CFileInfo's stored
  // size. Type 1 picture files use the stored facts, and other type 1 files are read locally and
  // then get the remaining time.
  if (type == 5) {
    showStoredFacts();
  } else if (type != 1) {
    if (!m4v && ownFile)
      showMetadataFacts();
    else
      showMp4Facts(false);
  } else if (hasPictureLoader(path_)) {
    showStoredFacts();
  } else {
    if (!m4v && ownFile)
      showMetadataFacts();
    else
      showMp4Facts(true);
    // A remaining time of zero or less leaves those fields empty.
    if (const int32_t rest = info_ ? info_->GetFileRestTime(path_) : 0; rest > 0) showRest(rest);
  }
}

void FisMoveDetailPresenter::showTime(int64_t ms, int hoursId, int minutesId, int secondsId) {
  const TimeFields fields = SplitTime(ms);
  control(hoursId).text = fields.hours;
  control(minutesId).text = fields.minutes;
  control(secondsId).text = fields.seconds;
}

void FisMoveDetailPresenter::showDuration(int64_t ms) {
  showTime(ms, movie_ids::kHours, movie_ids::kMinutes, movie_ids::kSeconds);
}

void FisMoveDetailPresenter::showRest(int64_t ms) {
  showTime(ms, movie_ids::kRestHours, movie_ids::kRestMinutes, movie_ids::kRestSeconds);
}

// Non-positive sizes leave the fields empty.
void FisMoveDetailPresenter::showSize(int width, int height) {
  if (width > 0) control(movie_ids::kWidth).text = number(width);
  if (height > 0) control(movie_ids::kHeight).text = number(height);
}

void FisMoveDetailPresenter::showMetadataFacts() {
  using namespace movie_ids;
  MovieMetaData record;
  const int type = info_ ? info_->GetFileContentsType(path_) : 1;
  // Type 3 takes its record from the RB capsule in CFileInfo, and info_ is non-null there because
  // only CFileInfo can report type 3.
  if (type == 3)
    Movie::GetMovieRBMetaData(info_->GetFileRBCapsule(path_), &record);
  else
    Movie::GetMovieMetaData(path_.c_str(), &record);
  showDuration(record.duration);
  showSize(record.width, record.height);
  // The frame rate is kept in thousandths: 29970 gives "29.97".
  if (record.frameRate > 0) control(kFrameRate).text = printed("%.2f", record.frameRate / 1000.0);
  // Video and audio bit rates are summed into one field.
  const int bitRate = record.videoBitRate + record.audioBitRate;
  if (bitRate > 0) control(kBitRate).text = number(bitRate);
  if (!record.audioCodec.empty()) control(kAudioCodec).text = record.audioCodec;
  if (!record.videoCodec.empty()) control(kVideoCodec).text = record.videoCodec;
}

void FisMoveDetailPresenter::showMp4Facts(bool local) {
  using namespace movie_ids;
  // A local file with a CFileInfo takes its duration and size from CFileInfo; otherwise both come
  // from the movie metadata.
  if (local && info_) {
    showDuration(info_->GetFileTime(path_));
    showSize(info_->GetFileWidth(path_), info_->GetFileHeight(path_));
  } else {
    MovieMetaData record;
    Movie::GetMovieMetaData(path_.c_str(), &record);
    showDuration(record.duration);
    showSize(record.width, record.height);
  }
  int kind = 0, bitRate = 0, fpsX100 = 0;
  // One overload gives the kind, the bit rate and frames per second times 100; the other fills
  // MP4Prop.
  Movie::ReadMP4Property(path_.c_str(), &kind, &bitRate, &fpsX100);
  MP4Prop prop;
  Movie::ReadMP4Property(path_.c_str(), &prop);
  if (prop.audioTag == MP4PROP_AUDIO_MP4A) control(kAudioCodec).text = "MPEG-4 AAC LC";
  // Written even when zero. 2997 gives "29.97", and a bit rate of 1,500,000 shows as "1500".
  control(kFrameRate).text = printed("%.2f", fpsX100 / 100.0);
  control(kBitRate).text = number(bitRate / 1000);
  // Kinds 2, 3 and 4 name the video codec; any other kind leaves the field as it was.
  switch (kind) {
    case 2: control(kVideoCodec).text = mpeg4ProfileName(prop); break;
    case 3: control(kVideoCodec).text = text(kAvcMainText); break;
    case 4: control(kVideoCodec).text = text(kAvcBaselineText); break;
    default: break;
  }
}

void FisMoveDetailPresenter::showStoredFacts() {
  using namespace movie_ids;
  if (!info_) return;
  showDuration(info_->GetFileTime(path_));
  showSize(info_->GetFileWidth(path_), info_->GetFileHeight(path_));
  if (const double rate = info_->GetFileFrameRate(path_); rate > 0)
    control(kFrameRate).text = printed("%.2f", rate);
  if (const int32_t rate = info_->GetFileBitRate(path_); rate > 0) control(kBitRate).text = number(rate);
  if (const std::string codec = info_->GetFileAudioCodec(path_); !codec.empty())
    control(kAudioCodec).text = codec;
  if (const std::string codec = info_->GetFileVideoCodec(path_); !codec.empty())
    control(kVideoCodec).text = codec;
  // The remaining time shows only when it is above zero.
  if (const int32_t rest = info_->GetFileRestTime(path_); rest > 0) showRest(rest);
}

// --- Photo page ------------------------------------------------------------------------------

void FisStillDetailPresenter::load() {
  using namespace still_ids;
  const auto showSize = [this](int width, int height) {
    if (width > 0) control(kWidth).text = number(width);
    if (height > 0) control(kHeight).text = number(height);
  };
  // Type 5 shows only the stored dimensions.
  if (info_ && info_->GetFileContentsType(path_) == 5) {
    showSize(info_->GetFileWidth(path_), info_->GetFileHeight(path_));
    return;
  }
  // Files the picture library can't load leave every field empty.
  if (!hasPictureLoader(path_)) return;
  pixkit::Picture picture;
  // The size is shown only when the probe succeeds. Maker and model are set from whatever the
  // probe left in picture.tags, even after a failure.
  if (pixkit::probe(lp::localpath::fromBytes(path_), picture) == pixkit::Result::kOk)
    showSize(picture.uprightSize.width(), picture.uprightSize.height());
  control(kMaker).text = lp::utf8::shownText(picture.tags.maker);
  control(kModel).text = lp::utf8::shownText(picture.tags.model);
}

}  // namespace lp::info_sheet
