// The video page's conversion batches end to end: real clips, real conversions, the real
// stage; fakes for the dialogs, the room of a volume and the feed window.
#include "page_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <fstream>

#include "app_windows/progress_dlg.h"
#include "brindle/dialog.h"
#include "clipkit/Movie.h"
#include "clipkit/testing.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fake_scsi_target.h"
#include "fake_volume_query.h"
#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shared_names.h"
#include "recording_feed_window.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "syscall_trace.h"
#include "video/model/batch_rules.h"
#include "video/model/texts.h"
#include "video/page/batch_steps.h"

namespace lp::test {
namespace {

constexpr uint64_t kGiB = 1ull << 30;

using lp::test::RecordingFeedWindow;

// A finished output carries a 160 x 120 thumbnail as cover art.
void expectCoverArt(const fs::path& output) {
  cliptest::TrackInfo info;
  ASSERT_TRUE(cliptest::readTracks(output, info)) << output;
  EXPECT_EQ(info.coverWidth, 160) << output;
  EXPECT_EQ(info.coverHeight, 120) << output;
}

std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension = {}) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

class BatchTest : public VideoPageTest {
 protected:
  void SetUp() override {
    VideoPageTest::SetUp();
    fs::create_directories(save_);
    SetSaveFolder(save_.c_str());
    setUserValue("MOVIE_QUALITY", 3);
    volumes_.set(save_.string(), 50 * kGiB, 100 * kGiB);
    BrindleDialog::SetModalRunner([this](BrindleDialog& dialog) {
      dialog.EnsureInitialized();
      dialogs_ << dialog.metaObject()->className();
      return lp::IDOK;
    });
    lp::videoDialogs().makeFeedManagerWindow = [this] {
      auto window = std::make_unique<RecordingFeedWindow>();
      feed_ = window.get();
      return window;
    };
    page_->ShowFeedManager(false);
  }
  void TearDown() override {
    BrindleDialog::SetModalRunner(nullptr);
    clipkit::testing::setLimits({});
    VideoPageTest::TearDown();
  }

