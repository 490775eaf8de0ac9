// The roads into the source list, with clips users bring.
#include "page_fixture.h"

#include "clipkit/Movie.h"
#include "fake_tv.h"
#include "fileprops/FileInfo.h"
#include "settings/settings_store.h"
#include "video/model/drag_data.h"
#include "video/model/texts.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace lp::test {
namespace {

// Concatenates piece times copies: repeat("ab", 3) gives "ababab", and a count of zero or less
// gives "".
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST_F(VideoPageTest, DropAddsNewClipsAndReportsListedAndRefusedFiles) {
  // A name with non-ASCII bytes and 120 characters of repeated text.
  const fs::path first = clip("\xE6\x98\xA0\xE5\x83\x8F " + repeat("long name ", 12) + ".mp4");
  const fs::path upright = phoneClip("phone upright.mp4");
  // dropFiles returns 1 when the list took the drop.
  ASSERT_EQ(dropFiles({q(first)}), 1);
  EXPECT_EQ(sourceNames(), QStringList{q(first)});
  EXPECT_TRUE(host_.shownMessages.empty());

  TempFolder tmp;
  const fs::path notes = tmp.path() / "notes.mp4";
  writeTextFile(notes, "not a video");
  const fs::path dv = tmp.path() / "camera.dv";
  fs::copy_file(upright, dv);
  // first is already listed, upright is new and notes is refused. This shows message 109 once and
  // reports notes alone.
  ASSERT_EQ(dropFiles({q(first), q(upright), q(notes)}), 1);
  EXPECT_EQ(sourceNames(), (QStringList{q(first), q(upright)}));
  EXPECT_EQ(host_.shownMessages, std::vector<int>{109});
  EXPECT_EQ(singleUnsupported, QStringList{q(notes)});

  // dv is a copy of the playable phone clip, yet it is refused along with notes. Two refused files
  // go into one list report, and message 108 follows 109.
  ASSERT_EQ(dropFiles({q(first), q(upright), q(notes), q(dv)}), 1);
  EXPECT_EQ(sourceNames().size(), 2);
  EXPECT_EQ(host_.shownMessages, (std::vector<int>{109, 108}));
  EXPECT_EQ(unsupportedLists, QStringList{q(notes) + "\r\n" + q(dv) + "\r\n"});

  // Texts and stored properties of the added clips; the new ones were selected.
  EXPECT_EQ(sourceTexts("Long"), (QStringList{"0:02", "0:02"}));
  EXPECT_EQ(sourceTexts("FileName")[1], "phone upright");
  EXPECT_FALSE(sourceTexts("Date")[0].isEmpty());
  // These are the stored time value and contents type 1 of a dropped clip.
  EXPECT_EQ(page_->GetFileInfo()->GetFileTime(first.string()), 2000);
  EXPECT_EQ(page_->GetFileInfo()->GetFileContentsType(first.string()), 1);
  EXPECT_FALSE(page_->GetSourceList()->GetMovieElement(1)->GetThumbnail().isNull());
  EXPECT_FALSE(g_AddingVideos);
}

TEST_F(VideoPageTest, DropOnTheTargetListOrDuringAnotherRoadDoesNothing) {
  // true drops onto the target list, which takes nothing and returns 0.
  EXPECT_EQ(dropFiles({q(clip("plain.mp4"))}, true), 0);
  EXPECT_TRUE(sourceNames().isEmpty());
  // While g_AddingVideos is set, another road is running, so the drop is turned away.
  g_AddingVideos = true;
  EXPECT_EQ(dropFiles({q(clip("plain.mp4"))}), 0);
  EXPECT_TRUE(sourceNames().isEmpty());
  g_AddingVideos = false;
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
  EXPECT_FALSE(g_AddingVideos);
}

TEST_F(VideoPageTest, CapsuleDropsAddTheTvSourcesRecordingsAndIgnoreCutBlocks) {
  cliptest::FakeTv tv;
  // The fake TV source maps capsule ids to clip files.
  tv.clips[7] = clip("capsule seven.mp4");
  tv.clips[8] = clip("capsule eight.mp4");
  Movie::SetTvSource(&tv);
  QMimeData cut;
  // A two-byte block in the tape format is taken (1) but lists nothing.
  cut.setData(lp::video::CapsuleMimeType(lp::video::kCapsuleTapeFormat), QByteArray("\x07\x00", 2));
  EXPECT_EQ(dropData(cut), 1);
  EXPECT_TRUE(sourceNames().isEmpty());

  QMimeData multi;
  // Ids 7, 8 and 9; only 7 and 8 have clips.
  QByteArray block = lp::video::MakeCapsuleList({7, 8, 9});
  block[0] = '\x40';  // claims 64 capsules
  multi.setData(lp::video::CapsuleMimeType(lp::video::kCapsuleMultiFormat), block);
  EXPECT_EQ(dropData(multi), 1);
  // Despite the claimed count of 64, only the two ids with clips are listed, in order.
  EXPECT_EQ(sourceNames(), (QStringList{q(tv.clips[7]), q(tv.clips[8])}));
  EXPECT_EQ(page_->GetFileInfo()->GetFileRBCapsule(tv.clips[8].string()), 8);
  EXPECT_EQ(page_->GetFileInfo()->GetFileContentsType(tv.clips[8].string()), 3);

  QMimeData again;
  // Capsule 8 is already listed: nothing is added, and message 109 is shown once.
  again.setData(lp::video::CapsuleMimeType(lp::video::kCapsuleTapeFormat), lp::video::MakeSingleCapsule(8));
  EXPECT_EQ(dropData(again), 1);
  EXPECT_EQ(sourceNames().size(), 2);
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(109));
  // tv is a local, so the source is unset before tv is destroyed.
  Movie::SetTvSource(nullptr);
}

