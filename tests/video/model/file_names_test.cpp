/*
 * Tests ShortenLongFileName, which renames a file whose name stem runs past 50 bytes to a stem cut
 * at a whole UTF-8 character within 50 bytes. The extension is kept and the caller's path is
 * updated in place. The path and the file stay as they are when the short name already exists or
 * the file is missing. The file also checks which extensions IsVideoExtension accepts.
 */
#include "video/model/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lp::video::ShortenLongFileName;

// Builds the long names of the cases, both from ASCII letters and from multi-byte UTF-8 sequences.
std::string repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct ShortenCase {
  const char* label;
  std::string name;      // file name created in a fresh folder
  std::string expected;  // its name after the call
};

class ShortenLongFileNameTest : public testing::TestWithParam<ShortenCase> {};

// The call rewrites path in place, so the test checks both the new text and that the file really
// exists under it.
TEST_P(ShortenLongFileNameTest, RenamesToTheCutName) {
  lp::test::TempFolder tmp;
  const fs::path file = tmp.path() / GetParam().name;
  lp::test::writeTextFile(file, "clip");
  std::string path = file.string();
  ShortenLongFileName(path);
  const fs::path expected = tmp.path() / GetParam().expected;
  EXPECT_EQ(path, expected.string());
  EXPECT_TRUE(fs::exists(expected));
}

// The limit counts only the stem's bytes: 50 ASCII bytes stay, 70 become 50, and ".mp4" or ".m4v"
// is added back after the cut. The last lambda names each generated test after its label.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortenLongFileNameTest,
    testing::Values(
        ShortenCase{"Short", "episode.mp4", "episode.mp4"},
        ShortenCase{"FiftyBytes", repeat("a", 50) + ".mp4", repeat("a", 50) + ".mp4"},
        ShortenCase{"AsciiCut", repeat("b", 70) + ".mp4", repeat("b", 50) + ".mp4"},
        // 20 three-byte characters: 60 bytes, cut to 16 whole characters (48 bytes).
        ShortenCase{"ThreeByteCut", repeat("\xE6\x98\xA0", 20) + ".mp4",
                    repeat("\xE6\x98\xA0", 16) + ".mp4"},
        // 49 ASCII bytes then two-byte characters: the one across byte 50 is left out.
        ShortenCase{"TwoByteAcrossTheLimit", repeat("c", 49) + repeat("\xC3\xA9", 5) + ".m4v",
                    repeat("c", 49) + ".m4v"},
        ShortenCase{"NoExtension", repeat("d", 60), repeat("d", 50)}),
    [](const testing::TestParamInfo<ShortenCase>& info) { return info.param.label; });

// The short name is taken, so the rename is refused. The path keeps its long form, the new file
// stays, and the older file keeps its size, so it was not overwritten.
TEST(ShortenLongFileName, KeepsBothFilesWhenTheShortNameIsTaken) {
  lp::test::TempFolder tmp;
  const fs::path longFile = tmp.path() / (repeat("e", 60) + ".mp4");
  const fs::path taken = tmp.path() / (repeat("e", 50) + ".mp4");
  lp::test::writeTextFile(longFile, "new episode");
  lp::test::writeTextFile(taken, "older episode");
  std::string path = longFile.string();
  ShortenLongFileName(path);
  EXPECT_EQ(path, longFile.string());
  EXPECT_TRUE(fs::exists(longFile));
  EXPECT_EQ(fs::file_size(taken), std::string("older episode").size());
}

// No file exists at the path, so nothing is renamed and the text is left exactly as it was.
TEST(ShortenLongFileName, MissingFileKeepsItsPath) {
  lp::test::TempFolder tmp;
  std::string path = (tmp.path() / (repeat("f", 60) + ".mp4")).string();
  const std::string before = path;
  ShortenLongFileName(path);
  EXPECT_EQ(path, before);
}

// Every accepted name gives the same nonzero value 0xF000000 and every other gives 0. Only the
// final extension counts, so "a.mp4.part" fails, and so do "mp4" with no dot and the empty path.
TEST(IsVideoExtension, AcceptsTheNineNamesInAnyCase) {
  for (const char* path : {"a.qt", "a.MOV", "/x/a.dvr-ms", "a.Wmv", "a.MP4", "a.m2t", "a.mqv",
                           "a.mpg", "a.m4v"})
    EXPECT_EQ(lp::video::IsVideoExtension(path), 0xF000000u) << path;
  for (const char* path : {"a.avi", "a.mpeg", "a.txt", "mp4", "a.mp4.part", ""})
    EXPECT_EQ(lp::video::IsVideoExtension(path), 0u) << path;
}

}  // namespace
