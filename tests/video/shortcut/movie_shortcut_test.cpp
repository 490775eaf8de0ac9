// The "/g" conversion dialog over a TV source that hands out generated clips, a drive E: at a
// temporary folder and the room the test sets.
#include "video/shortcut/movie_shortcut.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "clip_fixture.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fake_scsi_target.h"
#include "fake_tv.h"
#include "fake_volume_query.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "settings/install_defaults.h"
#include "video/model/shortcut_rules.h"
#include "test_support.h"

namespace lp::test {
namespace {

namespace fs = std::filesystem;

// 8 GiB free of 16 GiB total, so no size check refuses a batch unless a test sets less room.
constexpr uint64_t kRoomyCard = 8ULL << 30;

// Each test gets its own root, a sink that records every box shown and answers from a queue, a
// card installed under a temporary folder, and fakes for SCSI, the TV source and free space. SetUp
// points the globals at the fakes, and TearDown clears them again.
class MovieShortCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LP_TEST_BIN_DIR must be set. The resource bundle is loaded only once and then kept for the
    // tests that follow in the process.
    const char* bin = std::getenv("LP_TEST_BIN_DIR");
    ASSERT_TRUE(bin);
    if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin));
    // card_ is the card root that outputs() searches for written movies.
    card_ = lp::test::installCard(drives_.path());
    // Also called in TearDown, so a drive scan is never carried from one test into the next.
    ResetDriveScanForTests();
    g_ScsiPathThrough = &scsi_;
    Movie::SetTvSource(&tv_);
    // E: reports kRoomyCard free of twice that in total.
    room_.set("E:", kRoomyCard, 2 * kRoomyCard);
    // The machine defaults are written before the user's quality, which tests may change later
    // (startWritingLongRecording sets 0).
    ASSERT_TRUE(lp::settings::writeMachineDefaults());
    setUserValue("MOVIE_QUALITY", 5);
  }
  // Clears the globals that point at this fixture's fakes, so nothing keeps using them once the
  // members are destroyed.
  void TearDown() override {
    Movie::SetTvSource(nullptr);
    g_ScsiPathThrough = nullptr;
    ResetDriveScanForTests();
    lp::drives::DriveTable::setProcessTable(nullptr);
  }

  // Clips are shared by name through a static folder and made only on first use. A later call with
  // the same name gets the first file, whatever durationMs or noise it passes.
  static fs::path clip(const std::string& name, int durationMs, bool noise = false) {
    static TempFolder folder;  // shared by the binary's tests
    const fs::path path = folder.path() / name;
    if (!fs::exists(path)) {
      cliptest::ClipSpec spec;
      spec.durationMs = durationMs;
      spec.noise = noise;
      // Noisy clips are 640 x 480, which makes their conversion slow.
      if (noise) spec.width = 640, spec.height = 480;
      // A failed make is recorded, but the path is still returned.
      EXPECT_TRUE(cliptest::makeClip(path, spec)) << name;
    }
    return path;
  }
  // A clip of its own (not shared with other tests) under this test's name, made from spec.
  fs::path ownClip(const std::string& name, const cliptest::ClipSpec& spec) {
    // sources_ belongs to this test. The clip is made on every call, with no check for an existing
    // file.
    const fs::path path = sources_.path() / name;
    EXPECT_TRUE(cliptest::makeClip(path, spec)) << name;
    return path;
  }
  // Each call opens its own current-user key and closes it again.
  void setUserValue(const char* name, int value) {
    auto key = info_.GetRegCurrentUserHandleVersion();
    info_.SetRegCurrentUser(key, name, value);
    info_.CloseRegKeyHandle(key);
  }
  // Written to MAX_MOVIE_SIZE on the machine key. LongRecordings sets 2 to cut outputs into pieces
  // of 2 s.
  void setMaxMovieSeconds(int seconds) {
    auto key = info_.GetRegLocalMachineHandle();
    info_.SetRegLocalMachine(key, "MAX_MOVIE_SIZE", seconds);
    info_.CloseRegKeyHandle(key);
  }
  // The dialog set up with these tokens; its drive combo filled and E: chosen.
  std::unique_ptr<CPnMovieShortCut> open(const QString& tokens) {
    auto dialog = std::make_unique<CPnMovieShortCut>();
    // List mode is set and the tokens parsed before Create, which fills the drive combo.
    dialog->SetListMode(0);
    dialog->ParseFileArguments(tokens);
    dialog->Create();
    auto* combo = dialog->Item<QComboBox>(CPnMovieShortCut::kDriveCombo);
    // A dialog left with no recordings cancels itself and never fills the combo, so the wait stops
    // on either.
    waitFor([&] { return combo->count() > 0 || dialog->result() == lp::IDCANCEL; });
    return dialog;
  }
  // Pumps Qt events in 20 ms slices for up to 120 s. A timeout returns silently, so the caller's
  // next expectations report the failure.
  static void waitFor(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // A batch of a grainy 20 s recording (seconds of work at profile 0) and a short one, once
  // the first is being written.
  std::unique_ptr<CPnMovieShortCut> startWritingLongRecording() {
    // Quality 0 together with the noisy 20 s clip keeps the writing going long enough to stop or
    // cancel it part way.
    tv_.clips[1] = clip("grain.mp4", 20000, true);
    tv_.clips[2] = clip("one.mp4", 2000);
    setUserValue("MOVIE_QUALITY", 0);
    auto dialog = open("1 2");
    // This Yes answers the 14019 question that OnStart asks.
    sink_.queueAnswer(lp::IDYES);
    dialog->OnStart();
    EXPECT_TRUE(dialog->IsBatchRunning());
    // Returns once output has begun, with the first recording still being written.
    waitFor([&] { return dialog->GetMovie().GetPos() > 0; });
    return dialog;
  }
  // Starts the batch and pumps events until it has ended.
  static void runBatch(CPnMovieShortCut& dialog) {
    dialog.OnStart();
    waitFor([&] { return !dialog.IsBatchRunning(); });
  }
  // The texts of every box shown so far, in order.
  QStringList shown() const {
    QStringList texts;
    for (const MessageRequest& request : sink_.shown()) texts << request.text;
    return texts;
  }
  // Only files with the exact extension ".MP4" count. Sorting by path puts the pieces of a
  // recording in order for the title checks.
  std::vector<fs::path> outputs() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(card_))
      if (entry.is_regular_file() && entry.path().extension() == ".MP4") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string titleOf(const fs::path& path) {
    MovieMetaData record;
    Movie::GetMovieMetaData(path.c_str(), &record);
    return record.title;
  }

  // sink_ is declared before scopedSink_, which refers to it. Members are destroyed in reverse
  // order, so the scoped sink goes first.
  ScopedRoot root_;
  RecordingMessageSink sink_;
  ScopedMessageSink scopedSink_{sink_};
  TempFolder drives_;
  TempFolder sources_;
  fs::path card_;
  FakePathThrough scsi_;
  cliptest::FakeTv tv_;
  FakeVolumeQuery room_;
  fileprops::CFileInfo info_;
};