  void setUserValue(const char* name, int value) {
    fileprops::CFileInfo* info = page_->GetFileInfo();
    auto key = info->GetRegCurrentUserHandleVersion();
    info->SetRegCurrentUser(key, name, value);
    info->CloseRegKeyHandle(key);
  }
  // Adds the clips to the source list, all selected.
  void addSources(const std::vector<fs::path>& clips) {
    QStringList files;
    for (const fs::path& c : clips) files << lp::localpath::fromBytes(c.string());
    dropFiles(files);
    page_->SelectAllSources(true);
  }
  // Runs the event loop until the batch has let go (a guard, not a timing).
  void waitForBatchEnd() {
    QElapsedTimer waited;
    waited.start();
    while (page_->IsConverting() && waited.elapsed() < 300000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(page_->IsConverting());
  }
  // A box of the string, alone or with the file and cause a failure names under it.
  static bool isMessageOf(const QString& text, int stringId) {
    return text == lp::resString(stringId) || text.startsWith(lp::resString(stringId) + "\n\n");
  }
  int messagesOf(int stringId) const {
    int count = 0;
    for (const auto& m : sink_.shown()) count += isMessageOf(m.text, stringId);
    return count;
  }
  std::vector<int> messageIds(std::initializer_list<int> candidates) const {
    std::vector<int> ids;
    for (const auto& m : sink_.shown())
      for (int id : candidates)
        if (isMessageOf(m.text, id)) ids.push_back(id);
    return ids;
  }

  fs::path save_ = root_.path() / "save";
  FakeVolumeQuery volumes_;
  QStringList dialogs_;
  RecordingFeedWindow* feed_ = nullptr;
};

TEST_F(BatchTest, PcBatchConvertsEachSelectedVideoIntoTheSaveFolder) {
  const fs::path a = clip("pc_a.mp4", {.durationMs = 1500});
  const fs::path b = clip("pc_b.mp4", {.durationMs = 2500});
  addSources({a, b});
  page_->StartSaveToFolder();
  EXPECT_TRUE(page_->IsConverting());
  EXPECT_TRUE(lp::settings::AutoTransferHold::held());
  waitForBatchEnd();

  const std::vector<fs::path> outputs = filesIn(save_, ".MP4");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_TRUE(filesIn(save_, ".tmp").empty());
  EXPECT_EQ(dialogs_, QStringList{QStringLiteral("CPnMovieDlg")});
  EXPECT_EQ(messagesOf(254), 1);
  // The sources left the list and their properties; the outputs took their place.
  QStringList expected;
  for (const fs::path& o : outputs) expected << QString::fromStdString(o.string());
  QStringList listed = sourceNames();
  listed.sort();
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(page_->GetFileInfo()->GetFileTime(a.string()), 0);
  ASSERT_NE(feed_, nullptr);
  EXPECT_EQ(feed_->converted, (QStringList{QString::fromStdString(a.string()), expected[0],
                                           QString::fromStdString(b.string()), expected[1]}));
  for (const fs::path& o : outputs) {
    EXPECT_TRUE(Movie::IsCTNV(o.c_str())) << o;
    expectCoverArt(o);
  }
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
  EXPECT_FALSE(page_->GetProgressDlg().IsWindow());
}

// A minute of Matroska and of WebM as the ffmpeg command line makes them (each encoder's default
// key frames, 10 s apart) is saved whole: the span the page asks for is the listed length, once
// 10.2 s and 4.1 s of them.
TEST_F(BatchTest, SavingEncodersDefaultMatroskaAndWebmKeepsTheirWholeLength) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  if (!fs::exists(ffmpeg)) GTEST_SKIP() << "no ffmpeg command line";
  const std::vector<std::vector<std::string>> codecs = {
      {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
      {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}};
  const std::vector<fs::path> sources = {root_.path() / "a.mkv", root_.path() / "b.webm"};
  for (size_t i = 0; i < sources.size(); ++i) {
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=60",
                                     "-f", "lavfi", "-i", "sine=duration=60"};
    args.insert(args.end(), codecs[i].begin(), codecs[i].end());
    args.push_back(sources[i].string());
    ASSERT_EQ(finishProgram(startProgram(ffmpeg, args, false), 300000), 0);
  }
  addSources(sources);
  page_->StartSaveToFolder();
  waitForBatchEnd();
  const std::vector<fs::path> outputs = filesIn(save_, ".MP4");
  ASSERT_EQ(outputs.size(), 2u);
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_NEAR(cliptest::probedMs(outputs[i]), cliptest::probedMs(sources[i]), 2 * 1000.0 / 25) << outputs[i];
}

// A content item's cover art is the picture the batch took of it while converting: the tick
// has it written as the item's thumbnail, ahead of the output's cover art that reads it.
TEST_F(BatchTest, AContentItemsCoverArtIsAPictureTakenWhileConverting) {
  const fs::path item = clip("content.mp4", {.durationMs = 10000});  // converted over several ticks
  addSources({item});
  page_->GetFileInfo()->SetFileContentsType(item.string(), 5);
  page_->StartSaveToFolder();
  waitForBatchEnd();

  const std::vector<fs::path> outputs = filesIn(save_, ".MP4");
  ASSERT_EQ(outputs.size(), 1u);
  expectCoverArt(outputs[0]);
}

// A converted source takes only its own thumbnail along; DeleteSavedCopy deletes only our own
// output lying directly in the save folder, with its companions.
TEST_F(BatchTest, OnlyOurOwnFilesAreDeleted) {
  const fs::path a = clip("own_a.mp4", {.durationMs = 1000});
  const fs::path b = clip("own_b.mp4", {.durationMs = 1000});
  addSources({a, b});
  const fs::path ownThumbnail = fs::path(Movie::GetThumbFolder()) / "own_a.bmp";
  const fs::path cameraThumbnail = fs::path(b).replace_extension(".THM");
  for (const fs::path& t : {ownThumbnail, cameraThumbnail}) std::ofstream(t) << "thumbnail";
  page_->GetFileInfo()->SetFileThumnailPath(a.string(), ownThumbnail.string());
  page_->GetFileInfo()->SetFileThumnailPath(b.string(), cameraThumbnail.string());
  page_->StartSaveToFolder();
  waitForBatchEnd();
  EXPECT_FALSE(fs::exists(ownThumbnail));
  EXPECT_TRUE(fs::exists(cameraThumbnail));
  const std::vector<fs::path> outputs = filesIn(save_, ".MP4");
  ASSERT_EQ(outputs.size(), 2u);

  const fs::path other = root_.path() / "other", linked = root_.path() / "linked";
  fs::create_directories(other);
  fs::create_directory_symlink(save_, linked);
  const struct {
    const char* what;
    fs::path made;     // a copy of our output or of a camera's clip, with its companions
    fs::path handed;   // the path DeleteSavedCopy is given
    bool deleted;
  } cases[] = {
      {"ours in the save folder", save_ / "OURS1.MP4", save_ / "OURS1.MP4", true},
      {"ours through a link to the save folder", save_ / "OURS2.MP4", linked / "OURS2.MP4", true},
      {"ours in another folder", other / "OURS3.MP4", other / "OURS3.MP4", false},
      {"a camera's clip in the save folder", save_ / "CAMERA.MP4", save_ / "CAMERA.MP4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(std::string(c.what).find("camera") != std::string::npos ? a : outputs[0], c.made);
    std::vector<fs::path> files = {c.made};
    for (const char* extension : {".MAI", ".tmp", ".THM"}) {
      files.push_back(fs::path(c.made).replace_extension(extension));
      std::ofstream(files.back()) << "companion";
    }
    page_->DeleteSavedCopy(QString::fromStdString(c.handed.string()));
    for (const fs::path& f : files) EXPECT_EQ(fs::exists(f), !c.deleted) << f;
  }
  for (const fs::path& o : outputs) EXPECT_TRUE(fs::exists(o));
}

// Runs the event loop until done() holds (a guard, not a timing).
template <typename Done>
void waitUntil(Done done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 300000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The machine stays awake while the batch runs; a coming suspend cancels it and waits until
// the output being written is stopped and closed.
TEST_F(BatchTest, ASuspendCancelsTheBatchAfterTheWriterStopped) {
  FakeSleepInhibitor inhibitor;
  lp::SleepInhibitor::setProcess(&inhibitor);
  const std::shared_ptr<void> uninstall(nullptr, [](void*) { lp::SleepInhibitor::setProcess(nullptr); });
  using Lock = lp::SleepInhibitor::Lock;
  const fs::path grainy = clip("sleep_grainy.mp4", {.width = 640, .height = 480, .durationMs = 6000, .noise = true});
  addSources({grainy});
  page_->StartSaveToFolder();
  ASSERT_TRUE(page_->IsConverting());
  EXPECT_TRUE(inhibitor.held(Lock::IdleBlock));
  EXPECT_TRUE(inhibitor.held(Lock::SleepDelay));
  waitUntil([&] { return page_->GetMovie().GetPos() > 0; });
  bool delayHeldAtEnd = false;
  auto connection = QObject::connect(page_, &CPnItemMovieFileViewerPanel::batchEnded,
                                     [&] { delayHeldAtEnd = inhibitor.held(Lock::SleepDelay); });
  inhibitor.PrepareForSleep(true);
  waitForBatchEnd();
  QObject::disconnect(connection);
  EXPECT_TRUE(delayHeldAtEnd);
  waitUntil([&] { return !inhibitor.held(Lock::SleepDelay); });
  EXPECT_FALSE(inhibitor.held(Lock::SleepDelay));
  EXPECT_FALSE(inhibitor.held(Lock::IdleBlock));
  EXPECT_EQ(messagesOf(264), 1);
  EXPECT_TRUE(filesIn(save_).empty());
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(grainy.string())});
}

// The room check before a file: refusals show their message, start nothing and leave the
// file's resume point as it was.
// A source that ends long before the length it lists (an AVI whose header counts four times the
// frames it holds) converts what it holds and the batch ends as it would; a notice names that
// file, and only it.
TEST_F(BatchTest, ASourceEndingEarlyIsNamed) {
  const fs::path whole = clip("whole.mp4", {.durationMs = 2000});
  const fs::path damaged = root_.path() / "damaged.avi";  // a copy: the clip is shared
  fs::copy_file(clip("whole.avi", {.durationMs = 3000, .videoCodec = "mpeg4", .container = "avi", .audioCodec = "pcm_s16le"}),
                damaged);
  ASSERT_TRUE(cliptest::stretchAviLength(damaged, 4));
  addSources({whole, damaged});
  ASSERT_GE(page_->GetFileInfo()->GetFileTime(damaged.string()), 11000);
  page_->StartSaveToFolder();
  waitForBatchEnd();

  EXPECT_EQ(filesIn(save_, ".MP4").size(), 2u);
  EXPECT_EQ(messagesOf(254), 1);  // the batch's own end, as for whole files
  int named = 0;
  for (const auto& m : sink_.shown())
    named += m.text == lp::FormatText(lp::resString(15600), QString::fromStdString(damaged.string()));
  EXPECT_EQ(named, 1);
  for (const fs::path& source : {whole, damaged}) {
    EXPECT_FALSE(sourceNames().contains(QString::fromStdString(source.string()))) << source;
    EXPECT_EQ(page_->GetFileInfo()->GetFileExistRest(source.string()), 0) << source;
  }
}

TEST_F(BatchTest, PreCheckRefusalsLeaveTheResumePointAlone) {
  const fs::path source = clip("precheck.mp4", {.durationMs = 2000});
  constexpr uint64_t kMiB = 1ull << 20;
  const struct {
    const char* name;
    int error;  // the volume query fails with it when not 0
    uint64_t freeBytes, totalBytes;
    int message;
  } cases[] = {
      {"missing save folder", ENOENT, 0, 0, 118},
      {"unreadable save folder", EIO, 0, 0, 128},
      {"large volume keeps 100 MiB", 0, 100 * kMiB - 1, 10 * kGiB, 119},
      {"small volume keeps 5 %", 0, kGiB / 20 - 1, kGiB, 119},
      {"nothing fits after what is held back", 0, 300000, 4 * kMiB, 119},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_->GetSourceList()->DeleteElementAll();
    page_->GetFileInfo()->Delete(source.string());
    addSources({source});
    if (c.error) volumes_.fail(save_.string(), c.error);
    else volumes_.set(save_.string(), c.freeBytes, c.totalBytes);
    const size_t before = sink_.shown().size();
    page_->StartSaveToFolder();
    EXPECT_FALSE(page_->IsConverting());
    ASSERT_GT(sink_.shown().size(), before);
    EXPECT_EQ(sink_.shown().back().text, lp::resString(c.message));
    EXPECT_EQ(page_->GetFileInfo()->GetFileExistRest(source.string()), 0);
    EXPECT_EQ(page_->GetFileInfo()->GetFileRestTime(source.string()), page_->GetFileInfo()->GetFileTime(source.string()));
    EXPECT_FALSE(lp::settings::AutoTransferHold::held());
    EXPECT_TRUE(filesIn(save_).empty());
  }
}

// The boxes a PC batch showed from `before` on.
QStringList shownSince(const RecordingMessageSink& sink, size_t before) {
  const std::vector<MessageRequest> shown = sink.shown();
  QStringList texts;
  for (size_t i = before; i < shown.size(); ++i) texts << shown[i].text;
  return texts;
}

// One of five clips cannot be converted (its first picture lasts 2^32 - 1 ticks, as a muxer that
// wrote an unset value leaves it): the batch stops there, its box names that file and the
// library's cause, and the end counts what was converted, never claiming the rest.
TEST_F(BatchTest, AFailedClipIsNamedAndTheEndSaysHowManyWereConverted) {
  std::vector<fs::path> made;
  for (int i = 0; i < 5; ++i) made.push_back(clip("five_" + std::to_string(i) + ".mp4", {.durationMs = 1000}));
  const fs::path bad = root_.path() / "unset first delta.mp4";  // a copy: the clips are shared
  fs::copy_file(made[0], bad);
  ASSERT_TRUE(cliptest::setMp4FirstSampleDelta(bad, 0xFFFFFFFF));
  const struct {
    int failing;          // its place in the batch
    QString end;          // the end's box; empty: none (nothing converted)
  } cases[] = {
      {0, {}},
      {2, lp::FormatNumbers(lp::resString(15797), {2, 5})},
      {4, lp::FormatNumbers(lp::resString(15797), {4, 5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    fs::remove_all(save_);
    fs::create_directories(save_);
    page_->GetSourceList()->DeleteElementAll();
    std::vector<fs::path> batch = made;
    batch.insert(batch.begin() + c.failing, bad);
    batch.pop_back();
    for (const fs::path& source : batch) page_->GetFileInfo()->Delete(source.string());
    addSources(batch);
    const size_t before = sink_.shown().size();
    page_->StartSaveToFolder();
    waitForBatchEnd();

    QStringList expected = {lp::resString(128) + "\n\n" + QString::fromStdString(bad.string()) + "\n" +
                            QString::fromStdString(Movie::GetErrMsg(MOVIE_DRP_FAILED))};
    if (!c.end.isEmpty()) expected << c.end;
    EXPECT_EQ(shownSince(sink_, before), expected);
    EXPECT_EQ(filesIn(save_, ".MP4").size(), size_t(c.failing));
    // The failing clip and those after it stay listed, the converted ones are replaced by their outputs.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(sourceNames().contains(QString::fromStdString(batch[size_t(i)].string())), i >= c.failing) << i;
  }
}

// A shared save folder that is not as the install made it (writable by every account) is
// refused by the shared-folder check: the box names the file, the folder and the repair under
// its text, and the end of a batch that converted a clip before counts it.
TEST_F(BatchTest, ARefusedSharedSaveFolderIsNamedInTheBox) {
  const fs::path first = clip("refused_first.mp4", {.durationMs = 1000});
  const fs::path second = clip("refused_second.mp4", {.durationMs = 1000});
  const fs::path shared = lp::paths::commonVideos() / "Lumaport" / "ConvertedVideos";
  SetSaveFolder(shared.c_str());
  volumes_.set(shared.string(), 50 * kGiB, 100 * kGiB);
  for (const bool refusedFromTheStart : {true, false}) {
    SCOPED_TRACE(refusedFromTheStart);
    fs::remove_all(shared);
    ASSERT_TRUE(lp::shared::prepareFolder(shared));
    page_->GetSourceList()->DeleteElementAll();
    for (const fs::path& source : {first, second}) page_->GetFileInfo()->Delete(source.string());
    addSources({first, second});
    if (refusedFromTheStart) fs::permissions(shared, fs::perms::all);
    const size_t before = sink_.shown().size();
    page_->StartSaveToFolder();
    // Changed while the first clip converts: the second is refused.
    if (!refusedFromTheStart) fs::permissions(shared, fs::perms::all);
    waitForBatchEnd();
    const QStringList shown = shownSince(sink_, before);
    ASSERT_EQ(shown.size(), refusedFromTheStart ? 1 : 2);
    const QString text = shown[0];
    const fs::path named = refusedFromTheStart ? first : second;
    EXPECT_TRUE(text.startsWith(lp::resString(128) + "\n\n" + QString::fromStdString(named.string()) + "\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString("the shared folder " + shared.string()))) << text.toStdString();
    if (refusedFromTheStart) {
      EXPECT_TRUE(fs::is_empty(shared));
    } else {
      EXPECT_EQ(shown[1], lp::FormatNumbers(lp::resString(15797), {1, 2}));
      EXPECT_EQ(filesIn(shared, ".MP4").size(), 1u);
    }
  }
}

// From the end of a conversion into the shared save folder until the outputs are listed (the
// batch's end, once its progress window closed), the page reaches each output only through the
// folder its conversion wrote in: a member may
// exchange a folder above the save folder at any moment, and a path would then lead into the
// member's folder (where a victim's file of that name would get the cover art).
TEST_F(BatchTest, SavingToThisPcNamesNoSharedPathBetweenTheConversionsEndAndTheList) {
  // One source: the next conversion's start would look at its folder before the gate does.
  const fs::path source = clip("traced.mp4", {.durationMs = 1500});
  const fs::path shared = lp::paths::commonVideos() / "Lumaport" / "ConvertedVideos";
  ASSERT_TRUE(lp::shared::prepareFolder(shared));
  SetSaveFolder(shared.c_str());
  volumes_.set(shared.string(), 50 * kGiB, 100 * kGiB);
  addSources({source});
  SyscallTrace trace;
  if (!trace.refusal().empty()) GTEST_SKIP() << trace.refusal();
  lp::video::SetBatchStepProbe([](const char* step, int64_t) { SyscallTrace::mark(step); });
  page_->StartSaveToFolder();
  waitForBatchEnd();
  lp::video::SetBatchStepProbe(nullptr);
  const auto calls = callsNamingBetween(trace.stop(), kOutputCommitted, SyscallTrace::markOf("progress window closed"),
                                        sharedOutputFolders());
  ASSERT_TRUE(calls.has_value()) << "no conversion ended in the trace";
  EXPECT_TRUE(calls->empty()) << ::testing::PrintToString(*calls);
  const std::vector<fs::path> outputs = filesIn(shared, ".MP4");
  ASSERT_EQ(outputs.size(), 1u);
  expectCoverArt(outputs[0]);
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(outputs[0].string())});
}

// A member who exchanges a just-made output for a link to the user's private video before the
// page lists it gets nothing of the private video (5 s long) read into the list.
TEST_F(BatchTest, AnOutputExchangedForALinkBeforeItIsListedIsNeverReadThroughTheLink) {
  const fs::path source = clip("exchanged.mp4", {.durationMs = 1500});
  const fs::path secret = root_.path() / "private" / "secret.mp4";
  fs::create_directories(secret.parent_path());
  fs::permissions(secret.parent_path(), fs::perms::owner_all);
  ASSERT_TRUE(cliptest::makeClip(secret, {.durationMs = 5000}));
  std::atomic<bool> exchanged{false};
  clipkit::testing::Limits limits;
  limits.completed = [&](const fs::path& output) {
    const fs::path evil = output.parent_path() / ".evil";
    std::error_code ec;
    fs::create_symlink(secret, evil, ec);
    if (!ec && ::renameat2(AT_FDCWD, output.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) == 0) exchanged = true;
  };
  clipkit::testing::setLimits(limits);
  addSources({source});
  page_->StartSaveToFolder();
  waitForBatchEnd();
  ASSERT_TRUE(exchanged);
  EXPECT_FALSE(sourceTexts("Long").contains(lp::video::DurationText(5)));
  for (const QString& name : sourceNames())
    EXPECT_EQ(page_->GetFileInfo()->GetFileTime(lp::localpath::toBytes(name)) / 1000, 1) << name.toStdString();
}

// A remaining part that begins after the source's last picture (kept from a length listed too
// long) is nothing left to convert: the file is done, not failed and kept for ever.
TEST_F(BatchTest, ARemainingPartAfterTheLastPictureEndsTheFileAsDone) {
  const fs::path source = clip("rest_after_end.mp4", {.durationMs = 2000});
  addSources({source});
  fileprops::CFileInfo* info = page_->GetFileInfo();
  info->SetFileTime(source.string(), 10000);
  info->SetFileStartTime(source.string(), 5000);
  info->SetFileRestTime(source.string(), 5000);
  info->SetFileExistRest(source.string(), 1);
  page_->StartSaveToFolder();
  waitForBatchEnd();
  EXPECT_EQ(messageIds({128, 179}), std::vector<int>{});
  EXPECT_TRUE(filesIn(save_).empty());
  EXPECT_TRUE(sourceNames().isEmpty());
  EXPECT_EQ(info->GetFileExistRest(source.string()), 0);
}

// A device batch onto a card at E: whose player takes outputs of at most maxSeconds.
class DeviceBatchTest : public BatchTest {
 protected:
  static constexpr int kMaxSeconds = 3;
  void SetUp() override {
    // Read when the page is set up.
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
        .writeDword("MAX_MOVIE_SIZE", kMaxSeconds);
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = card_;
    fs::create_directories(card_);
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
    ResetDriveScanForTests();
    g_ScsiPathThrough = &scsi_;
    BatchTest::SetUp();
    SetTranscodeAll(0);  // clips of other programs are converted, not copied
    volumes_.set("E:", 8 * kGiB, 16 * kGiB);
    chooseDrive('E');
  }
  void TearDown() override {
    BatchTest::TearDown();
    g_ScsiPathThrough = nullptr;
    ResetDriveScanForTests();
    lp::drives::DriveTable::setProcessTable(nullptr);
  }
  QStringList targetNames() const {
    QStringList names;
    auto* list = page_->GetTargetList();
    for (int i = 0; i < list->GetElementCount(); ++i) names << list->GetElement(i)->GetName();
    return names;
  }

  fs::path card_ = root_.path() / "card";
  FakePathThrough scsi_;
};

// A source whose name is no UTF-8 (Latin-1 bytes) converts, and its output's title is text: the
// bytes that are no text stand as U+FFFD.
TEST_F(DeviceBatchTest, ASourceNamedInLatin1ConvertsUnderATitleOfText) {
  const fs::path source = clip("Caf\xE9 r\xE9sum\xE9.mp4", {.durationMs = 2000});
  addSources({source});
  ASSERT_EQ(sourceNames(), QStringList{lp::localpath::fromBytes(source.string())});
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitForBatchEnd();
  const std::vector<fs::path> outputs = filesIn(card_, ".MP4");
  ASSERT_EQ(outputs.size(), 1u);
  cliptest::TrackInfo info;
  ASSERT_TRUE(cliptest::readTracks(outputs[0], info));
  EXPECT_EQ(info.title, "Caf\xEF\xBF\xBD r\xEF\xBF\xBDsum\xEF\xBF\xBD");
  EXPECT_NEAR(info.videoDurationMs, 2000, 40);
}

TEST_F(DeviceBatchTest, DeviceBatchDividesALongClipAndListsTheOutputsAsTargets) {
  const fs::path whole = clip("dev_whole.mp4", {.durationMs = 2000});
  const fs::path divided = clip("dev_divided.mp4", {.durationMs = 9000});
  addSources({whole, divided});
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  EXPECT_EQ(page_->GetProgressDlg().GetFileTotal(), 4);
  EXPECT_EQ(page_->CountBatchOutputs(), 4);
  waitForBatchEnd();

  const std::vector<fs::path> outputs = filesIn(card_, ".MP4");
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_TRUE(filesIn(card_, ".tmp").empty());
  EXPECT_EQ(dialogs_, QStringList{QStringLiteral("CPnDisplayDlg")});
  std::vector<std::pair<std::string, int64_t>> made;
  for (const fs::path& o : outputs) {
    cliptest::TrackInfo info;
    ASSERT_TRUE(cliptest::readTracks(o, info)) << o;
    made.emplace_back(info.title, info.videoDurationMs);
    expectCoverArt(o);
  }
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"dev_whole", 2000}, {"dev_divided (1)", 3000}, {"dev_divided (2)", 3000}, {"dev_divided (3)", 3000}};
  ASSERT_EQ(made.size(), expected.size());
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].first, expected[i].first);
    EXPECT_NEAR(made[i].second, expected[i].second, 40) << made[i].first;  // one frame
  }
  EXPECT_TRUE(sourceNames().isEmpty());
  EXPECT_EQ(page_->GetFileInfo()->GetFileTime(divided.string()), 0);
  QStringList outputNames;
  for (const fs::path& o : outputs) outputNames << QString::fromStdString(o.string());
  QStringList targets = targetNames();
  targets.sort();
  EXPECT_EQ(targets, outputNames);
  EXPECT_EQ(page_->GetTargetList()->GetSelectedCount(), 4);
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
  EXPECT_FALSE(g_TransferRunning.load());
}

