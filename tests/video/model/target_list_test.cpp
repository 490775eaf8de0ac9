/*
 * Tests the scan of a target drive and the texts of its rows. ScanTargetDrive lists the VIDEO tree
 * first, then the numbered player folders under MP_ROOT. It takes only regular files and follows
 * no symbolic link, into or out of the tree. MakeTargetTexts builds the file name, format and
 * length shown for a path from the folder it lies in, the answer code and the clip's meta data.
 */
#include "video/model/target_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "clipkit/Movie.h"
#include "test_support.h"
#include "video/model/texts.h"
#include "video_model_support.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::video;

// Creates any missing parent folders, then writes a one-byte file.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Beside the real files the drive holds decoys: a link looping back to VIDEO, links to a folder
// and a file outside the drive, FIFOs, and a 40-level folder chain. Player folders with two or
// four digits, a lowercase name, or a file placed directly in MP_ROOT are all skipped. Under VIDEO
// any extension is listed; in player folders a .THM is not, though a lowercase ".mp4" is.
TEST(TargetScan, ListsRegularFilesOfTheVideoTreeAndThePlayerFolders) {
  lp::test::TempFolder drive, outside;
  const fs::path root = drive.path();
  touch(root / "VIDEO/a.mp4");
  touch(root / "VIDEO/sub/b.THM");
  touch(root / "VIDEO/sub/deeper/c.txt");
  touch(outside.path() / "secret.mp4");
  fs::create_directory_symlink(root / "VIDEO", root / "VIDEO/sub/loop");
  fs::create_directory_symlink(outside.path(), root / "VIDEO/out");
  fs::create_symlink(outside.path() / "secret.mp4", root / "VIDEO/linked.mp4");
  ASSERT_EQ(mkfifo((root / "VIDEO/pipe.mp4").c_str(), 0600), 0);
  fs::path deep = root / "VIDEO/deep";
  // Level n's file lies n folders below VIDEO: level 1 in VIDEO/deep, level 2 in VIDEO/deep/d, and
  // so on down to 40.
  for (int level = 1; level <= 40; ++level, deep /= "d") touch(deep / ("level" + std::to_string(level) + ".mp4"));
  touch(root / "MP_ROOT/100MNV01/M4V00001.MP4");
  touch(root / "MP_ROOT/100MNV01/M4V00002.mp4");
  touch(root / "MP_ROOT/100MNV01/M4V00001.THM");
  ASSERT_EQ(mkfifo((root / "MP_ROOT/100MNV01/M4V00003.MP4").c_str(), 0600), 0);
  touch(root / "MP_ROOT/100ANV01/MAQ00001.MP4");
  touch(root / "MP_ROOT/10MNV01/M4V00001.MP4");
  touch(root / "MP_ROOT/100mnv01/M4V00001.MP4");
  touch(root / "MP_ROOT/1000MNV01/M4V00001.MP4");
  touch(root / "MP_ROOT/M4V00009.MP4");

  const std::vector<std::string> paths = ScanTargetDrive(root);
  std::vector<std::string> relative;
  for (const std::string& path : paths) relative.push_back(fs::path(path).lexically_relative(root).string());
  // The VIDEO tree comes first, then the player folders.
  const auto firstPlayer = std::find_if(relative.begin(), relative.end(), [](const std::string& p) { return p.rfind("MP_ROOT", 0) == 0; });
  // If no player file were listed, find_if would return end and this check would pass without
  // testing anything; the comparison with the expected list below still requires them.
  EXPECT_TRUE(std::all_of(firstPlayer, relative.end(), [](const std::string& p) { return p.rfind("MP_ROOT", 0) == 0; }));
  std::sort(relative.begin(), relative.end());
  std::vector<std::string> expected = {"MP_ROOT/100ANV01/MAQ00001.MP4", "MP_ROOT/100MNV01/M4V00001.MP4",
                                       "MP_ROOT/100MNV01/M4V00002.mp4", "VIDEO/a.mp4", "VIDEO/sub/b.THM",
                                       "VIDEO/sub/deeper/c.txt"};
  std::string deepFolder = "VIDEO/deep";
  for (int level = 1; level <= 17; ++level, deepFolder += "/d") {
    // Folders down to 16 levels below VIDEO are entered: level 17's file lies in the 17th.
    if (level <= 16) expected.push_back(deepFolder + "/level" + std::to_string(level) + ".mp4");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(relative, expected);

  std::vector<std::string> none;
  // An empty path or a plain file cannot be scanned as the VIDEO folder, and a folder with no
  // player folders fails as a player root. None of these calls may append anything.
  EXPECT_FALSE(ScanVideoFolder({}, none));
  EXPECT_FALSE(ScanVideoFolder(root / "VIDEO/a.mp4", none));
  EXPECT_FALSE(ScanPlayerRoot(outside.path(), none));
  EXPECT_TRUE(none.empty());
}

// A drive with neither a VIDEO tree nor MP_ROOT gives an empty list rather than its other files.
TEST(TargetScan, ADriveWithoutVideoFoldersIsEmpty) {
  lp::test::TempFolder drive;
  touch(drive.path() / "DCIM/100CAMRA/CAMR0001.JPG");
  EXPECT_TRUE(ScanTargetDrive(drive.path()).empty());
}

// In a player folder, a file of the expected pattern shows the title when there is one, or else
// its stem. Any other name there shows the folder's "100", an underscore and the last four digits,
// with no format. The VIDEO file "holiday" shows its stem, and answer 1 gives the title, the
// unreadable-format text and no length.
TEST(TargetTexts, NamesByFolderAndNumbering) {
  lp::test::loadProductStrings();
  const fs::path root = "/media/card";
  MovieMetaData titled;
  titled.title = "Trip";
  titled.duration = 65000;
  MovieMetaData plain;
  plain.duration = 65000;
  const struct {
    const char* path;
    int answer;
    const MovieMetaData* record;
    const char* fileName;
    bool hasFormat;
    bool unreadableFormat;
  } cases[] = {
      {"/media/card/MP_ROOT/100ANV01/MAQ00001.MP4", 0, &titled, "Trip", true, false},
      {"/media/card/MP_ROOT/100ANV01/MAQ00001.MP4", 0, &plain, "MAQ00001", true, false},
      {"/media/card/MP_ROOT/100ANV01/clip0042.MP4", 0, &titled, "100_0042", false, false},
      {"/media/card/VIDEO/sub/holiday.mp4", 0, &titled, "holiday", true, false},
      {"/media/card/VIDEO/M4V00007.MP4", 1, &titled, "Trip", true, true},
  };
  for (const auto& c : cases) {
    const TargetTexts texts = MakeTargetTexts(root, c.path, c.answer, *c.record);
    EXPECT_EQ(texts.fileName, QString::fromLatin1(c.fileName)) << c.path;
    EXPECT_EQ(texts.hasFormat, c.hasFormat) << c.path;
    if (c.unreadableFormat) {
      EXPECT_EQ(texts.format, lp::resString(kUnreadableFormatString)) << c.path;
    }
    // The length is left out only for answer 1. Otherwise a duration of 65000 ms becomes 65
    // seconds, shown as DurationText(65).
    EXPECT_EQ(texts.hasLength, c.answer != 1) << c.path;
    if (texts.hasLength) {
      EXPECT_EQ(texts.length, DurationText(65)) << c.path;
    }
  }
}

}  // namespace