QString str(int id) { return lp::resString(id); }

struct TokenCase {
  const char* tokens;
  // False clears the TV source before the dialog opens.
  bool withSource;
  int items;        // recordings kept
  int refusedNote;  // 14005 (closed), 14006 or 0
};

// Names each case by its tokens in gtest's output, with " no TV" added when there is no source.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << '"' << c.tokens << '"' << (c.withSource ? "" : " no TV"); }

class TokenTest : public MovieShortCutTest, public ::testing::WithParamInterface<TokenCase> {};

// Only recordings 1 and 2 exist. Tokens 7, 8 and 9 are refused, and a tab separates tokens just as
// a space does.
TEST_P(TokenTest, RefusedCapsulesAreCountedAndNoneLeftClosesTheDialog) {
  const TokenCase c = GetParam();
  tv_.clips[1] = clip("one.mp4", 2000);
  tv_.clips[2] = clip("two.mp4", 2000);
  if (!c.withSource) Movie::SetTvSource(nullptr);
  auto dialog = open(c.tokens);
  EXPECT_EQ(dialog->GetItemList().size(), c.items);
  QStringList expected;
  // 14005 is shown when no recording is kept. 14006 is shown with the refused count when some
  // recordings remain: "1\t9 2" refuses 9 and keeps 1 and 2.
  if (c.refusedNote == 14005) expected << str(14005);
  if (c.refusedNote == 14006) expected << lp::FormatNumbers(str(14006), {1});
  EXPECT_EQ(shown(), expected);
  // The dialog cancels itself exactly in the cases with nothing left.
  EXPECT_EQ(dialog->result() == lp::IDCANCEL, c.refusedNote == 14005);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenTest,
                         ::testing::Values(TokenCase{"", true, 0, 14005}, TokenCase{" 7  8 ", true, 0, 14005},
                                           TokenCase{"1\t9 2", true, 2, 14006}, TokenCase{"1 2", true, 2, 0},
                                           TokenCase{"1", false, 0, 14005}));