// A clip listed longer than its pictures is divided by its listing: the pieces after its last
// picture make nothing, and the file ends done with the one piece that holds it.
TEST_F(DeviceBatchTest, PiecesAfterTheLastPictureEndTheFileAsDone) {
  const fs::path source = clip("listed_long.mp4", {.durationMs = 2000});
  addSources({source});
  page_->GetFileInfo()->SetFileTime(source.string(), 10000);
  page_->GetFileInfo()->SetFileRestTime(source.string(), 10000);
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitForBatchEnd();
  EXPECT_EQ(messageIds({128, 179}), std::vector<int>{});
  const std::vector<fs::path> outputs = filesIn(card_, ".MP4");
  ASSERT_EQ(outputs.size(), 1u);
  cliptest::TrackInfo made;
  ASSERT_TRUE(cliptest::readTracks(outputs[0], made));
  EXPECT_NEAR(made.videoDurationMs, 2000, 40);
  EXPECT_TRUE(sourceNames().isEmpty());
  EXPECT_EQ(targetNames(), QStringList{QString::fromStdString(outputs[0].string())});
}

// Cancelling at a given span: the message tells what was done, the stopped output and its
// companions go, outputs made before stay, and a source keeps its resume point.
TEST_F(DeviceBatchTest, CancelKeepsEarlierOutputsAndResumePoints) {
  // Grain keeps each piece converting for a while, so the tick sees the cancel mid-span.
  const fs::path divided = clip("cancel_divided.mp4", {.width = 640, .height = 480, .durationMs = 9000, .noise = true});
  const struct {
    int cancelAtPart;  // cancel once this piece converts
    bool byClose;      // the main window's close instead of the dialog's Cancel
    int message;
    size_t outputsKept;
    int32_t resumeStart;
  } cases[] = {{1, false, 264, 0, 0}, {2, false, 266, 1, 3000}, {3, true, 266, 2, 6000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelAtPart);
    fs::remove_all(card_);
    fs::create_directories(card_);
    page_->GetSourceList()->DeleteElementAll();
    page_->GetTargetList()->DeleteElementAll();
    page_->GetFileInfo()->Delete(divided.string());
    addSources({divided});
    int ended = 0;
    auto connection = QObject::connect(page_, &CPnItemMovieFileViewerPanel::batchEnded, [&] { ++ended; });
    const size_t before = sink_.shown().size();
    page_->StartExportData();
    waitUntil([&] { return !page_->IsConverting() || page_->GetBatchState().partNumber >= c.cancelAtPart; });
    ASSERT_TRUE(page_->IsConverting());
    if (c.byClose) {
      page_->CancelBatch();
    } else {
      page_->GetProgressDlg().OnCancel();
    }
    waitForBatchEnd();
    // An error notice the library had queued before the stop arrives late: no second end.
    page_->OnConvertNotice(lp::kMsgDrpError, 8);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(connection);
    EXPECT_EQ(ended, 1);
    QStringList shown;
    for (size_t i = before; i < sink_.shown().size(); ++i) shown << sink_.shown()[i].text;
    EXPECT_EQ(shown, QStringList{lp::resString(c.message)});
    EXPECT_EQ(filesIn(card_, ".MP4").size(), c.outputsKept);
    EXPECT_TRUE(filesIn(card_, ".tmp").empty());
    EXPECT_EQ(page_->GetTargetList()->GetElementCount(), static_cast<int>(c.outputsKept));
    EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(divided.string())});
    EXPECT_EQ(page_->GetFileInfo()->GetFileStartTime(divided.string()), c.resumeStart);
    EXPECT_EQ(page_->GetFileInfo()->GetFileRestTime(divided.string()), 9000 - c.resumeStart);
    EXPECT_FALSE(lp::settings::AutoTransferHold::held());
  }
  // The next batch takes its own notices: the rest converts.
  page_->SelectAllSources(true);
  page_->StartExportData();
  waitForBatchEnd();
  EXPECT_EQ(filesIn(card_, ".MP4").size(), 3u);
  EXPECT_TRUE(sourceNames().isEmpty());
}

