// The converted-video picker's rules: which files it lists, their "FileName" text, the
// companions deleted with them and the order of a header click.
#include "video/model/converted_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "clip_fixture.h"
#include "converted_clip.h"
#include "platform/fd.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The folder holds one clip written by makeConvertedClip and several decoys, each differing from
// it in one way: a lowercase name, another name prefix, a directory, a FIFO, a clip from
// cliptest::makeClip, and a symbolic link to the real clip. Only MAV00001.MP4 is expected back.
TEST(ConvertedFiles, ListsOnlyRegularPlayerFilesTheLibraryWrote) {
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "save";
  fs::create_directories(folder);
  ASSERT_TRUE(lp::test::makeConvertedClip(folder / "MAV00001.MP4"));
  fs::copy_file(folder / "MAV00001.MP4", folder / "mav00002.mp4");
  fs::copy_file(folder / "MAV00001.MP4", folder / "M4V0001.MP4");
  fs::create_directory(folder / "MAV00003.MP4");
  ASSERT_EQ(mkfifo((folder / "MAV00004.MP4").c_str(), 0600), 0);
  ASSERT_TRUE(cliptest::makeClip(folder / "MAH00005.MP4", cliptest::ClipSpec{}));

  fs::create_symlink(folder / "MAV00001.MP4", folder / "MAV00006.MP4");

  // ScanConvertedFolder takes an already opened directory descriptor as well as the folder's path
  // text; O_DIRECTORY makes this open fail if the path is not a directory.
  const lp::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<lp::video::ConvertedVideo> videos;
  ASSERT_TRUE(lp::video::ScanConvertedFolder(held.get(), folder.string(), videos));
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].path, (folder / "MAV00001.MP4").string());
  // The integer division makes any duration from 1000 to 1099 pass, so small rounding in the
  // stored length does not matter; a zero duration would fail.
  EXPECT_EQ(videos[0].facts.metaData.duration / 100, 10);

  // A -1 descriptor with a missing path must fail, and the vector still holding the first scan's
  // entry must come back empty, so a failed scan leaves no stale rows.
  EXPECT_FALSE(lp::video::ScanConvertedFolder(-1, (folder / "missing").string(), videos));
  EXPECT_TRUE(videos.empty());
}

// For a card path the text pairs "100" from the folder 100MNV01 with the last four digits of
// M4V00001; outside a card it is the parent folder "u", a slash and "V-0042".
TEST(ConvertedFiles, FileNameTextAndCompanions) {
  EXPECT_EQ(lp::video::ConvertedFileNameText("/card/MP_ROOT/100MNV01/M4V00001.MP4"), "100-0001");
  EXPECT_EQ(lp::video::ConvertedFileNameText("/home/u/Videos/MAV00042.MP4"), "u/V-0042");
  // The video file comes first, then the same stem with .MAI, .tmp and .THM, in that order.
  EXPECT_EQ(lp::video::WithCompanionFiles("/s/MAV00001.MP4"),
            (std::vector<std::string>{"/s/MAV00001.MP4", "/s/MAV00001.MAI", "/s/MAV00001.tmp", "/s/MAV00001.THM"}));
}

// Texts compare without case and without the locale's collation; equal keys put the later
// element first, as the insertion rule does.
TEST(ConvertedFiles, SortOrderOfTexts) {
  // With state 1 the order reads "_x", "a", "A", "b": "_" ranks before letters, and the equal keys
  // "A" (index 1) and "a" (index 3) give the later index first. With -1 the order reverses, yet 3
  // still comes before 1.
  const std::vector<QString> texts = {"b", "A", "_x", "a"};
  const std::vector<std::string> paths(texts.size());
  EXPECT_EQ(lp::video::ConvertedSortOrder("FileName", texts, paths, 1), (std::vector<int>{2, 3, 1, 0}));
  EXPECT_EQ(lp::video::ConvertedSortOrder("FileName", texts, paths, -1), (std::vector<int>{0, 3, 1, 2}));
  // "96" rates come after the three-digit ones.
  const std::vector<QString> states = {"AVC\n 96kbps", "AVC\n 384kbps"};
  EXPECT_EQ(lp::video::ConvertedSortOrder("State", states, {"", ""}, 1), (std::vector<int>{1, 0}));
}

// The texts are all empty, so only each file's length read from disk decides. Ascending gives the
// missing file (index 2) first, then the 1000 clip, then the 2000 clip; descending gives the exact
// reverse.
TEST(ConvertedFiles, SortOrderOfLengthsReadsEachFile) {
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "save";
  fs::create_directories(folder);
  const fs::path longer = folder / "MAV00001.MP4", shorter = folder / "MAV00002.MP4";
  ASSERT_TRUE(lp::test::makeConvertedClip(longer, 2000));
  ASSERT_TRUE(lp::test::makeConvertedClip(shorter, 1000));
  const std::vector<std::string> paths = {longer.string(), shorter.string(), (folder / "gone.MP4").string()};
  const std::vector<QString> texts(paths.size());
  EXPECT_EQ(lp::video::ConvertedSortOrder("Long", texts, paths, 1), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(lp::video::ConvertedSortOrder("Long", texts, paths, -1), (std::vector<int>{0, 1, 2}));
}

}  // namespace