// Pieces are at most 2 s long. The 5 s clip gives 2, 2 and 1 s. The 4 s clip gives 2 and 2, with
// no empty third piece. The 4.5 s clip gives 2 and 2.5, so its last half second is joined to the
// piece before rather than made a piece of its own. That is 7 outputs in all.
TEST_F(MovieShortCutTest, LongRecordingsConvertInPiecesWithoutAnEmptyLastOne) {
  setMaxMovieSeconds(2);
  tv_.clips[1] = clip("five.mp4", 5000);
  tv_.clips[2] = clip("four.mp4", 4000);
  tv_.clips[3] = clip("four and a half.mp4", 4500);
  auto dialog = open("1 2 3");
  EXPECT_EQ(dialog->GetOutputTotal(), 7);
  // The estimate covers 13500 ms in total at 384 + 96 kbit/s.
  EXPECT_EQ(dialog->GetSizeText(), lp::video::EstimatedSizeText(13500, 384 + 96));
  ASSERT_EQ(dialog->GetDriveLetter(), 'E');
  runBatch(*dialog);
  // The only box shown is the 14019 question, asked once for the whole batch.
  EXPECT_EQ(shown(), QStringList{str(14019)});
  const std::vector<fs::path> made = outputs();
  ASSERT_EQ(made.size(), 7u);
  std::vector<std::string> titles;
  std::vector<int64_t> lengths;
  for (const fs::path& output : made) {
    titles.push_back(titleOf(output));
    cliptest::TrackInfo tracks;
    ASSERT_TRUE(cliptest::readTracks(output, tracks));
    lengths.push_back(tracks.videoDurationMs);
  }
  const std::string five = tv_.clips[1].filename().string(), four = tv_.clips[2].filename().string(),
                    half = tv_.clips[3].filename().string();
  EXPECT_EQ(titles, (std::vector<std::string>{five + " (1)", five + " (2)", five + " (3)", four + " (1)",
                                              four + " (2)", half + " (1)", half + " (2)"}));
  const std::vector<int64_t> expected{2000, 2000, 1000, 2000, 2000, 2000, 2500};
  // Each piece may differ from its expected length by up to 40 ms.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(lengths[i], expected[i], 40) << i;
  EXPECT_FALSE(dialog->IsConverting());
}