TEST_F(VideoPageTest, DragCheckOfCapsules) {
  cliptest::FakeTv tv;
  tv.clips[1] = clip("plain.mp4");
  Movie::SetTvSource(&tv);
  auto* list = page_->GetSourceList();
  QMimeData data;
  const QString mime = lp::video::CapsuleMimeType(lp::video::kCapsuleMultiFormat);
  // Each pair holds the ids and the expected m_nCapsuleCheck. An id with a clip gives 1, a known
  // id with an unknown one gives 5, two unknown ids give 0, and an empty list gives 1. OnDragEnter
  // accepts exactly when the check is nonzero.
  const std::pair<std::vector<int32_t>, int> cases[] = {{{1}, 1}, {{1, 2}, 5}, {{2, 3}, 0}, {{}, 1}};
  for (const auto& [ids, check] : cases) {
    data.setData(mime, lp::video::MakeCapsuleList(ids));
    EXPECT_EQ(list->OnDragEnter(&data, {}), check ? 1 : 0);
    EXPECT_EQ(list->m_nCapsuleCheck, check);
  }
  // The target list refuses capsule data, here the empty list left from the last case.
  EXPECT_EQ(page_->GetTargetList()->OnDragEnter(&data, {}), 0);
  Movie::SetTvSource(nullptr);
}

