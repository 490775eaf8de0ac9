// The content-picker road with a recording picker that hands out records of every kind.
#include "page_fixture.h"

#include <QTimer>

#include <ctime>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "pickbox/quill_dialog.h"
#include "scoped_env.h"

namespace lp::test {
namespace {

using pickbox::ContentAttribute;
using pickbox::FileType;

class FakePicker : public pickbox::QuillDialog {
 public:
  // Holds the picker's records and hands back the same ones on every GetSelectedList call;
  // OpenDialog stores the content value the page asked for in opened and reports as many picks as
  // there are records.
  explicit FakePicker(std::vector<FileType> items) : items_(std::move(items)) {}
  int OpenDialog(int content) override {
    opened = content;
    return int(items_.size());
  }
  std::vector<FileType> GetSelectedList() override { return items_; }
  int opened = -1;

 private:
  std::vector<FileType> items_;
};

// Wall-clock fields as the picker keeps them: FILETIME units, no zone.
fileprops::FileTime pickerTime(int year, int month, int day, int hour, int minute, int second) {
  // Value-initialised, so fields left unset, such as tm_isdst, start at zero.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC, so the test's TZ never shifts them. Adding 11644473600 seconds
  // moves the count from the Unix epoch to the FILETIME epoch, and the factor 10^7 turns seconds
  // into 100-nanosecond ticks: 1970-01-01 00:00:00 becomes 116444736000000000.
  return fileprops::FileTime(int64_t(timegm(&fields)) + 11644473600LL) * 10000000ULL;
}

// Builds one picker record. Without an attribute the record carries none.
FileType item(const fs::path& path, int kind, std::optional<ContentAttribute> attribute = std::nullopt) {
  FileType record;
  record.path = path.string();
  record.kind = kind;
  record.attribute = std::move(attribute);
  return record;
}

fs::path thumbFile(const std::string& name) {
  const fs::path path = fs::path(Movie::GetThumbFolder()) / name;
  // The thumbnail folder may not exist yet in a fresh test run.
  fs::create_directories(path.parent_path());
  writeTextFile(path, "picture");
  return path;
}

class PickedFilesTest : public VideoPageTest {
 protected:
  void TearDown() override {
    // Clears the maker so later tests do not build a FakePicker from this fixture.
    pickbox::setQuillDialogMaker({});
    VideoPageTest::TearDown();
  }
  // Runs the road through the page's command with these picked items.
  void pick(std::vector<FileType> items) {
    // The lambda keeps its own copy of items, so each dialog the page makes gets the same records
    // even after the caller's vector is gone.
    pickbox::setQuillDialogMaker([items] { return std::make_unique<FakePicker>(items); });
    page_->ChooseSourceFiles();
  }
  fileprops::CFileInfo& info() { return *page_->GetFileInfo(); }
  QStringList shownTexts() const {
    QStringList texts;
    for (const MessageRequest& request : sink_.shown()) texts << request.text;
    return texts;
  }
  // A text file: it is refused only where the road examines the item as video.
  fs::path notVideo(const std::string& name) {
    const fs::path path = tmp_.path() / name;
    writeTextFile(path, "not a video");
    return path;
  }
  TempFolder tmp_;
};

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST_F(PickedFilesTest, AcceptsByKindAndReportsRefusedFiles) {
  const fs::path video = clip("picked.mp4");
  const fs::path content = notVideo("protected.wmv");
  const fs::path refused = notVideo("broken.mp4");
  const fs::path other = notVideo("other.mp4");
  // Kind 1 items are examined, so the broken one is refused. The kind 6 item is kept although it
  // holds text.
  pick({item(video, 1), item(content, 6), item(refused, 1)});
  EXPECT_EQ(sourceNames(), (QStringList{q(video), q(content)}));
  // A lone refused file goes to the single-file report, and the list report stays empty.
  EXPECT_EQ(singleUnsupported, QStringList{q(refused)});
  EXPECT_TRUE(unsupportedLists.isEmpty());
  EXPECT_EQ(info().GetFileQuillType(video.string()), 1);
  // Kind 6 is stored as 5, both as quill type and as contents type.
  EXPECT_EQ(info().GetFileQuillType(content.string()), 5);
  EXPECT_EQ(info().GetFileContentsType(content.string()), 5);

  // Both items are refused. Two refused files in one pick form one list report, each followed by
  // "\r\n", and nothing new is listed.
  pick({item(refused, 2), item(other, 8)});
  EXPECT_EQ(unsupportedLists, QStringList{q(refused) + "\r\n" + q(other) + "\r\n"});
  EXPECT_EQ(sourceNames().size(), 2);
  // Polling is stopped as often as it was started, and g_AddingVideos is cleared at the end.
  EXPECT_EQ(host_.pollStops, host_.pollStarts);
  EXPECT_FALSE(g_AddingVideos);
}

TEST_F(PickedFilesTest, StoresWhatEachKindCarries) {
  const fs::path capsule = clip("capsule.mp4");
  const fs::path typed = notVideo("typed.wmv");
  const fs::path whole = notVideo("whole.wmv");
  const fs::path odd = clip("odd kind.mp4");
  const fs::path recording = clip("recording.mp4");
  ContentAttribute typedAttribute;
  typedAttribute.fileType = "video/x-ms-wmv;codecs=wmv3";
  typedAttribute.title = "Typed title";
  ContentAttribute wholeAttribute;
  wholeAttribute.fileType = "video/x-ms-wmv";
  wholeAttribute.thumbnailPath = thumbFile("given.bmp").string();
  ContentAttribute capsuleAttribute;
  capsuleAttribute.thumbnailPath = thumbFile("capsule.bmp").string();
  FileType capsuleItem = item(capsule, 3, capsuleAttribute);
  // Kinds 3, 5, 7, 11 and 9, each with a different attribute, to see what each kind stores.
  pick({capsuleItem, item(typed, 5, typedAttribute), item(whole, 7, wholeAttribute), item(odd, 11),
        item(recording, 9)});
  EXPECT_EQ(sourceNames(), (QStringList{q(capsule), q(typed), q(whole), q(odd), q(recording)}));

  // Kind 3 stores capsule 0 and contents type 1 but keeps the given thumbnail path.
  EXPECT_EQ(info().GetFileRBCapsule(capsule.string()), 0);
  EXPECT_EQ(info().GetFileQuillType(capsule.string()), 3);
  EXPECT_EQ(info().GetFileContentsType(capsule.string()), 1);
  EXPECT_EQ(info().GetFileThumnailPath(capsule.string()), capsuleAttribute.thumbnailPath);
  // "video/x-ms-wmv;codecs=wmv3" is stored as "video/x-ms-wmv": everything from the semicolon on
  // is dropped.
  EXPECT_EQ(info().GetFileType(typed.string()), "video/x-ms-wmv");
  EXPECT_EQ(info().GetFileTitle(typed.string()), "Typed title");
  EXPECT_EQ(info().GetFileType(whole.string()), "video/x-ms-wmv");
  EXPECT_EQ(info().GetFileThumnailPath(whole.string()), wholeAttribute.thumbnailPath);
  EXPECT_EQ(info().GetFileQuillType(odd.string()), 0);  // an unknown kind stores nothing more
  EXPECT_EQ(info().GetFileQuillType(recording.string()), 9);
  // The kind 9 item is examined, so it gets the same time value as a dropped generated clip.
  EXPECT_EQ(info().GetFileTime(recording.string()), 2000);

  // Kind 5 without a picture: the default one under a ".bmp" name in the thumbnail folder.
  const std::string made = info().GetFileThumnailPath(typed.string());
  EXPECT_EQ(fs::path(made).extension(), ".bmp");
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(Movie::GetThumbFolder()));
  EXPECT_TRUE(fs::is_regular_file(made));
  // Only the .bmp is written; no .thm sits beside it.
  EXPECT_FALSE(fs::exists(fs::path(made).replace_extension(".thm")));
}

struct CaptureCase {
  const char* zone;
  int kind;
  int month;  // 1: winter, 7: summer
  bool taken;
};

// Lets gtest print the case in failure messages instead of its raw bytes.
void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.zone << " kind " << c.kind << " month " << c.month; }