// A nearly full card: the volume and the converter see the same room. The first batch converts
// the pieces that fit, the source keeps its resume point, and a second batch converts the rest.
TEST_F(DeviceBatchTest, ANearlyFullCardTakesWhatFitsAndTheRestInASecondBatch) {
  // A retitled clip is measured at the profile's rate; the installer's rate for it is high
  // enough that the room fitting 9 s stays above what the converter keeps free while writing.
  constexpr int64_t kKbps = 8000 + 128, kFitMs = 9000, kHeldBackBytes = 200000 + 262144 + 200000;
  auto machine = lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3");
  machine.writeDword("AVC_MAIN_NO_VIDEO", 8000);
  machine.writeDword("AVC_MAIN_NO_AUDIO", 128);
  const uint64_t freeBytes = static_cast<uint64_t>(kHeldBackBytes + kFitMs * kKbps / 8);
  volumes_.set("E:", freeBytes, 2 * freeBytes);
  clipkit::testing::Limits limits;
  // Only the card is written; the fake card's room stays as set while the small outputs go in.
  limits.freeSpace = [freeBytes](const fs::path&, int64_t, uint64_t& answer) {
    answer = freeBytes;
    return true;
  };
  clipkit::testing::setLimits(limits);
  const fs::path source = clip("nearly_full.mp4", {.durationMs = 10000});
  addSources({source});
  page_->GetFileInfo()->SetFileTitle(source.string(), "Trip");
  page_->GetFileInfo()->SetFileTitleChange(source.string(), 1);

  // The card's outputs in name order: titles and lengths within one frame.
  const auto expectMade = [&](const std::vector<std::pair<std::string, int64_t>>& expected) {
    const std::vector<fs::path> outputs = filesIn(card_, ".MP4");
    ASSERT_EQ(outputs.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      cliptest::TrackInfo info;
      ASSERT_TRUE(cliptest::readTracks(outputs[i], info)) << outputs[i];
      EXPECT_EQ(info.title, expected[i].first);
      EXPECT_NEAR(info.videoDurationMs, expected[i].second, 40) << info.title;
    }
  };

  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitForBatchEnd();
  expectMade({{"Trip (1)", 3000}, {"Trip (2)", 3000}, {"Trip (3)", 3000}});
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(source.string())});
  EXPECT_EQ(page_->GetFileInfo()->GetFileStartTime(source.string()), kFitMs);
  EXPECT_EQ(page_->GetFileInfo()->GetFileRestTime(source.string()), 10000 - kFitMs);
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 3);

  page_->SelectAllSources(true);
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitForBatchEnd();
  expectMade({{"Trip (1)", 3000}, {"Trip (2)", 3000}, {"Trip (3)", 3000}, {"Trip", 1000}});
  EXPECT_TRUE(sourceNames().isEmpty());
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 4);
  EXPECT_TRUE(filesIn(card_, ".tmp").empty());
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
}