// A name without a video's extension is examined on a worker: the drag-over answers "no drop" at
// once without opening the file (an inotify watch sees every open of it) while the worker is held,
// then the worker's answer; the drop of an unsupported file stays refused.
TEST_F(VideoPageTest, TheDragOverOfANameWithoutAVideoExtensionNeverOpensTheFile) {
  TempFolder tmp;
  const fs::path video = tmp.path() / "clip.dat";
  fs::copy_file(clip("plain.mp4"), video);
  const fs::path notes = tmp.path() / "notes.txt";
  writeTextFile(notes, "not a video");
  // A FIFO nobody writes: an open for reading would wait for ever.
  const fs::path fifo = tmp.path() / "stream.dat";
  // The test cannot go on without the FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto* list = page_->GetSourceList();
  const std::pair<fs::path, int> cases[] = {
      {video, kDropEffectCopy}, {notes, kDropEffectNone}, {fifo, kDropEffectNone}};
  for (const auto& [file, answer] : cases) {
    SCOPED_TRACE(file.filename().string());
    std::promise<void> release;
    // Every worker read waits on this future until release is set. A shared_future is copyable, so
    // the hook's function object can hold it, which a plain future would not allow.
    list->DragExaminer().SetBeforeRead([held = release.get_future().share()](const std::string&) { held.wait(); });
    // Non-blocking, so read returns -1 at once when no open event is queued.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
    QMimeData data;
    data.setUrls({fileUrlOfBytes(file.string())});
    EXPECT_EQ(list->OnDragEnter(&data, {}), kDropEffectNone);
    EXPECT_EQ(list->OnDragOver(&data, {}), kDropEffectNone);
    char events[4096];
    // A failed read means no IN_OPEN event: the UI thread never opened the file during the drag.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "opened by the drag-over";
    ::close(watch);
    release.set_value();
    // Waits until the released worker has stored its answer for this path.
    EXPECT_TRUE(waitUntil([&] { return list->DragExaminer().Answer(file.string()).has_value(); }));
    // The same drag-over now gives the worker's answer: copy for the clip, none for the text file
    // and the FIFO.
    EXPECT_EQ(list->OnDragOver(&data, {}), answer);
  }
  // Removes the hook so later workers are not held on a promise that is gone.
  list->DragExaminer().SetBeforeRead(nullptr);
}

// The command line's road: a file read on a worker with the page's reader is listed without being
// read again on the UI thread (an inotify watch sees every read; only its times are taken), with
// its length and picture.
TEST_F(VideoPageTest, AFileReadWithThePagesReaderIsListedWithoutReadingItAgain) {
  const fs::path video = clip("plain.mp4");
  ClipFacts read;
  const auto reader = page_->SourceClipReader();
  // The read runs on another thread and is joined, so read is complete before the add.
  std::thread([&] { read = reader(clipkit::SourceFile::open(video.string())); }).join();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_ACCESS fires on reads of the file's contents, not on taking its times.
  ASSERT_GE(inotify_add_watch(watch, video.c_str(), IN_ACCESS), 0);
  // The worker's facts are handed in, so the add can list the file without reading it.
  page_->AddSourceFile(q(video), std::make_shared<ClipFacts>(read));
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "read by the add";
  ::close(watch);
  EXPECT_EQ(sourceNames(), QStringList{q(video)});
  // The facts hold the duration in milliseconds; the text is made from whole seconds.
  EXPECT_EQ(sourceTexts("Long"), QStringList{lp::video::DurationText(read.metaData.duration / 1000)});
  EXPECT_FALSE(page_->GetSourceList()->GetMovieElement(0)->GetThumbnail().isNull());
}

TEST_F(VideoPageTest, HandedOverPathTwiceIsAddedOnceAndAMissingFileStillCounts) {
  const QString missing = QStringLiteral("/nowhere/recording.mp4");
  // A path that does not exist is still listed. The second add only shows message 109.
  page_->AddSourceFile(missing);
  page_->AddSourceFile(missing);
  EXPECT_EQ(sourceNames(), QStringList{missing});
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(109));
}

TEST_F(VideoPageTest, DownloadedVideoIsShortenedOnlyInsideTheFeedFolder) {
  char folder[kSettingsTextSize] = {};
  // GetRssFolder writes the feed folder into folder.
  GetRssFolder(folder, int(sizeof folder));
  const std::string longName = repeat("\xE6\x98\xA0", 20) + ".mp4";  // 60 bytes
  // Twenty three-byte pieces. Inside the feed folder the stem is cut to 16 pieces, 48 bytes.
  const fs::path inside = fs::path(folder) / longName;
  fs::copy_file(clip("plain.mp4"), inside);
  TempFolder elsewhere;
  const fs::path outside = elsewhere.path() / longName;
  fs::copy_file(clip("plain.mp4"), outside);
  // A feed file whose short name is taken keeps its long name.
  const fs::path taken = fs::path(folder) / (repeat("\xE6\x97\xA5", 20) + ".mp4");
  fs::copy_file(clip("plain.mp4"), taken);
  // Takes the 16-piece short name of taken, so taken keeps its long name.
  writeTextFile(fs::path(folder) / (repeat("\xE6\x97\xA5", 16) + ".mp4"), "another episode");

  page_->AddDownloadedVideo(q(inside));
  page_->AddDownloadedVideo(q(outside));
  page_->AddDownloadedVideo(q(taken));
  const fs::path shortened = fs::path(folder) / (repeat("\xE6\x98\xA0", 16) + ".mp4");
  // inside is renamed to the short name, while outside and taken keep theirs. No message is shown.
  EXPECT_EQ(sourceNames(), (QStringList{q(shortened), q(outside), q(taken)}));
  EXPECT_TRUE(fs::exists(shortened));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(sink_.shown().empty());
}