// Answering No at 14019 copies the 160-pixel clip unchanged.
TEST_F(MovieShortCutTest, AnsweringNoCopiesAndCancelAtTheSizeQuestionStartsNothing) {
  tv_.clips[1] = clip("one.mp4", 2000);
  sink_.queueAnswer(lp::IDNO);
  auto dialog = open("1");
  runBatch(*dialog);
  EXPECT_EQ(shown(), QStringList{str(14019)});
  ASSERT_EQ(outputs().size(), 1u);
  cliptest::TrackInfo copied;
  ASSERT_TRUE(cliptest::readTracks(outputs().front(), copied));
  EXPECT_EQ(copied.width, 160);  // copied as it is, not converted to 320 x 240

  fs::remove(outputs().front());
  // 100000 bytes free makes the second start show box 129, and the queued Cancel answers it.
  room_.set("E:", 100000, 1000000);
  sink_.queueAnswer(lp::IDYES);
  sink_.queueAnswer(lp::IDCANCEL);
  dialog->OnStart();
  // 14019 is asked again, then 129. Cancel there leaves the batch stopped with no output.
  EXPECT_EQ(shown(), (QStringList{str(14019), str(14019), str(129)}));
  EXPECT_FALSE(dialog->IsBatchRunning());
  EXPECT_TRUE(outputs().empty());
}

TEST_F(MovieShortCutTest, CancelDeletesTheOutputAndItsCompanionAndEndsOnce) {
  auto dialog = startWritingLongRecording();
  const fs::path output = dialog->GetMovie().GetConvertFile();
  // The companion lies under PALM/PROGRAMS/Flickpad, in a folder named like the output's folder,
  // with the output's stem and ".MAI".
  const fs::path companion = card_ / "PALM" / "PROGRAMS" / "Flickpad" / output.parent_path().filename() /
                             (output.stem().string() + ".MAI");
  fs::create_directories(companion.parent_path());
  writeTextFile(companion, "player");
  // Cancelling from the progress dialog deletes the partial output and its companion, then shows
  // 264 once.
  dialog->GetProgressDlg().OnCancel();
  waitFor([&] { return !dialog->IsBatchRunning(); });
  // The notice the stop queued finds nothing to do.
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(companion));
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(shown(), (QStringList{str(14019), str(264)}));
  EXPECT_FALSE(dialog->IsConverting());
  // With the batch ended, ending the session is allowed without a question.
  EXPECT_TRUE(dialog->OnQueryEndSession());
}

// True when the four bytes "covr" occur anywhere in the file.
bool hasCoverArt(const fs::path& output) {
  std::ifstream in(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find("covr") != std::string::npos;
}

// Stopping the movie directly, as a full card does, keeps the partial output together with its
// title and cover art, and shows 265.
TEST_F(MovieShortCutTest, AStopForAFullCardKeepsThePartialOutputAndEndsTheBatch) {
  auto dialog = startWritingLongRecording();
  sink_.queueAnswer(lp::IDCANCEL);
  // The question shown here is 184. The queued Cancel answers it and the session end is refused.
  EXPECT_FALSE(dialog->OnQueryEndSession());  // asked while the batch runs
  dialog->GetMovie().Stop();
  waitFor([&] { return !dialog->IsBatchRunning(); });
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(shown(), (QStringList{str(14019), str(184), str(265)}));
  ASSERT_EQ(outputs().size(), 1u);
  EXPECT_EQ(titleOf(outputs().front()), tv_.clips[1].filename().string());
  EXPECT_TRUE(hasCoverArt(outputs().front()));
  EXPECT_TRUE(dialog->OnQueryEndSession());  // nothing runs: no question
  // The second query showed no box.
  EXPECT_EQ(shown().size(), 3);
}

TEST_F(MovieShortCutTest, ASmallCardShortensTheOutputEndsTheBatchAndTheNextStartBeginsAgain) {
  tv_.clips[1] = clip("one.mp4", 2000);
  tv_.clips[2] = clip("two.mp4", 2000);
  // 1 s of output at 480 kbit/s after the reserve (5 % of 1,000,000) and the bytes held back.
  room_.set("E:", 50000 + 462144 + 60000, 1000000);
  auto dialog = open("1 2");
  runBatch(*dialog);
  EXPECT_EQ(shown(), (QStringList{str(14019), str(265)}));
  ASSERT_EQ(outputs().size(), 1u);
  cliptest::TrackInfo tracks;
  ASSERT_TRUE(cliptest::readTracks(outputs().front(), tracks));
  EXPECT_NEAR(tracks.videoDurationMs, 1000, 40);

  // With room again, the next start begins with the first recording once more, so its title
  // appears twice (one short output, one full) and the second recording's title once.
  room_.set("E:", kRoomyCard, 2 * kRoomyCard);
  runBatch(*dialog);
  std::vector<std::string> titles;
  for (const fs::path& output : outputs()) titles.push_back(titleOf(output));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), tv_.clips[1].filename().string()), 2);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), tv_.clips[2].filename().string()), 1);
}

