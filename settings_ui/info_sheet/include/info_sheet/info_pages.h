// The file information sheet's general page and video page as presenters: each fills its
// read-only fields by control id from the caller's CFileInfo and the file itself. The only
// thing handed back is a local file's creation and update time, in the caller's own form.
#pragma once

#include <string>

#include "settings_pages/page_state.h"

namespace fileprops {
class CFileInfo;
}

namespace lp::info_sheet {

namespace basic_ids {
inline constexpr int kName = 1023, kFolder = 1031, kSize = 1033, kType = 1035, kCreated = 1037,
                     kModified = 1039, kTaken = 1062, kTakenLabel = 1132;
inline constexpr int kRecordedLabel = 257;
}  // namespace basic_ids

namespace movie_ids {
inline constexpr int kHours = 1063, kMinutes = 1023, kSeconds = 1031, kWidth = 1024,
                     kHeight = 1032, kFrameRate = 1065, kBitRate = 1064, kAudioCodec = 1066,
                     kVideoCodec = 1033, kRestHours = 1035, kRestMinutes = 1037,
                     kRestSeconds = 1039;
// The remaining time's labels; hidden with its fields.
inline constexpr int kRestLabels[] = {1121, 1122, 1123, 1124};
}  // namespace movie_ids

namespace still_ids {
inline constexpr int kWidth = 1023, kHeight = 1031, kMaker = 1037, kModel = 1039;
}

// The type text of a file by its extension (any letter case).
std::string DescribeFileType(const std::string& path);
// The Exif capture date as the user's short date and time; empty when there is none.
std::string GetExifDateText(const std::string& path);
// Hours, minutes and seconds of a time in ms as the fields show them ("%02d" each; below an
// hour the minutes field holds the minutes alone).
struct TimeFields {
  std::string hours, minutes, seconds;
};
TimeFields SplitTime(int64_t ms);

class FisBasicInfoPresenter : public settings_pages::PagePresenter {
 public:
  // photo: 1 from the photo page, whose CFileInfo keeps times as "YYYY-MM-DD hh:mm:ss".
  FisBasicInfoPresenter(std::string path, int photo, fileprops::CFileInfo* info)
      : PagePresenter({}), path_(std::move(path)), photo_(photo), info_(info) {}
  void load() override;
  bool apply() override { return true; }

 private:
  void showStoredDates();
  void showLocalFile();
  std::string shownTime(const std::string& stored) const;

  std::string path_;
  int photo_;
  fileprops::CFileInfo* info_;
};

class FisMoveDetailPresenter : public settings_pages::PagePresenter {
 public:
  // restMs: the remaining time the caller read (CFileInfo::GetFileRestTime).
  FisMoveDetailPresenter(std::string path, int restMs, fileprops::CFileInfo* info)
      : PagePresenter({}), path_(std::move(path)), restMs_(restMs), info_(info) {}
  void load() override;
  bool apply() override { return true; }
  bool restShown() const { return restMs_ != 0; }

 private:
  void showTime(int64_t ms, int hoursId, int minutesId, int secondsId);
  void showDuration(int64_t ms);
  void showRest(int64_t ms);
  void showSize(int width, int height);
  void showMetadataFacts();
  void showMp4Facts(bool local);
  void showStoredFacts();

  std::string path_;
  int restMs_;
  fileprops::CFileInfo* info_;
};

class FisStillDetailPresenter : public settings_pages::PagePresenter {
 public:
  FisStillDetailPresenter(std::string path, fileprops::CFileInfo* info)
      : PagePresenter({}), path_(std::move(path)), info_(info) {}
  void load() override;
  bool apply() override { return true; }

 private:
  std::string path_;
  fileprops::CFileInfo* info_;
};

}  // namespace lp::info_sheet
