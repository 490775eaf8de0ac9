// The steps after a conversion: device names, division with its margin, real clips.
#include "feed_tray/output.h"

#include "clip_fixture.h"
#include "feed_conversion.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "platform/registry.h"
#include "platform/shared_names.h"
#include "syscall_trace.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace lp::feedtray;

namespace {

// Writes text to path, creating or truncating the file; the temporary stream closes at the end of
// the statement, so the bytes are on disk before the next line runs, and the default empty text
// leaves an empty file.
void touch(const fs::path& path, const std::string& text = {}) { std::ofstream(path) << text; }

// Each test gets its own ScopedRoot, a fresh temporary folder and a descriptor of that folder,
// which stands in for the folder a conversion holds open when its output is finished.
class OutputTest : public testing::Test {
 protected:
  std::string file(const std::string& name) { return (folder.path() / name).string(); }

  // A real clip of the given length at a name of its own in the folder.
  std::string clip(int durationMs, const std::string& name = "converted.MP4") {
    cliptest::ClipSpec spec = cliptest::tinyClipSpec(durationMs);
    spec.sampleRate = 0;
    // Only EXPECT: the path is returned even when making the clip failed, so a broken fixture
    // shows up as this failure plus later ones.
    EXPECT_TRUE(cliptest::makeClip(file(name), spec));
    return file(name);
  }

  // Both values are deleted first, so a nullopt leaves that value absent rather than keeping the
  // previous case's value; the cases below rely on this to test each value missing alone.
  void setDivide(std::optional<uint32_t> enable, std::optional<uint32_t> minutes) {
    auto key = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
    key.deleteValue("DIVIDE_ENABLE");
    key.deleteValue("DIVIDE_TIME");
    if (enable) key.writeDword("DIVIDE_ENABLE", *enable);
    if (minutes) key.writeDword("DIVIDE_TIME", *minutes);
  }

  // Real tools, with free space the test controls.
  OutputTools tools(uint64_t freeBytes = UINT64_MAX / 2) {
    // Starts from the real tools and replaces only the free space query, which always succeeds and
    // reports freeBytes; the default is what the cases below use to mean ample room.
    OutputTools result = OutputTools::real();
    result.freeSpace = [freeBytes](int, uint64_t& out) {
      out = freeBytes;
      return true;
    };
    return result;
  }