// The card fills while a video converts: the library stops, the part made so far is kept, and
// the message says the card is nearly full besides what 179 says.
TEST_F(DeviceBatchTest, ACardThatFillsWhileConvertingSaysItIsNearlyFull) {
  volumes_.set("E:", 1ull << 30, 2ull << 30);
  clipkit::testing::Limits limits;
  limits.spaceCheckEvery = 4096;
  // Room at the start; none once the output holds some video.
  limits.freeSpace = [](const fs::path&, int64_t written, uint64_t& answer) {
    answer = written > 64 * 1024 ? 0 : 1ull << 30;
    return true;
  };
  clipkit::testing::setLimits(limits);
  const fs::path source = clip("fills.mp4", {.width = 640, .height = 480, .durationMs = 4000, .noise = true});
  addSources({source});
  const size_t before = sink_.shown().size();
  page_->StartExportData();
  waitForBatchEnd();
  clipkit::testing::setLimits({});
  ASSERT_GT(sink_.shown().size(), before);
  EXPECT_EQ(sink_.shown().back().text, lp::resString(179) + "\n\n" + lp::resString(15781));
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(source.string())});
}

// The card is nearly full before the first picture of a span is written (a source already cut to
// fit, sent again): nothing was kept, so the box says that nothing fitted, not that a part was
// kept, and the source's resume point stays as it was.
TEST_F(DeviceBatchTest, ACardTooFullForAnyPictureSaysNothingFitted) {
  const fs::path source = clip("nothing_fits.mp4", {.durationMs = 4000});
  clipkit::testing::Limits limits;
  limits.spaceCheckEvery = 1;
  // Room at the start's checks; none once anything is written.
  limits.freeSpace = [](const fs::path&, int64_t written, uint64_t& answer) {
    answer = written > 0 ? 0 : 1ull << 30;
    return true;
  };
  const struct {
    const char* name;
    int32_t startMs;  // converted so far; 0: a fresh source
  } cases[] = {{"fresh", 0}, {"cut to fit before", 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_->GetSourceList()->DeleteElementAll();
    page_->GetFileInfo()->Delete(source.string());
    addSources({source});
    fileprops::CFileInfo* info = page_->GetFileInfo();
    if (c.startMs > 0) {
      info->SetFileStartTime(source.string(), c.startMs);
      info->SetFileRestTime(source.string(), 4000 - c.startMs);
      info->SetFileExistRest(source.string(), 1);
    }
    clipkit::testing::setLimits(limits);
    const size_t before = sink_.shown().size();
    page_->StartExportData();
    waitForBatchEnd();
    clipkit::testing::setLimits({});
    EXPECT_EQ(shownSince(sink_, before), QStringList{lp::resString(119)});
    EXPECT_TRUE(filesIn(card_, ".MP4").empty());
    EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(source.string())});
    EXPECT_EQ(info->GetFileStartTime(source.string()), c.startMs);
    EXPECT_EQ(info->GetFileRestTime(source.string()), 4000 - c.startMs);
    EXPECT_EQ(info->GetFileExistRest(source.string()), c.startMs > 0 ? 1 : 0);
  }
}