TEST_F(VideoPageTest, RefusedDownloadShowsItsReasonOnlyWhileTheWindowIsEnabled) {
  TempFolder tmp;
  const fs::path empty = tmp.path() / "empty.mp4";
  writeTextFile(empty, "");
  // An empty file is refused with message 1027 while the window is enabled.
  page_->AddDownloadedVideo(q(empty));
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(1027));
  host_.enabled = false;
  // With the window disabled, the same refusal is silent.
  page_->AddDownloadedVideo(q(empty));
  EXPECT_EQ(sink_.shown().size(), 1u);
  EXPECT_TRUE(sourceNames().isEmpty());
}

TEST_F(VideoPageTest, HandOversDuringADropWaitForItsEnd) {
  const fs::path a = clip("first.mp4"), b = clip("second.mp4"), late = clip("late.mp4");
  bool handed = false;
  // The hand-over arrives while the drop dispatches events before its second file.
  QMetaObject::invokeMethod(page_, [&] {
    QMetaObject::invokeMethod(page_, [&] {
      page_->AddDownloadedVideo(q(late));
      page_->AddSourceFile(q(a));
      handed = true;
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
  ASSERT_EQ(dropFiles({q(a), q(b)}), 1);
  EXPECT_TRUE(handed);
  // late comes after the drop's files. a, which the drop had already added, is not listed twice.
  EXPECT_EQ(sourceNames(), (QStringList{q(a), q(b), q(late)}));
  // The waiting path the drop had already added is reported as listed afterwards.
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(109));
}

TEST_F(VideoPageTest, CancelBeforeTheThirdFileAddsOnlyTheFirstTwo) {
  QStringList files;
  for (int i = 0; i < 5; ++i) files << q(clip("part " + std::to_string(i) + ".mp4"));
  // The user presses Cancel while the box shows the second file, that is before the third is
  // examined: a check runs at every dispatch of the road.
  const QString second = QStringLiteral("part 1.mp4");
  // watch re-queues itself at every dispatch until the box names part 1.mp4, then cancels. Once
  // the flag is set, it stops re-queueing.
  std::function<void()> watch = [&] {
    if (host_.loadingBox()->GetShownName() == second) host_.loadingBox()->OnCancel();
    else if (!host_.loadingBox()->IsCanceled()) QMetaObject::invokeMethod(page_, watch, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(page_, watch, Qt::QueuedConnection);
  ASSERT_EQ(dropFiles(files), 1);
  // Only parts 0 and 1 were examined before the cancel.
  EXPECT_EQ(sourceNames(), (QStringList{files[0], files[1]}));
  EXPECT_TRUE(host_.shownMessages.empty());
  EXPECT_FALSE(host_.loadingBox()->IsCanceled());  // cleared at the end
  // The window is enabled again when the road ends.
  EXPECT_TRUE(host_.enabled);
}

TEST_F(VideoPageTest, ConvertedPickerAddsChosenPathsOnce) {
  const fs::path a = clip("first.mp4");
  // The picker returns a twice plus a missing path, and true to accept them.
  lp::videoDialogs().convertedVideoPicker = [&](QStringList& chosen) {
    chosen = {q(a), q(a), QStringLiteral("/nowhere/gone.mp4")};
    return true;
  };
  page_->AddConvertedVideos();
  // The duplicate collapses into one entry, and the missing path is listed as well.
  EXPECT_EQ(sourceNames(), (QStringList{q(a), QStringLiteral("/nowhere/gone.mp4")}));
}

}  // namespace
}  // namespace lp::test