  lp::test::ScopedRoot root;
  // Must stay declared before held: members are built in declaration order, and held's initializer
  // opens folder.path().
  lp::test::TempFolder folder;
  // The folder as a conversion holds it.
  const lp::Fd held{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

// Mode 0 gives MAS, modes 1 and 3 give MAQ, modes 4 and 6 give MAV, modes 7 and 8 give M4V, and
// mode 9 has no device name; names always land in the folder of the given file.
TEST_F(OutputTest, DeviceNamesByMode) {
  const std::pair<int, const char*> cases[] = {{0, "MAS00001.MP4"}, {1, "MAQ00001.MP4"},
                                               {3, "MAQ00001.MP4"}, {4, "MAV00001.MP4"},
                                               {6, "MAV00001.MP4"}, {7, "M4V00001.MP4"},
                                               {8, "M4V00001.MP4"}, {9, ""}};
  for (auto [mode, name] : cases) {
    // An empty name in the table means the mode has no device name, so the expected result is an
    // empty string, not a path.
    std::string expected = *name ? file(name) : std::string();
    EXPECT_EQ(DeviceFileName(file("x.MP4"), mode, 1), expected) << mode;
  }
  // Number 999 still fits the five-digit name, while 1000 is refused with an empty result.
  EXPECT_EQ(DeviceFileName(file("x.MP4"), 0, 999), file("MAS00999.MP4"));
  EXPECT_EQ(DeviceFileName(file("x.MP4"), 0, 1000), "");
}

// MAS00001.MP4 belongs to another file, so a.MP4 moves to MAS00002.MP4, and reading the other file
// back shows it was not overwritten.
TEST_F(OutputTest, RenameTakesTheFirstFreeNameOrKeepsItsOwn) {
  touch(file("MAS00001.MP4"), "someone else's");
  touch(file("a.MP4"), "a");
  EXPECT_EQ(RenameToDeviceFileName(file("a.MP4"), 0), file("MAS00002.MP4"));
  std::ifstream other(file("MAS00001.MP4"));
  std::string text;
  std::getline(other, text);
  EXPECT_EQ(text, "someone else's");
  // A file already bearing the first name counts that name as free.
  EXPECT_EQ(RenameToDeviceFileName(file("MAS00001.MP4"), 0), file("MAS00001.MP4"));
}

TEST_F(OutputTest, WithoutAFreeNameTheOutputKeepsItsOwn) {
  std::string output = clip(2000);
  // Mode 9 runs first, on an empty folder, because it has no device name at all; mode 0 runs after
  // every number up to kMaxDeviceFileNumber is taken. In both cases the output stays under its own
  // name.
  for (int mode : {9, 0}) {
    if (mode == 0)
      for (int n = 1; n <= kMaxDeviceFileNumber; ++n) touch(DeviceFileName(output, 0, n));
    auto files = FinishConvertedOutput(held.get(), output, mode, {}, tools());
    ASSERT_EQ(files.size(), 1u) << mode;
    EXPECT_EQ(files[0], output) << mode;
    EXPECT_TRUE(fs::exists(output));
  }
  EXPECT_EQ(MakeDeviceFileName(output, 0), "");
}

// The parts take the lowest free numbers in order, the first the undivided output's own (a
// converter's output bears a device name already).
TEST_F(OutputTest, DividesIntoPartsThatAddUp) {
  // others are files of someone else's that the parts must step around; parts lists the expected
  // names in order.
  struct Case {
    const char* output;
    std::vector<const char*> others;  // files of someone else's in the folder
    std::vector<const char*> parts;
  };
  const Case cases[] = {{"converted.MP4", {}, {"MAS00001.MP4", "MAS00002.MP4", "MAS00003.MP4"}},
                        {"MAS00001.MP4", {}, {"MAS00001.MP4", "MAS00002.MP4", "MAS00003.MP4"}},
                        {"MAS00001.MP4", {"MAS00002.MP4"}, {"MAS00001.MP4", "MAS00003.MP4", "MAS00004.MP4"}}};
  // With one-minute parts, a 130000 ms clip splits into 60 s + 60 s + 10 s, hence three parts in
  // every case.
  setDivide(1, 1);
  const fs::path made = root.path() / "made.MP4";
  // The clip is made once and copied outside the folder, because clearing the folder for each case
  // also removes the clip() file.
  fs::copy_file(clip(130000), made);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " beside " + std::to_string(c.others.size()) + " other file(s)");
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
    for (const char* other : c.others) touch(file(other), "someone else's");
    const std::string output = file(c.output);
    fs::copy_file(made, output);
    auto files = FinishConvertedOutput(held.get(), output, 0, ReadDivideSettings(), tools());
    ASSERT_EQ(files.size(), 3u);
    int64_t total = 0;
    for (int part = 0; part < 3; ++part) {
      EXPECT_EQ(files[part], file(c.parts[part]));
      cliptest::TrackInfo info;
      ASSERT_TRUE(cliptest::readTracks(files[part], info));
      // The parts are titled " (1)", " (2)", " (3)" in order, and their lengths must add up to the
      // whole within a second.
      EXPECT_EQ(info.title, " (" + std::to_string(part + 1) + ")");
      total += info.durationMs;
    }
    EXPECT_NEAR(total, 130000, 1000);
    // The folder must end up holding exactly the parts and the other files: the undivided output
    // is gone unless its name became the first part's.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.insert(entry.path().filename().string());
    std::set<std::string> expected(c.parts.begin(), c.parts.end());
    expected.insert(c.others.begin(), c.others.end());
    EXPECT_EQ(left, expected);
  }
}

TEST_F(OutputTest, RenamedWhenDivisionIsOffShortOrWithoutRoom) {
  struct Case {
    std::optional<uint32_t> enable, minutes;
    int durationMs;
    bool room;
  };
  // In order: enabled with no part length, a length with no enable value, disabled, five-minute
  // parts longer than the 130 s clip, and too little room. Each must end as a single renamed file.
  const Case cases[] = {{1, std::nullopt, 130000, true},
                        {std::nullopt, 1, 130000, true},
                        {0, 1, 130000, true},
                        {1, 5, 130000, true},
                        {1, 1, 130000, false}};
  for (const auto& c : cases) {
    std::string output = clip(c.durationMs, "case.MP4");
    setDivide(c.enable, c.minutes);
    uint64_t size = fs::file_size(output);
    // Too little room is one byte short of the clip's size plus the divide margin plus one part
    // margin for each of the 3 parts that 130 s at one minute would give.
    uint64_t freeBytes = c.room ? UINT64_MAX / 2 : size + kDivideMarginBytes + 3 * kDividePartMarginBytes - 1;
    auto files = FinishConvertedOutput(held.get(), output, 0, ReadDivideSettings(), tools(freeBytes));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], file("MAS00001.MP4"));
    EXPECT_FALSE(fs::exists(output));
    // Removed so that MAS00001.MP4 is free again for the next case.
    fs::remove(files[0]);
  }
}