// A batch whose next start fails ends at once (no notice would come), keeping what it made.
TEST_F(DeviceBatchTest, AFailedStartEndsTheBatchAndKeepsEarlierOutputs) {
  const fs::path first = clip("fail_first.mp4", {.durationMs = 1000});
  const fs::path gone = root_.path() / "fail_gone.mp4";
  fs::copy_file(clip("fail_gone_src.mp4", {.durationMs = 1000}), gone);
  addSources({first, gone});
  page_->StartExportData();
  // The second source vanishes while the first converts.
  fs::remove(gone);
  waitForBatchEnd();
  EXPECT_EQ(messagesOf(174), 1);
  EXPECT_EQ(filesIn(card_, ".MP4").size(), 1u);
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 1);

  // The next piece of a divided file cannot start: the batch ends all the same.
  const fs::path divided = root_.path() / "fail_divided.mp4";
  fs::copy_file(clip("fail_divided_src.mp4", {.width = 640, .height = 480, .durationMs = 9000, .noise = true}), divided);
  page_->GetSourceList()->DeleteElementAll();
  addSources({divided});
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitUntil([&] { return page_->GetMovie().GetPos() > 0; });
  fs::remove(divided);  // the running piece keeps its open file
  waitForBatchEnd();
  EXPECT_EQ(messagesOf(174), 2);
  EXPECT_EQ(filesIn(card_, ".MP4").size(), 2u);
}

