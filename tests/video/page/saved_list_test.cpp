// The saved source list across a close and the next start, and the hand-over lists.
#include "page_fixture.h"

#include <sys/stat.h>

#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "video/model/saved_sources.h"
#include "video/model/texts.h"

namespace lp::test {
namespace {

using lp::video::SavedListOrigin;
using lp::video::SavedSource;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

std::vector<SavedSource> readList(const fs::path& file) {
  std::string bytes;
  EXPECT_TRUE(lp::files::readAll(file, bytes)) << file;
  return lp::video::ReadSavedSources(bytes, SavedListOrigin::Own, file.string());
}

// A record as the page would save it for a video file, with the file's present write time.
SavedSource videoRecord(const fs::path& file, const std::string& title) {
  QDateTime created, written;
  lp::video::ReadFileTimes(file.string(), created, written);  // a gone file has none
  SavedSource s;
  s.path = file.string();
  s.contentsType = 1;
  s.updateTime = lp::video::TimeText(written).toStdString();
  s.createTime = s.updateTime;
  s.durationMs = 2000;
  s.restMs = 2000;
  s.title = title;
  return s;
}

void writeList(const fs::path& file, const std::vector<SavedSource>& sources) {
  std::string bytes;
  for (const auto& s : sources) ASSERT_TRUE(lp::video::AppendSavedSource(bytes, s));
  ASSERT_TRUE(lp::files::writeAtomically(file, bytes, 0600));
}

TEST_F(VideoPageTest, SavedListKeepsTheSourcesPrivatelyAndLeavesOutWhatDoesNotFit) {
  TempFolder tmp;
  const fs::path first = clip("first.mp4");
  const fs::path longName = tmp.path() / (std::string(250 - tmp.path().string().size(), 'n') + ".mp4");
  fs::copy_file(first, longName);
  ASSERT_EQ(longName.string().size(), 255u);
  const fs::path tooLong = tmp.path() / (std::string(261 - tmp.path().string().size(), 'x') + ".mp4");
  fs::copy_file(first, tooLong);
  ASSERT_EQ(dropFiles({q(first), q(longName), q(tooLong)}), 1);
  fileprops::CFileInfo& info = *page_->GetFileInfo();
  info.SetFileTitle(first.string(), "Edited");
  // A capsule id wider than its field keeps its low 16 bits.
  info.SetFileContentsType(longName.string(), 3);
  info.SetFileRBCapsule(longName.string(), 70000);

  page_->SaveMovieSourceList();
  const fs::path own = lp::video::OwnSourceListPath();
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(own.filename().string(), "lp3log_movie_" + lp::paths::userName() + ".dat");
  const auto saved = readList(own);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].path, first.string());
  EXPECT_EQ(saved[0].title, "Edited");
  EXPECT_EQ(saved[0].durationMs, 2000);
  EXPECT_EQ(saved[1].capsuleId, 70000 % 65536);
}

TEST_F(VideoPageTest, SavedListComesBackAtTheNextStartAndStaysUntilTheClose) {
  TempFolder tmp;
  const fs::path kept = clip("kept.mp4");
  const fs::path changed = tmp.path() / "changed.mp4";
  fs::copy_file(kept, changed);
  const fs::path gone = tmp.path() / "gone.mp4";
  const fs::path handedChanged = tmp.path() / "handed changed.mp4";
  fs::copy_file(kept, handedChanged);
  const fs::path handed = tmp.path() / "handed.mp4";
  fs::copy_file(kept, handed);
  SavedSource keptRecord = videoRecord(kept, "Kept title");
  // The field holds 19 bytes of the time text: a longer present text still matches.
  keptRecord.updateTime = lp::utf8::cut(keptRecord.updateTime, 19);
  SavedSource changedRecord = videoRecord(changed, "Old title");
  changedRecord.updateTime = "1999/01/01 00:00:00";
  SavedSource handedChangedRecord = videoRecord(handedChanged, "Old");
  handedChangedRecord.updateTime = "1999/01/01 00:00:00";
  SavedSource folder = videoRecord(kept, "");
  folder.path = tmp.path().string();
  writeList(lp::video::OwnSourceListPath(),
            {keptRecord, changedRecord, videoRecord(kept, "Twice"), folder, videoRecord(gone, "Gone")});
  writeList(lp::video::OlderTvSourceListPath(),
            {videoRecord(handed, "Handed"), handedChangedRecord, videoRecord(kept, "Listed")});

  page_->LoadMovieSourceLists();
  EXPECT_EQ(sourceNames(), (QStringList{q(kept), q(changed), q(handed)}));
  EXPECT_EQ(sourceTexts("FileName"), (QStringList{"Kept title", "changed", "Handed"}));
  // The hand-over list goes once read; the own list stays for a run that dies before its close.
  EXPECT_EQ(readList(lp::video::OwnSourceListPath()).size(), 5u);
  EXPECT_FALSE(fs::exists(lp::video::OlderTvSourceListPath()));
  EXPECT_TRUE(page_->GetSourceList()->GetElement(2)->IsSelected());
  // The close replaces it with what is listed.
  page_->SaveMovieSourceList();
  std::vector<std::string> saved;
  for (const SavedSource& s : readList(lp::video::OwnSourceListPath())) saved.push_back(s.path);
  EXPECT_EQ(saved, (std::vector<std::string>{kept.string(), changed.string(), handed.string()}));
}

TEST_F(VideoPageTest, AnAddedSourceIsListedUnderTheSameNameAfterARestart) {
  const fs::path dotted = clip("trip.day 2.mp4");
  ASSERT_EQ(dropFiles({q(dotted)}), 1);
  EXPECT_EQ(sourceTexts("FileName"), QStringList{"trip.day 2"});
  page_->SaveMovieSourceList();
  page_->GetSourceList()->DeleteElementAll();
  page_->LoadMovieSourceLists();
  EXPECT_EQ(sourceNames(), QStringList{q(dotted)});
  EXPECT_EQ(sourceTexts("FileName"), QStringList{"trip.day 2"});
}

// What the user removed does not come back: a close with nothing listed removes the list.
TEST_F(VideoPageTest, ACloseWithNothingListedLeavesNoList) {
  const fs::path listed = clip("listed.mp4");
  ASSERT_EQ(dropFiles({q(listed)}), 1);
  page_->SaveMovieSourceList();
  ASSERT_TRUE(fs::exists(lp::video::OwnSourceListPath()));
  page_->GetSourceList()->DeleteElementAll();
  page_->SaveMovieSourceList();
  EXPECT_FALSE(fs::exists(lp::video::OwnSourceListPath()));
  page_->LoadMovieSourceLists();
  EXPECT_TRUE(sourceNames().isEmpty());
}

}  // namespace
}  // namespace lp::test
