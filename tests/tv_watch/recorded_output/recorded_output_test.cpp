// A converted recording's way to the main program: device names or parts, TVOutPut.ini lines.
#include "recorded_output/recorded_output.h"

#include "clip_fixture.h"
#include "fileprops/FileInfo.h"
#include "platform/shared_names.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace lp::tvwatch;

namespace {

class RecordedOutputTest : public testing::Test {
 protected:
  // Makes a 5 fps test clip of the given length in the temp folder and returns its path; a failed
  // make is reported but the test goes on with that path.
  std::string clip(int durationMs, const std::string& name) {
    cliptest::ClipSpec spec;  // 160 x 120, few frames: quick to make and to divide
    spec.fps = 5;
    spec.durationMs = durationMs;
    const std::string path = (folder.path() / name).string();
    EXPECT_TRUE(cliptest::makeClip(path, spec));
    return path;
  }
  // Writes both divide settings as DWORDs under the utilities key, so each test sets them before
  // it creates a handover.
  void setDivide(uint32_t enable, uint32_t minutes) {
    auto key = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
    key.writeDword("DIVIDE_ENABLE", enable);
    key.writeDword("DIVIDE_TIME", minutes);
  }
  std::string file(const std::string& name) { return (folder.path() / name).string(); }
  static std::string tvOutput() {
    std::string bytes;
    lp::files::readAll(TvOutputPath(), bytes);
    return bytes;
  }

  // Members start in declaration order, and held opens folder's path, so folder must stay above
  // held.
  lp::test::ScopedRoot root;
  lp::test::TempFolder folder;
  // The folder as a conversion holds it.
  const lp::Fd held{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  lp::feedtray::OutputTools tools = lp::feedtray::OutputTools::real();
};

// Modes 9 and 12 both expect 118'800'000, so every mode above eight shares one limit.
TEST(ConversionLimit, PerModeAndAboveModeEight) {
  const std::pair<int, int64_t> cases[] = {{0, 9'600'000},  {1, 28'800'000}, {2, 36'000'000},
                                           {3, 64'800'000}, {4, 36'000'000}, {5, 64'800'000},
                                           {6, 64'800'000}, {7, 36'000'000}, {8, 64'800'000},
                                           {9, 118'800'000}, {12, 118'800'000}};
  // Streaming mode into the check names the failing case.
  for (auto [mode, limit] : cases) EXPECT_EQ(ConversionLimit(mode), limit) << mode;
}

// With dividing off, each Finish adds one CRLF-ended line and the number in the name counts up:
// MAS00001, then MAS00002.
TEST_F(RecordedOutputTest, TwoRecordingsInARowLeaveTwoLines) {
  setDivide(0, 0);
  RecordedOutputHandover handover;
  EXPECT_TRUE(handover.Finish(held.get(), clip(2000, "one.MP4"), 0, tools));
  EXPECT_TRUE(handover.Finish(held.get(), clip(2000, "two.MP4"), 0, tools));
  EXPECT_EQ(tvOutput(), file("MAS00001.MP4") + "\r\n" + file("MAS00002.MP4") + "\r\n");
}

// With one-minute parts, a 130 s clip splits into 60 + 60 + 10 s, giving three lines in order
// (mode 8 gives M4V names), and the undivided output is removed.
TEST_F(RecordedOutputTest, ADividedRecordingLeavesOneLinePerPartInOrder) {
  setDivide(1, 1);
  RecordedOutputHandover handover;
  const std::string output = clip(130'000, "long.MP4");
  EXPECT_TRUE(handover.Finish(held.get(), output, 8, tools));
  EXPECT_EQ(tvOutput(), file("M4V00001.MP4") + "\r\n" + file("M4V00002.MP4") + "\r\n" +
                            file("M4V00003.MP4") + "\r\n");
  EXPECT_FALSE(fs::exists(output));
}

// 3 s is under the one-minute part length, so mode 4 yields one MAV file.
TEST_F(RecordedOutputTest, AShortRecordingIsRenamedNotDivided) {
  setDivide(1, 1);
  RecordedOutputHandover handover;
  EXPECT_TRUE(handover.Finish(held.get(), clip(3000, "short.MP4"), 4, tools));
  EXPECT_EQ(tvOutput(), file("MAV00001.MP4") + "\r\n");
}

// A folder at the ini path makes Finish return false but keep the line; Flush fails while the
// folder stands and succeeds once it is gone, emptying pending.
TEST_F(RecordedOutputTest, ALineThatCouldNotBeAppendedIsKeptForTheNextTry) {
  setDivide(0, 0);
  // Something that is no file stands where TVOutPut.ini goes: the append fails.
  lp::shared::openFolderOf(TvOutputPath(), true);  // the folders above it, as the install makes them
  fs::create_directories(TvOutputPath());
  RecordedOutputHandover handover;
  EXPECT_FALSE(handover.Finish(held.get(), clip(2000, "one.MP4"), 0, tools));
  EXPECT_EQ(handover.pending(), std::vector<std::string>{file("MAS00001.MP4")});
  EXPECT_FALSE(handover.Flush());
  fs::remove(TvOutputPath());
  EXPECT_TRUE(handover.Flush());
  EXPECT_TRUE(handover.pending().empty());
  EXPECT_EQ(tvOutput(), file("MAS00001.MP4") + "\r\n");
}

// An empty or missing output still counts as success, yet the ini file is never created.
TEST_F(RecordedOutputTest, AnEmptyOrMissingOutputGivesNoLine) {
  setDivide(0, 0);
  lp::test::writeTextFile(file("empty.MP4"), "");
  RecordedOutputHandover handover;
  EXPECT_TRUE(handover.Finish(held.get(), file("empty.MP4"), 0, tools));
  EXPECT_TRUE(handover.Finish(held.get(), file("missing.MP4"), 0, tools));
  EXPECT_FALSE(fs::exists(TvOutputPath()));
}

}  // namespace