// The card's folder moved away while a file converts: the run fails, nothing moves on.
TEST_F(DeviceBatchTest, AFolderMovedAwayMidSpanFailsAndKeepsTheResumePoint) {
  const fs::path grainy = clip("moved_grainy.mp4", {.width = 640, .height = 480, .durationMs = 6000, .noise = true});
  addSources({grainy});
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitUntil([&] { return page_->GetMovie().GetPos() > 0; });
  fs::rename(card_ / "MP_ROOT", card_ / "moved");
  waitForBatchEnd();
  EXPECT_EQ(messagesOf(128), 1);
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(grainy.string())});
  EXPECT_EQ(page_->GetFileInfo()->GetFileStartTime(grainy.string()), 0);
  EXPECT_EQ(page_->GetFileInfo()->GetFileExistRest(grainy.string()), 0);
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
}

// A card whose file system has no safe rename in a folder other accounts can write (no-replace
// renames and hard links refused, modes kept): the batch ends saying why, keeps nothing and keeps
// the resume point.
TEST_F(DeviceBatchTest, ACardThatCannotRenameSafelySaysWhy) {
  const fs::path source = clip("unsafe_rename.mp4", {.durationMs = 1000});
  fs::create_directories(card_ / "MP_ROOT/100ANV01");
  fs::permissions(card_ / "MP_ROOT/100ANV01", fs::perms(01777));
  clipkit::testing::Limits fuseFat;
  fuseFat.actAsFuseFat = true;
  clipkit::testing::setLimits(fuseFat);
  addSources({source});
  page_->StartExportData();
  ASSERT_TRUE(page_->IsConverting());
  waitForBatchEnd();
  EXPECT_EQ(messagesOf(15640), 1);
  EXPECT_EQ(messagesOf(128), 0);
  EXPECT_TRUE(filesIn(card_).empty());
  EXPECT_EQ(sourceNames(), QStringList{QString::fromStdString(source.string())});
  EXPECT_EQ(page_->GetFileInfo()->GetFileStartTime(source.string()), 0);
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
}

}  // namespace
}  // namespace lp::test
