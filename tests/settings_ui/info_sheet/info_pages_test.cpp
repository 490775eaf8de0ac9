/*
 * Checks the file information sheet presenters against files built on the fly under the fixture's
 * root: a generated clip, a JPEG with written Exif tags, a FIFO serving a photo's bytes, and a key
 * with no file behind it whose facts come only from the CFileInfo store. Each test fills the
 * shared CFileInfo with SetFileContentsType and other setters, builds a presenter over the same
 * key, calls load() and reads control texts by id. Expected strings come from the same helpers the
 * sheet uses (resource strings, TimeText, kilobyte formatting), so the tests pin which value lands
 * in which control rather than exact wording.
 */
#include "info_sheet/info_pages.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QBuffer>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "pages_fixture.h"
#include "photo/file_times.h"
#include "photometa/photometa.h"
#include "platform/files.h"
#include "video/model/texts.h"

namespace {

namespace fs = std::filesystem;
namespace is = lp::info_sheet;
using namespace is::basic_ids;
using namespace is::movie_ids;

// Resource string by id, converted so it compares directly with the std::string control texts.
std::string text(int id) { return lp::resString(id).toStdString(); }
// Formats a time the way the sheet shows it, so expectations follow the display format instead of
// hard-coding one.
std::string shown(const QDateTime& time) { return lp::video::TimeText(time).toStdString(); }

// Size as the sheet shows it: bytes divided by 1024 with one decimal, e.g. a 2048-byte file gives
// "2.0".
std::string kilobytes(const fs::path& file) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", double(fs::file_size(file)) / 1024.0);
  return buffer;
}

// Holds the root folder and the CFileInfo store the presenters read from; SetUp loads program
// strings because type and label texts are resource strings.
struct InfoSheetTest : testing::Test {
  lp::test::ScopedRoot root;
  fileprops::CFileInfo info;
  void SetUp() override { lp::test::loadProgramStrings(); }

  // Writes a generated clip under the root; a failed write is recorded as a test failure, but the
  // path is returned either way.
  fs::path clip(const char* name, cliptest::ClipSpec spec = {}) {
    const fs::path file = root.path() / name;
    EXPECT_TRUE(cliptest::makeClip(file, spec));
    return file;
  }
  // A JPEG with the Exif block a camera writes.
  fs::path photo() {
    const fs::path file = root.path() / "DSC_0001.JPG";
    // A small solid image is enough, since only its 64x48 size and the tags are checked.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray bytes;
    {
      // The buffer lives only inside this block, so it is gone before bytes is read.
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      picture.save(&buffer, "JPG");
    }
    std::string jpeg = bytes.toStdString();
    lp::photometa::OutputTags tags;
    tags.dateTimeOriginal = "2021:03:04 05:06:07";
    tags.maker = "Orvane";
    tags.model = "Snap 7";
    std::string error;
    // Tags are written into the JPEG bytes in memory; error carries the reason into the failure
    // message.
    EXPECT_TRUE(lp::photometa::writeJpegTags(jpeg, tags, error)) << error;
    std::ofstream(file, std::ios::binary) << jpeg;
    return file;
  }
};

// One name or path and the type text DescribeFileType must return for it.
struct TypeCase {
  const char* name;
  std::string expected;
};