TEST_F(OutputTest, AFailedPartKeepsTheUndividedOutputListed) {
  std::string output = clip(130000);
  setDivide(1, 1);
  OutputTools failing = tools();
  // Kept so that every call except the second goes through the real divide; the second returns
  // -16.
  auto real = failing.divide;
  int calls = 0;
  failing.divide = [&](int in, const std::string& source, const std::string& target, int64_t& position,
                       int64_t partMs, bool last, const std::string& title) {
    return ++calls == 2 ? -16 : real(in, source, target, position, partMs, last, title);
  };
  auto files = FinishConvertedOutput(held.get(), output, 0, ReadDivideSettings(), failing);
  ASSERT_EQ(files.size(), 2u);
  // After the first part succeeds and the second fails, the list holds that part and the whole
  // output renamed to the next free number. The renamed file's near-130 s length shows it is the
  // undivided one.
  EXPECT_EQ(files[0], file("MAS00001.MP4"));  // the part made
  EXPECT_EQ(files[1], file("MAS00002.MP4"));  // the undivided output, renamed
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(file("MAS00003.MP4")));  // no placeholder of the failed part
  cliptest::TrackInfo info;
  ASSERT_TRUE(cliptest::readTracks(files[1], info));
  EXPECT_NEAR(info.durationMs, 130000, 500);
}

// From the end of an episode's conversion into the shared save folder until its files are
// handed over (divided, with cover art, device names), nothing reaches them by path, not even the
// next episode's conversion starting meanwhile, as in a run of two: a member may exchange a folder
// above the save folder at any moment.
TEST_F(OutputTest, FinishingNamesNoSharedPathBetweenTheConversionsEndAndTheHandOver) {
  const fs::path shared = lp::shared::pathOf("Lumaport/ConvertedVideos");
  ASSERT_TRUE(lp::shared::prepareFolder(shared));
  // The converter's save folder is pointed at the shared folder, so conversions write there.
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
      .writeString("SAVE_FOLDER", shared.string());
  ASSERT_TRUE(fileprops::writeMovieSettingsFile({}));
  // A 65000 ms episode with one-minute parts gives two parts, which the size check at the end
  // expects.
  setDivide(1, 1);
  const std::string source = clip(65000, "episode.mp4");
  lp::test::SyscallTrace trace;
  // The trace starts before the conversion so that the kOutputCommitted point falls inside it;
  // where tracing is refused, the test skips.
  if (!trace.refusal().empty()) GTEST_SKIP() << trace.refusal();
  Movie movie;
  const std::string output = cliptest::convertLikeFeedTray(movie, source);
  ASSERT_FALSE(output.empty());
  const auto files = FinishConvertedOutput(movie.GetOutputFolder().get(), output, 0, ReadDivideSettings(),
                                           OutputTools::real());
  MovieNoticeQueue notices;
  Movie next;
  std::string nextOutput;
  // The next episode's conversion starts before the mark, so its calls are in the checked window
  // too.
  const Err_Movie nextStarted = next.ConverterRSSVideo(source.c_str(), nextOutput, &notices);
  lp::test::SyscallTrace::mark("handed over");
  const auto calls = lp::test::callsNamingBetween(trace.stop(), lp::test::kOutputCommitted,
                                                  lp::test::SyscallTrace::markOf("handed over"),
                                                  lp::test::sharedOutputFolders());
  ASSERT_EQ(nextStarted, ERR_MOVIE_NONE);
  ASSERT_TRUE(calls.has_value()) << "no conversion ended in the trace";
  EXPECT_TRUE(calls->empty()) << testing::PrintToString(*calls);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) EXPECT_EQ(fs::path(file).parent_path(), shared) << file;
}

// Two processes each reserve 50 mode-4 names at once. A name handed out twice would leave fewer
// than 100 files, and MAV00100.MP4 must exist as the highest of the 100.
TEST_F(OutputTest, TwoProcessesReserveDistinctNames) {
  std::vector<int> children;
  for (int child = 0; child < 2; ++child)
    children.push_back(lp::test::forkChild([&] {
      for (int n = 0; n < 50; ++n)
        if (MakeDeviceFileName(file("x.MP4"), 4).empty()) return 1;
      return 0;
    }));
  for (int pid : children) EXPECT_EQ(lp::test::waitChild(pid), 0);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 100);
  EXPECT_TRUE(fs::exists(file("MAV00100.MP4")));
}

}  // namespace
