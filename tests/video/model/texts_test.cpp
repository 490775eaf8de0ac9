/*
 * Tests the display texts of the video lists and the rules behind them: number formatting, lengths
 * and remaining times, rounded rates, settings and profile boxes, reason texts, profile kinds and
 * bit rates. It also covers the State text and the drop verdicts read from real clips. Suites that
 * compare with product strings load those strings once in SetUpTestSuite. ClipTextsTest also
 * builds its clips once, one of them converted through Movie, and frees its environment in
 * TearDownTestSuite.
 */
#include "video/model/texts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app_windows/app_windows.h"
#include "fileprops/FileInfo.h"
#include "movie_test_support.h"
#include "phone_clip.h"
#include "video/model/profiles.h"
#include "video/model/roads.h"
#include "video_model_support.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::video;

// Only %d conversions, %02d among them, take numbers, in order. "%%" becomes "%", while %s, %n and
// a lone trailing "%" stay as written and use no number. Once the three numbers 7, 5 and 3 are
// used up, a fourth %d is left in place.
TEST(FormatNumbers, FillsOnlyWholeNumberConversions) {
  struct Case {
    const char* format;
    QString expected;
  } cases[] = {
      {"%d:%02d", "7:05"},
      {"%d%%", "7%"},
      {"%s and %n %d", "%s and %n 7"},  // other conversions stay as written
      {"%d %d %d %d", "7 5 3 %d"},      // more conversions than numbers
      {"trailing %", "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumbers(QString::fromLatin1(c.format), {7, 5, 3}), c.expected);
}

class TextsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { lp::test::loadProductStrings(); }
};

// Under an hour the text is m:ss; from 3600 seconds it becomes h:mm:ss. The rest text begins with
// a comma and a line feed.
TEST_F(TextsTest, LengthsSplitAtTheHour) {
  EXPECT_EQ(DurationText(59), "0:59");
  EXPECT_EQ(DurationText(3599), "59:59");
  EXPECT_EQ(DurationText(3600), "1:00:00");
  // The remaining time goes on the line below the length.
  EXPECT_EQ(RestTimeText(61), ",\n1:01 left");
  EXPECT_EQ(RestTimeText(3661), ",\n1:01:01 left");
}

// The result is the quotient rounded half up: 29500/1000 is 29.5 and gives 30, 29499/1000 gives
// 29, and 2997/100 is 29.97 and gives 30.
TEST(RoundedRate, HalfUp) {
  EXPECT_EQ(RoundedRate(29970, 1000), 30);
  EXPECT_EQ(RoundedRate(29499, 1000), 29);
  EXPECT_EQ(RoundedRate(29500, 1000), 30);
  EXPECT_EQ(RoundedRate(2997, 100), 30);
  EXPECT_EQ(RoundedRate(0, 1000), 0);
}

// The text is cut before its last comma, not counting the first character, and the new rest text
// is added after it. "a,b, 0:30 left" keeps "a,b", and the result is "a,b,\n0:10 left". With no
// such comma the whole text is kept.
TEST_F(TextsTest, RestTextReplacesTheFormerOneAfterTheFirstCharacter) {
  struct Case {
    QString longText, expected;
  } cases[] = {
      {"1:00,\n0:30 left", "1:00,\n0:10 left"},
      {"1:00, 0:30 left", "1:00,\n0:10 left"},
      {"a,b, 0:30 left", "a,b,\n0:10 left"},
      {",1:00", ",1:00,\n0:10 left"},  // the only "," is the first character
      {"1:00", "1:00,\n0:10 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithRestText(c.longText, RestTimeText(10)), c.expected);
}

// A value with no text gives an empty line, but the CRLF separators stay, so the settings box
// keeps four lines and the profile box keeps three.
TEST_F(TextsTest, QualityBoxesLeaveUnknownValuesEmpty) {
  EXPECT_EQ(SettingsBoxText(0, 1, 0, 1), "H.264 Main Profile\r\nVery high (1 Mbps)\r\nShow the whole picture (black bars)\r\nMono");
  EXPECT_EQ(SettingsBoxText(3, 5, 2, 3), "\r\n\r\n\r\n");
  EXPECT_EQ(ProfileBoxText(2, 2, 2), "H.264 Main, high quality (768 kbps)\r\nShow the whole picture (black bars)\r\nNo sound");
  EXPECT_EQ(ProfileBoxText(9, 0, 0), "\r\n\r\nStereo");
  EXPECT_EQ(ProfileBoxText(-1, 1, 3), "\r\nFill the screen (edges cut off)\r\nMono");
}

// Each code maps to one product string id. Codes 0 and 1 share string 1034, and each text must be
// non-empty, so a missing string would also fail.
TEST_F(TextsTest, EachLibraryReasonCodeHasItsText) {
  const std::pair<int, int> codes[] = {{4, 1021}, {5, 1022}, {10, 1027}, {12, 1029},
                                       {14, 1031}, {15, 1036}, {100, 1033}, {1, 1034}, {0, 1034}};
  for (auto [code, id] : codes) {
    QString text;
    GetUnsupportReasonText(code, text);
    EXPECT_EQ(text, lp::resString(id)) << code;
    EXPECT_FALSE(text.isEmpty());
  }
}

// Quality 6 counts as kind 4 but not kind 3, and quality 3 counts as neither kind 0 nor kind 1.
// Quality 6 is nominally 384 kbps at 15 fps, quality 9 is 768 kbps, and -1 falls back to 30 fps.
// Rate classes run 768→0, 384→1, 192→2, 96→3, and the unknown rate 0 lands in class 1.
TEST(Profiles, KindsAndNominalRates) {
  EXPECT_TRUE(IsProfileKind(6, 4));
  EXPECT_FALSE(IsProfileKind(6, 3));
  EXPECT_TRUE(IsProfileKind(0, 3));
  EXPECT_TRUE(IsProfileKind(8, 2));
  for (int kind : {0, 1}) EXPECT_FALSE(IsProfileKind(3, kind));
  EXPECT_FALSE(IsProfileKind(9, 3));
  EXPECT_EQ(NominalVideoKbps(6), 384);
  EXPECT_EQ(NominalFrameRate(6), 15);
  EXPECT_EQ(NominalVideoKbps(9), 768);
  EXPECT_EQ(NominalFrameRate(-1), 30);
  const std::pair<int, int> classes[] = {{768, 0}, {192, 2}, {96, 3}, {384, 1}, {0, 1}};
  for (auto [rate, cls] : classes) EXPECT_EQ(GetBitRateClass(rate), cls);
}

// Only quality 6, chosen under the current user, reads the two machine-wide values set here: 300 +
// 64 = 364. Qualities 5 and 9 give 0.
TEST(Profiles, BitRateIsTheMachineWideSumOfTheChosenProfile) {
  lp::test::ScopedRoot root;
  fileprops::CFileInfo info;
  auto machine = info.GetRegLocalMachineHandle();
  info.SetRegLocalMachine(machine, "AVC_BASE_LW_VIDEO", 300);
  info.SetRegLocalMachine(machine, "AVC_BASE_LW_AUDIO", 64);
  info.CloseRegKeyHandle(machine);
  auto user = info.GetRegCurrentUserHandleVersion();
  const std::pair<int, int32_t> cases[] = {{6, 364}, {5, 0}, {9, 0}};
  for (auto [quality, sum] : cases) {
    info.SetRegCurrentUser(user, "MOVIE_QUALITY", quality);
    EXPECT_EQ(GetProfileBitRate(info), sum) << quality;
  }
  info.CloseRegKeyHandle(user);
}

// Clips made once for the suite: each MP4 kind, a clip in another container, a text named
// ".mp4", an upright phone clip and names users give.
class ClipTextsTest : public testing::Test {
 protected:
  // The clips are built once because converting is slow; the paths stay in the static map for
  // every test of the suite. The phone clip's name holds non-ASCII characters.
  static void SetUpTestSuite() {
    lp::test::loadProductStrings();
    env_ = new cliptest::MovieEnv();
    cliptest::ClipSpec mpeg4;
    mpeg4.videoCodec = "mpeg4";
    clips_["mpeg4"] = env_->clip("mpeg4.mp4", mpeg4);
    clips_["baseline"] = env_->clip("baseline.mp4", {});
    clips_["phone"] = env_->clips / "\xE6\x98\xA0\xE5\x83\x8F phone clip.mp4";
    lp::test::makePhoneClip(clips_["phone"]);
    cliptest::ClipSpec avi;
    avi.videoCodec = "mpeg4";
    avi.container = "avi";
    clips_["avi"] = env_->clip("other container.avi", avi);
    clips_["text"] = env_->clips / "notes.mp4";
    lp::test::writeTextFile(clips_["text"], "not a video at all");
    // The converter's own output is AVC Main.
    Movie movie;
    cliptest::RecordingOwner owner;
    // The block and owner built here set up the one conversion that turns the baseline clip into
    // the "main" clip.
    _tagMP4CONV_PARAM block = cliptest::pcBlock(*env_, 2, &owner);
    clips_["main"] = cliptest::convert(movie, clips_["baseline"], block, owner);
  }
  // Only the environment is freed here; clips_ keeps its paths until the program ends.
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  static inline cliptest::MovieEnv* env_ = nullptr;
  static inline std::map<std::string, fs::path> clips_;
};

// With a test that never asks for conversion, the State text is the kind, a line feed, a space and
// "kbps/fps"; with one that always asks, it is string 203. With false as the second argument, the
// test is never consulted.
TEST_F(ClipTextsTest, StateShowsTheKindWithItsRatesOrTheNeedsConversionText) {
  const QString needs = lp::resString(203);
  const auto never = [](const std::string&, int, int, int) { return false; };
  const auto always = [](const std::string&, int, int, int) { return true; };
  const struct {
    const char* clip;
    const char* pattern;
  } cases[] = {
      {"mpeg4", "^MPEG-4\n \\d+kbps/25fps$"},
      {"baseline", "^H.264 Baseline\n \\d+kbps/25fps$"},
      {"main", "^H.264 Main Profile\n \\d+kbps/\\d+fps$"},
  };
  for (const auto& c : cases) {
    const std::string path = clips_[c.clip].string();
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(StateText(path, true, never)).hasMatch())
        << c.clip << ": " << StateText(path, true, never).toStdString();
    EXPECT_EQ(StateText(path, true, always), needs) << c.clip;
    // The target list's "Format" never asks the test.
    EXPECT_NE(StateText(path, false, always), needs) << c.clip;
  }
  // The other container, the text file and the sideways phone clip show string 203 even when the
  // test never asks for a conversion.
  EXPECT_EQ(StateText(clips_["avi"].string(), true, never), needs);
  EXPECT_EQ(StateText(clips_["text"].string(), true, never), needs);
  // A phone clip stored sideways plays upright only after a conversion turns it.
  EXPECT_EQ(StateText(clips_["phone"].string(), true, never), needs);
}

// The checks below are all EXPECT, which does not stop the test, so the permissions at the end are
// always restored.
TEST_F(ClipTextsTest, DroppedFilesAreJudgedLikeTheLibraryAndTheirLength) {
  const fs::path dv = env_->clips / "camera.DV";
  fs::copy_file(clips_["baseline"], dv, fs::copy_options::overwrite_existing);
  const fs::path locked = env_->clips / "locked.mp4";
  fs::copy_file(clips_["baseline"], locked, fs::copy_options::overwrite_existing);
  fs::permissions(locked, fs::perms::none);
  const fs::path empty = env_->clips / "empty.mp4";
  lp::test::writeTextFile(empty, "");
  // ReadClip fills the clip facts with all three flags at 0, and both judges work only from the
  // facts they are given.
  const auto facts = [](const fs::path& path) {
    ClipFacts read;
    Movie::ReadClip(path.string().c_str(), &read, 0, 0, 0);
    return read;
  };
  const auto JudgeDroppedFile = [&](const std::string& path) { return lp::video::JudgeDroppedFile(path, facts(path)); };
  const auto JudgeDownloadedFile = [&](const std::string& path) { return lp::video::JudgeDownloadedFile(facts(path)); };
  for (const char* name : {"mpeg4", "baseline", "phone", "main", "avi"}) {
    EXPECT_TRUE(JudgeDroppedFile(clips_[name].string()).accepted) << name;
  }
  // The DV copy has the same content as the baseline clip but is refused by its extension, with
  // reason 0, while the downloaded-file judge accepts it.
  EXPECT_FALSE(JudgeDroppedFile(dv.string()).accepted);
  EXPECT_EQ(JudgeDroppedFile(dv.string()).reason, 0);
  EXPECT_TRUE(JudgeDownloadedFile(dv.string()).accepted);  // ".dv" is refused on the drop road only
  const FileVerdict text = JudgeDroppedFile(clips_["text"].string());
  EXPECT_FALSE(text.accepted);
  EXPECT_NE(text.reason, 0);
  // A missing file gives reason 4 and an empty file reason 10, both refused before any clip is
  // read.
  EXPECT_EQ(JudgeDroppedFile((env_->clips / "gone.mp4").string()).reason, 4);
  EXPECT_EQ(JudgeDroppedFile(empty.string()).reason, 10);
  // The root user can read the file despite its permissions, so this check runs only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(JudgeDroppedFile(locked.string()).accepted);
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// The creation time must not be later than the write time, and TimeText must show seconds. Time 0
// gives empty text, and a missing file makes ReadFileTimes fail.
TEST_F(ClipTextsTest, TimeTextsOfARealFile) {
  QDateTime created, written;
  ASSERT_TRUE(ReadFileTimes(clips_["phone"].string(), created, written));
  EXPECT_LE(created, written);
  const QString text = TimeText(written);
  EXPECT_TRUE(text.contains(written.toString(QStringLiteral("ss")))) << text.toStdString();
  EXPECT_EQ(TimeText(QDateTime::fromSecsSinceEpoch(0)), "");
  EXPECT_FALSE(ReadFileTimes((env_->clips / "gone.mp4").string(), created, written));
}

}  // namespace