// Known extensions map to fixed resource strings whatever their case; an unknown one is
// upper-cased into a template ("a.xyz" gives "XYZ"). For .mp4 the text depends on whether the file
// plays, so a real clip and a text file with that extension get different descriptions.
TEST_F(InfoSheetTest, DescribesTheTypeByTheExtension) {
  const fs::path playable = clip("clip.mp4");
  const fs::path unplayable = root.path() / "notes.MP4";
  std::ofstream(unplayable) << "not a video";
  const std::vector<TypeCase> cases{
      {"a.mov", text(150)},     {"a.QT", text(150)},          {"a.mqv", text(150)},
      {"a.DVR-MS", text(227)},  {"a.wmv", text(235)},         {"a.mpg", text(148)},
      {"a.xyz", lp::resString(168).replace("%s", "XYZ").toStdString()},
      {playable.c_str(), text(228)},
      {unplayable.c_str(), text(14013)},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(is::DescribeFileType(c.name), c.expected) << c.name;
}

// SplitTime truncates to whole seconds and pads each field to two digits: 59999 ms gives 00:00:59
// and 7322000 ms (2 h 2 min 2 s) gives 02:02:02.
TEST(InfoSheetTime, SplitsIntoTheFields) {
  struct Case {
    int64_t ms;
    const char* hours;
    const char* minutes;
    const char* seconds;
  };
  for (const Case& c : {Case{3599000, "00", "59", "59"}, Case{3600000, "01", "00", "00"},
                        Case{59999, "00", "00", "59"}, Case{7322000, "02", "02", "02"},
                        Case{0, "00", "00", "00"}}) {
    const is::TimeFields fields = is::SplitTime(c.ms);
    EXPECT_EQ(fields.hours + ":" + fields.minutes + ":" + fields.seconds,
              std::string(c.hours) + ":" + c.minutes + ":" + c.seconds)
        << c.ms;
  }
}

// For a video (second argument 0) the general page reads the file's creation and write times,
// shows them, and stores the same shown texts back into CFileInfo, which the test reads through
// GetFileCreateTime and GetFileUpdateTime.
TEST_F(InfoSheetTest, TheGeneralPageOfAVideoHandsItsTimesBackAsTheVideoPageKeepsThem) {
  const fs::path file = clip("Holiday.mp4");
  info.SetFileContentsType(file.string(), 1);
  is::FisBasicInfoPresenter page(file.string(), 0, &info);
  page.load();
  QDateTime created, written;
  ASSERT_TRUE(lp::video::ReadFileTimes(file.string(), created, written));
  EXPECT_EQ(page.control(kName).text, "Holiday.mp4");
  EXPECT_EQ(page.control(kFolder).text, root.path().string());
  EXPECT_EQ(page.control(kSize).text, kilobytes(file));
  EXPECT_EQ(page.control(kType).text, text(228));
  // A video's taken-date row is relabelled with the recorded label.
  EXPECT_EQ(page.control(kTakenLabel).text, text(kRecordedLabel));
  EXPECT_EQ(page.control(kCreated).text, shown(created));
  EXPECT_EQ(page.control(kModified).text, shown(written));
  EXPECT_EQ(info.GetFileCreateTime(file.string()), shown(created));
  EXPECT_EQ(info.GetFileUpdateTime(file.string()), shown(written));
}

// With second argument 1 the general page takes the capture time from the Exif DateTimeOriginal
// tag and leaves the label to the template, while the still page reads size and camera from the
// file. The modified time is kept in CFileInfo in the text form updateTimeText returns.
TEST_F(InfoSheetTest, APhotoShowsItsCaptureDateSizeAndCameraAndKeepsIsoTimes) {
  const fs::path file = photo();
  info.SetFileContentsType(file.string(), 1);
  is::FisBasicInfoPresenter page(file.string(), 1, &info);
  page.load();
  EXPECT_EQ(page.control(kType).text, text(152));
  // The Exif text "2021:03:04 05:06:07" is shown as that local date and time.
  EXPECT_EQ(page.control(kTaken).text, shown(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))));
  EXPECT_TRUE(page.control(kTakenLabel).text.empty());  // the template's "Taken"
  is::FisStillDetailPresenter details(file.string(), &info);
  details.load();
  namespace still = is::still_ids;
  EXPECT_EQ(details.control(still::kWidth).text + "x" + details.control(still::kHeight).text, "64x48");
  EXPECT_EQ(details.control(still::kMaker).text, "Orvane");
  EXPECT_EQ(details.control(still::kModel).text, "Snap 7");
  const std::string kept = lp::photo::updateTimeText(file);
  EXPECT_EQ(info.GetFileUpdateTime(file.string()), kept);
  // Parsing the kept text back proves that the shown modified time and the kept text name the same
  // moment.
  const QDateTime written = QDateTime::fromString(QString::fromStdString(kept), "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(page.control(kModified).text, shown(written));
}

// A FIFO at a photo's name shows no picture facts, at once: a sheet that waited on it would be
// handed that photo and show it.
TEST_F(InfoSheetTest, AFifoAtAPhotosNameShowsNoPictureFacts) {
  std::string served;
  ASSERT_TRUE(lp::files::readAll(photo(), served));
  const fs::path pipe = root.path() / "PIPE.JPG";
  // The fifo object lives to the end of the test, so the pipe stays at the path while both
  // presenters load.
  const lp::test::ServingFifo fifo(pipe, served);
  info.SetFileContentsType(pipe.string(), 1);
  is::FisBasicInfoPresenter page(pipe.string(), 1, &info);
  page.load();
  EXPECT_EQ(page.control(kName).text, "PIPE.JPG");
  // The type text is whatever DescribeFileType gives for the path, so only the presenter's use of
  // it is checked.
  EXPECT_EQ(page.control(kType).text, is::DescribeFileType(pipe.string()));
  // Size, capture date and every still field stay empty, since none of them may come from reading
  // the pipe.
  EXPECT_TRUE(page.control(kSize).text.empty());
  EXPECT_TRUE(page.control(kTaken).text.empty());
  is::FisStillDetailPresenter details(pipe.string(), &info);
  details.load();
  namespace still = is::still_ids;
  for (const int id : {still::kWidth, still::kHeight, still::kMaker, still::kModel})
    EXPECT_TRUE(details.control(id).text.empty()) << id;
}