class CaptureTimeTest : public PickedFilesTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureTimeTest, KindsEightThreeFourTakeTheCaptureTimeAsLocalFields) {
  const CaptureCase c = GetParam();
  ScopedEnv zone("TZ", std::string(c.zone));
  // tzset makes the new TZ take effect for localtime_r below.
  tzset();
  // A generated clip carries no recording date, so the capture time decides.
  const fs::path still = clip("undated.mp4");
  ContentAttribute attribute;
  // 21:05:09 on the 14th, as zone-less fields, in January or July.
  attribute.captureTime = pickerTime(2025, c.month, 14, 21, 5, 9);
  pick({item(still, c.kind, attribute)});
  ASSERT_EQ(sourceNames(), QStringList{q(still)});
  const time_t stored = time_t(info().GetFileDateTime(still.string()));
  // Kind 1 ignores the capture time, and the clip has no recording date, so the stored time stays
  // 0.
  if (!c.taken) {
    EXPECT_EQ(stored, 0);
  } else {
    // The stored seconds are read back in the set zone. Getting the same fields back shows the
    // road took the zone-less fields as local time, under winter and summer offsets alike.
    std::tm local{};
    ASSERT_TRUE(localtime_r(&stored, &local));
    EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec}),
              std::vector<int>({2025, c.month, 14, 21, 5, 9}));
  }
  // Removes the zone again so later tests run without this TZ.
  unsetenv("TZ");
  tzset();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureTimeTest,
                         ::testing::Values(CaptureCase{"Europe/Berlin", 8, 1, true},
                                           CaptureCase{"Europe/Berlin", 3, 7, true},
                                           CaptureCase{"America/New_York", 4, 1, true},
                                           CaptureCase{"America/New_York", 8, 7, true},
                                           CaptureCase{"Europe/Berlin", 1, 7, false}),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in parameter names.
                           // So "Europe/Berlin" with kind 8 and month 1 becomes
                           // "Europe_Berlin_kind8_month1".
                           std::string name = std::string(info.param.zone) + "_kind" + std::to_string(info.param.kind) +
                                              "_month" + std::to_string(info.param.month);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(PickedFilesTest, ListedItemsLoseOnlyThumbnailsOfOurOwnFolder) {
  const fs::path video = clip("listed.mp4");
  // The first pick lists the video. The second pick offers the same path twice, each time with a
  // thumbnail.
  pick({item(video, 1)});
  ContentAttribute inside;
  inside.thumbnailPath = thumbFile("listed.bmp").string();
  ContentAttribute outside;
  outside.thumbnailPath = (tmp_.path() / "user picture.bmp").string();
  writeTextFile(outside.thumbnailPath, "picture");
  pick({item(video, 1, inside), item(video, 1, outside)});
  // For an item already listed, a thumbnail inside the thumbnail folder is deleted, one in the
  // user's folder stays, and one message covers both repeats.
  EXPECT_FALSE(fs::exists(inside.thumbnailPath));
  EXPECT_TRUE(fs::exists(outside.thumbnailPath));
  EXPECT_EQ(sourceNames(), QStringList{q(video)});
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(108)});
}