// A failure's box names the recording as it is shown (the bytes of a Latin-1 name as U+FFFD)
// and the cause: the library's text of the code for a conversion that failed (its first picture
// lasts 2^32 - 1 ticks, as a muxer that wrote an unset value leaves it), the reason for one
// that could not start (the TV software no longer hands the recording out).
struct FailureCase {
  const char* name;   // the recording's file name, bytes
  const char* shown;  // how its boxes show it, UTF-8
  bool goneAtStart;
  int failing;        // its place in a batch of two
};

// Names each case in gtest's output by its kind of failure, its place and its shown name.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << (c.goneAtStart ? "gone at start, " : "fails converting, ") << "place " << c.failing << ", "
       << c.shown;
}

class FailureTest : public MovieShortCutTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, TheBoxNamesTheRecordingAndTheCause) {
  const FailureCase c = GetParam();
  const fs::path fine = clip("one.mp4", 2000);
  // The failing file is a copy of the fine clip under this test's own folder, with the Latin-1
  // bytes kept in its name.
  const fs::path failing = sources_.path() / c.name;
  fs::copy_file(fine, failing);
  if (!c.goneAtStart) {
    ASSERT_TRUE(cliptest::setMp4FirstSampleDelta(failing, 0xFFFFFFFF));
  }
  // A failing place of 0 puts the broken recording at token 1, and a place of 1 puts it at token
  // 2.
  tv_.clips[c.failing == 0 ? 1 : 2] = failing;
  tv_.clips[c.failing == 0 ? 2 : 1] = fine;
  auto dialog = open("1 2");
  // Removed after the dialog has accepted it, so the failure comes only when the batch starts it.
  if (c.goneAtStart) tv_.clips.erase(1);
  runBatch(*dialog);
  // Boxes show the full source path with the name in its U+FFFD form.
  const QString named = QString::fromStdString(sources_.path().string() + "/" + c.shown);
  const QString cause = QString::fromStdString(Movie::GetErrMsg(MOVIE_DRP_FAILED));
  // A start that fails shows the protected-recording text. A conversion that fails shows 128 with
  // the path and the library's text for MOVIE_DRP_FAILED.
  const QString box = c.goneAtStart ? str(MovieErrorStringId(ERR_MOVIE_PROTECTED)) + "\n\n" + named
                                    : str(128) + "\n\n" + named + "\n" + cause;
  EXPECT_EQ(shown(), (QStringList{str(14019), box}));
  // The batch goes no further than the failure: one output when the fine recording comes first,
  // none otherwise.
  EXPECT_EQ(outputs().size(), size_t(c.failing));
  // A conversion that failed closes the dialog; a start that failed leaves it open.
  waitFor([&] { return dialog->result() == lp::IDCANCEL || c.goneAtStart; });
  EXPECT_EQ(dialog->result() == lp::IDCANCEL, !c.goneAtStart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(FailureCase{"unset first delta.mp4", "unset first delta.mp4", false, 0},
                      FailureCase{"unset first delta.mp4", "unset first delta.mp4", false, 1},
                      FailureCase{"Caf\xE9 unset.mp4", "Caf\xEF\xBF\xBD unset.mp4", false, 0},
                      FailureCase{"Caf\xE9 unset.mp4", "Caf\xEF\xBF\xBD unset.mp4", false, 1},
                      FailureCase{"gone.mp4", "gone.mp4", true, 0},
                      FailureCase{"Caf\xE9 gone.mp4", "Caf\xEF\xBF\xBD gone.mp4", true, 0}));

// A recording whose name is no UTF-8 (Latin-1 bytes) is taken as one named in text: converted
// (answer Yes) or copied (No) to the same kind and place with the same date; its title is text,
// the bytes that are no text shown as U+FFFD.
class Latin1NameTest : public MovieShortCutTest, public ::testing::WithParamInterface<int> {};

TEST_P(Latin1NameTest, ARecordingNamedInLatin1IsTakenAsOneNamedInText) {
  // Holds what one conversion wrote, for comparing the text name with the Latin-1 one.
  struct Made {
    // The folder relative to the card, joined with the first four characters of the output's name.
    fs::path place;  // the output's folder on the card and its name's prefix
    std::string title;
    int width = 0;
    // Year, month, day, hour, minute and second, in that order.
    int date[6] = {};
  };
  cliptest::ClipSpec spec;
  // A fixed creation time lets both dates be compared with each other and checked against 2021.
  spec.creationTime = "2021-03-04T05:06:07Z";
  // Each call makes its own clip, answers the question with the parameter, runs one batch, reads
  // the single output and deletes it, so the next call finds only its own.
  const auto convert = [&](const std::string& name) {
    tv_.clips[1] = ownClip(name, spec);
    sink_.queueAnswer(GetParam());
    auto dialog = open("1");
    runBatch(*dialog);
    Made made;
    const std::vector<fs::path> written = outputs();
    EXPECT_EQ(written.size(), 1u) << name;
    // A wrong count returns an empty Made rather than reading written[0].
    if (written.size() != 1) return made;
    made.place = fs::relative(written[0].parent_path(), card_) / written[0].filename().string().substr(0, 4);
    MovieMetaData record;
    EXPECT_EQ(Movie::GetMovieMetaData(written[0].c_str(), &record), 0);
    made.title = record.title;
    made.date[0] = record.year, made.date[1] = record.month, made.date[2] = record.day;
    made.date[3] = record.hour, made.date[4] = record.minute, made.date[5] = record.second;
    cliptest::TrackInfo tracks;
    EXPECT_TRUE(cliptest::readTracks(written[0], tracks));
    made.width = tracks.width;
    fs::remove(written[0]);
    return made;
  };
  const Made text = convert("Cafe resume.mp4");
  const Made latin1 = convert("Caf\xE9 r\xE9sum\xE9.mp4");
  EXPECT_EQ(text.title, "Cafe resume.mp4");
  EXPECT_EQ(latin1.title, "Caf\xEF\xBF\xBD r\xEF\xBF\xBDsum\xEF\xBF\xBD.mp4");
  EXPECT_EQ(latin1.place, text.place);
  EXPECT_EQ(latin1.width, text.width);
  // Yes converts to 320 wide, and No copies the 160-pixel source.
  EXPECT_EQ(text.width, GetParam() == lp::IDNO ? 160 : 320);
  EXPECT_EQ(std::vector<int>(latin1.date, latin1.date + 6), std::vector<int>(text.date, text.date + 6));
  EXPECT_EQ(text.date[0], 2021);
  // One 14019 question is shown for each of the two batches.
  EXPECT_EQ(shown(), (QStringList{str(14019), str(14019)}));
}

// Names the two cases Converted and Copied after the answer they give.
INSTANTIATE_TEST_SUITE_P(Answers, Latin1NameTest, ::testing::Values(lp::IDYES, lp::IDNO),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == lp::IDNO ? std::string("Copied") : std::string("Converted");
                         });

}  // namespace
}  // namespace lp::test