// A key that is no file path: the presenters show only what the setters stored. The name stays
// empty, 2048 bytes show as "2.0", the create-time text is parsed and reformatted, and 1600000000
// epoch seconds become the taken date.
TEST_F(InfoSheetTest, StoredFactsAloneFillAPickedItem) {
  const std::string key = "picked:item-7";
  info.SetFileContentsType(key, 5);
  info.SetFileSize(key, 2048);
  info.SetFileCreateTime(key, "2020-01-02 03:04:05");
  info.SetFileDateTime(key, 1600000000);
  is::FisBasicInfoPresenter general(key, 1, &info);
  general.load();
  EXPECT_TRUE(general.control(kName).text.empty());
  EXPECT_EQ(general.control(kSize).text, "2.0");
  EXPECT_EQ(general.control(kCreated).text, shown(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))));
  EXPECT_EQ(general.control(kTaken).text, shown(QDateTime::fromSecsSinceEpoch(1600000000)));

  // Video facts for the same key: 3600000 ms shows as 01:00:00, an unset height stays empty, and
  // 61000 ms of rest time splits into 01 minutes 01 seconds.
  info.SetFileTime(key, 3600000);
  info.SetFileWidth(key, 320);
  info.SetFileFrameRate(key, 29.97);
  info.SetFileBitRate(key, 768);
  info.SetFileVideoCodec(key, "H.264 Main");
  info.SetFileRestTime(key, 61000);
  // With a nonzero second argument and a stored rest time the rest rows are visible; the local
  // clip test passes 0 and sees them hidden.
  is::FisMoveDetailPresenter video(key, 61000, &info);
  video.load();
  EXPECT_EQ(video.control(kHours).text + video.control(kMinutes).text + video.control(kSeconds).text,
            "010000");
  EXPECT_EQ(video.control(kWidth).text, "320");
  EXPECT_TRUE(video.control(kHeight).text.empty());
  EXPECT_EQ(video.control(kFrameRate).text, "29.97");
  EXPECT_EQ(video.control(kBitRate).text, "768");
  EXPECT_EQ(video.control(kVideoCodec).text, "H.264 Main");
  EXPECT_EQ(video.control(kRestMinutes).text + video.control(kRestSeconds).text, "0101");
  EXPECT_TRUE(video.control(kRestHours).visible);
}

// Stores only duration, width and height as the video list would, so frame rate, bit rate and both
// codecs must be read from the clip itself.
TEST_F(InfoSheetTest, TheVideoPageReadsALocalClip) {
  cliptest::ClipSpec spec;
  // A 3000 ms clip shows as 00:00:03.
  spec.durationMs = 3000;
  const fs::path file = clip("Trip.mp4", spec);
  // What the video page keeps of a file it lists.
  MovieMetaData record;
  // GetMovieMetaData returns 0 on success here.
  ASSERT_EQ(Movie::GetMovieMetaData(file.c_str(), &record), 0);
  info.SetFileContentsType(file.string(), 1);
  info.SetFileTime(file.string(), record.duration);
  info.SetFileWidth(file.string(), record.width);
  info.SetFileHeight(file.string(), record.height);
  is::FisMoveDetailPresenter page(file.string(), 0, &info);
  page.load();
  EXPECT_EQ(page.control(kHours).text + page.control(kMinutes).text + page.control(kSeconds).text,
            "000003");
  EXPECT_EQ(page.control(kWidth).text, "160");
  EXPECT_EQ(page.control(kHeight).text, "120");
  EXPECT_EQ(page.control(kFrameRate).text, "25.00");
  EXPECT_FALSE(page.control(kBitRate).text.empty());
  EXPECT_EQ(page.control(kAudioCodec).text, "MPEG-4 AAC LC");
  EXPECT_EQ(page.control(kVideoCodec).text, text(339));  // x264's baseline
  // With no rest time every rest field and every rest label is hidden.
  for (int id : {kRestHours, kRestMinutes, kRestSeconds}) EXPECT_FALSE(page.control(id).visible);
  for (int id : kRestLabels) EXPECT_FALSE(page.control(id).visible);
}

}  // namespace