TEST_F(PickedFilesTest, NamelessItemsGiveOneMessage) {
  // Three records without a path give a single message, not one per record.
  pick({FileType{}, FileType{}, FileType{}});
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(1022)});
  EXPECT_TRUE(sourceNames().isEmpty());
}

TEST_F(PickedFilesTest, NothingChosenAddsAndShowsNothing) {
  // OpenDialog reports 0 picks, so the loading box never appears, though polling was started once.
  pick({});
  EXPECT_TRUE(sourceNames().isEmpty());
  EXPECT_TRUE(shownTexts().isEmpty());
  EXPECT_FALSE(host_.loadingShown);
  EXPECT_EQ(host_.pollStarts, 1);
}

TEST_F(PickedFilesTest, CancelKeepsTheItemsExaminedSoFar) {
  const fs::path first = clip("first.mp4");
  const fs::path second = clip("second.mp4");
  const fs::path third = clip("third.mp4");
  // Each item dispatches the events posted before it: the third generation cancels.
  std::function<void(int)> relay = [&](int left) {
    if (left == 0) host_.loadingBox()->OnCancel();
    else QTimer::singleShot(0, [&relay, left] { relay(left - 1); });
  };
  relay(3);
  pick({item(first, 1), item(second, 1), item(third, 1)});
  EXPECT_EQ(sourceNames(), (QStringList{q(first), q(second)}));
  // The road clears the cancel flag before it returns.
  EXPECT_EQ(host_.loadingBox()->IsCanceled(), 0);
}

// The road dispatches events before each of the three items, then before each of the three
// elements it fills: a Cancel at the n-th dispatch. One while the items are examined keeps those
// examined; one while the elements are filled keeps exactly the filled ones, and the elements
// made for the rest go with their properties.
TEST_F(PickedFilesTest, CancelWhileFillingKeepsExactlyTheFilledElements) {
  const fs::path first = clip("first.mp4");
  const fs::path second = clip("second.mp4");
  const fs::path third = clip("third.mp4");
  // The six dispatches are numbered 1 to 3 before the items and 4 to 6 before the fills. So 3
  // cancels before the third item, and 5 cancels after the first fill.
  const struct {
    int cancelAt;
    QStringList listed;
  } cases[] = {
      {1, {}},
      {3, {q(first), q(second)}},
      {4, {}},  // every item examined, no element filled yet
      {5, {q(first)}},
      {6, {q(first), q(second)}},
      {7, {q(first), q(second), q(third)}},  // after the last element: nothing is cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelAt);
    std::function<void(int)> relay = [&](int left) {
      if (left == 0) host_.loadingBox()->OnCancel();
      else QTimer::singleShot(0, [&relay, left] { relay(left - 1); });
    };
    relay(c.cancelAt);
    pick({item(first, 1), item(second, 1), item(third, 1)});
    EXPECT_EQ(sourceNames(), c.listed);
    for (const fs::path& path : {first, second, third})
      EXPECT_EQ(info().GetFileName(path.string()).empty(), !c.listed.contains(q(path))) << path;
    EXPECT_FALSE(host_.loadingShown);
    EXPECT_EQ(host_.loadingBox()->IsCanceled(), 0);
    QCoreApplication::processEvents();  // a relay the road outran ends here
    // In case 7 the road made only six dispatches, so relay(0) was still queued. It ran in
    // processEvents while relay was still in scope and set the flag, which is cleared here.
    host_.loadingBox()->ResetCanceled();
    // Empties the list so each case starts with no sources.
    page_->SelectAllSources(true);
    page_->RemoveSelectedSources();
  }
}

}  // namespace
}  // namespace lp::test
