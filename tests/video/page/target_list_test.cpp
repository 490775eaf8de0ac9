/*
 * Exercises the video page's device list against a temporary folder that stands in for drive E:,
 * with a fake SCSI pass-through and a drive table installed per process. The fixture prepares the
 * drive root, and `choose` rebuilds the drive combo from a table holding only that drive, then
 * selects an entry and sends the drive-change command, which is what loads the list. `place`
 * copies a real clip into the drive, `elements` reads the listed elements back keyed by path, and
 * `picture` reports whether a panel picture is showing. The tests cover the loaded texts, the
 * drive poll, header sorting, the panel picture for each device kind, and deleting with
 * companions, read-only prompts, partial failures and a linked folder. TearDown clears the scan
 * state, the pass-through pointer and the drive table before the base fixture goes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "fake_scsi_target.h"
#include "page_fixture.h"
#include "platform/drive_table.h"
#include "video/model/target_list.h"
#include "video/model/texts.h"

namespace lp::test {
namespace {

// Commands are addressed to this panel name, as the drive change is sent by the panel that holds
// the combo.
const QString kPanelName = QStringLiteral("MovieFileViewerPanel");

// The page with drive E: at a temporary folder (a card unless a test makes it a player).
class TargetListTest : public VideoPageTest {
 protected:
  void SetUp() override {
    VideoPageTest::SetUp();
    page_->SetVisible(true);  // the page the contents switch shows
    chmod(drives_.path().c_str(), 0755);  // reachable by the unprivileged user of the delete test
    card_.letter = 'E';
    card_.label = "CARD";
    // The same path is kept in root_ so place() writes straight under the drive's root.
    card_.root = root_ = drives_.path() / "E";
    fs::create_directories(root_);
    // Cached drive scans from an earlier test would otherwise decide what this drive is.
    ResetDriveScanForTests();
    // Device queries go to scsi_; TearDown nulls the pointer before the member is destroyed, so
    // nothing is left pointing at it.
    g_ScsiPathThrough = &scsi_;
  }
  void TearDown() override {
    g_ScsiPathThrough = nullptr;
    ResetDriveScanForTests();
    // Removes the table that choose() installed, so no later test sees drive E:.
    lp::drives::DriveTable::setProcessTable(nullptr);
    VideoPageTest::TearDown();
  }

  // Selects the combo entry of letter as the user does; 0: the card is taken out and the
  // no-device entry chosen.
  void choose(char letter) {
    // The table only ever holds card_, so any letter other than 'E' finds no entry and fails the
    // assertion below.
    std::vector<lp::drives::Drive> present;
    if (letter) present.push_back(card_);
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries(present));
    // Rebuilds the combo's entries from the table just installed.
    page_->RefreshDriveCombo(false);
    auto* combo = page_->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
    ASSERT_NE(combo, nullptr);
    int entry = -1;
    for (int i = 0; i < combo->GetStringNumber(); ++i) {
      const QString text = combo->GetString(i);
      // The letter is compared with the character at index 1 of the entry text; if several entries
      // match, the last one wins.
      if (letter ? text.mid(1, 1) == QLatin1Char(letter) : text == lp::resString(kNoDeviceStringId)) entry = i;
    }
    ASSERT_GE(entry, 0) << letter;
    combo->SelectString(entry);
    // Selecting the entry alone does not load anything; the panel's TDriveChange command does.
    page_->OnCommand({kPanelName, QStringLiteral("TDriveChange"), {}, {}});
  }
  fs::path place(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // Overwriting allows a test to place the same relative path more than once.
    fs::copy_file(clip("target.mp4"), path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::map<QString, CPnItemMovieFileViewerPanel::CListView::CElement*> elements() const {
    std::map<QString, CPnItemMovieFileViewerPanel::CListView::CElement*> byPath;
    auto* list = page_->GetTargetList();
    // Elements are keyed by name, which is the file's full path, so lookups do not depend on the
    // list's order; two elements with one name would collapse into one entry.
    for (int i = 0; i < list->GetElementCount(); ++i) byPath[list->GetElement(i)->GetName()] = list->GetMovieElement(i);
    return byPath;
  }
  void selectAll() {
    page_->GetTargetList()->SetSelectAll(true);
  }
  bool picture(const char* name) const {
    CItem* item = page_->SearchChildCItem(QLatin1String(name), QStringLiteral("CPnItemTextBox"));
    // An item that is not found counts as hidden.
    return item && item->IsVisible();
  }

  TempFolder drives_;
  lp::drives::Drive card_;
  fs::path root_;
  FakePathThrough scsi_;
};

TEST_F(TargetListTest, LoadsTextsOnTheLoaderAndMarksAnUnreadableFileInvalid) {
  // 30 clips here plus the two under MP_ROOT and the text file below make the 33 expected
  // elements.
  for (int i = 0; i < 30; ++i) place("VIDEO/clip" + std::to_string(i) + ".mp4");
  const fs::path numbered = place("MP_ROOT/100ANV01/MAQ00001.MP4");
  const fs::path unnumbered = place("MP_ROOT/100ANV01/trip0042.MP4");
  // A text file with a video extension is listed, but as invalid.
  std::ofstream(root_ / "VIDEO/notes.MP4") << "not a video\n";
  choose('E');
  const auto loaded = elements();
  ASSERT_EQ(loaded.size(), 33u);
  EXPECT_EQ(page_->GetTargetFiles().size(), 33u);
  EXPECT_TRUE(page_->GetTargetList()->IsVisible());
  EXPECT_FALSE(IsModalStateRaised());

  MovieMetaData record;
  // The expected length text comes from the clip's own metadata, with the metadata duration
  // divided by 1000 before formatting.
  ASSERT_EQ(Movie::GetMovieMetaData(clip("target.mp4").c_str(), &record), 0);
  const QString length = lp::video::DurationText(record.duration / 1000);
  for (const auto& [path, element] : loaded) {
    SCOPED_TRACE(path.toStdString());
    const fs::path file = path.toStdString();
    auto* hook = element->GetDrawModule();
    // Every element has a date, including the unreadable one.
    EXPECT_FALSE(hook->GetText(QStringLiteral("Date")).isEmpty());
    if (file.filename() == "notes.MP4") {
      EXPECT_FALSE(element->IsValid());
      EXPECT_EQ(hook->GetText(QStringLiteral("FileName")), QStringLiteral("notes"));
      EXPECT_EQ(hook->GetText(QStringLiteral("Format")), lp::resString(lp::video::kUnreadableFormatString));
      EXPECT_TRUE(hook->GetText(QStringLiteral("Long")).isEmpty());
      continue;
    }
    EXPECT_TRUE(element->IsValid());
    EXPECT_FALSE(element->GetThumbnail().isNull());
    EXPECT_EQ(element->GetDuration(), record.duration);
    EXPECT_EQ(hook->GetText(QStringLiteral("Long")), length);
    if (file == unnumbered) {
      // A name without the camera pattern is shown as the folder's number and the file's last four
      // digits: 100ANV01 and trip0042 give "100_0042", and the format column stays empty.
      EXPECT_EQ(hook->GetText(QStringLiteral("FileName")), QStringLiteral("100_0042"));
      EXPECT_TRUE(hook->GetText(QStringLiteral("Format")).isEmpty());
    } else {
      EXPECT_EQ(hook->GetText(QStringLiteral("FileName")), QString::fromStdString(file.stem().string()));
      EXPECT_EQ(hook->GetText(QStringLiteral("Format")), lp::video::StateText(file.string(), false, {}));
    }
  }

  // The no-device entry empties the list without a load.
  choose(0);
  // Even an explicit load after the no-device entry lists nothing.
  page_->LoadTargetList();
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
  EXPECT_TRUE(page_->GetTargetFiles().empty());
}

TEST_F(TargetListTest, ADeviceFoundByTheDrivePollIsListedAtOnce) {
  place("VIDEO/first.mp4");
  // No drive table has been installed yet, so only the no-device entry exists.
  page_->OnPageShown();  // the start: the combo still holds "No device"
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
  // The drive appears as a poll would report it; the refresh selects it and loads the list with no
  // user action.
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card_}));
  page_->RefreshDriveCombo(false);
  EXPECT_EQ(page_->targetDriveLetter(), 'E');
  EXPECT_EQ(elements().size(), 1u);
  place("VIDEO/second.mp4");
  // With the drive already chosen, this refresh keeps the list, so the newly placed file is not
  // listed.
  page_->RefreshDriveCombo(true);  // the same drive again: no reload
  EXPECT_EQ(elements().size(), 1u);
}

// A click on a column header of the device list sorts it by that column, a second click the
// other way round; an output added afterwards is appended as it comes.
TEST_F(TargetListTest, HeaderClickSortsTheDeviceList) {
  // Mixed case checks that the order ignores case: byte order would put "C" (67) before "a" (97),
  // giving C,a,b rather than a,b,C.
  for (const char* name : {"b", "C", "a"}) place(std::string("VIDEO/") + name + ".mp4");
  choose('E');
  auto* list = page_->GetTargetList();
  ASSERT_EQ(list->GetElementCount(), 3);
  // The header is laid out and visible only once the window is shown and its events are processed.
  window_.show();
  QApplication::processEvents();
  auto* header = list->findChild<QHeaderView*>();
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(header->isVisible());
  const auto names = [&] {
    QStringList result;
    for (int i = 0; i < list->GetElementCount(); ++i)
      result << list->GetMovieElement(i)->GetDrawModule()->GetText(QStringLiteral("FileName"));
    return result;
  };
  const auto clickHeader = [&](const QString& title) {
    for (int section = 0; section < header->count(); ++section) {
      if (header->model()->headerData(section, Qt::Horizontal).toString() != title) continue;
      // Clicks the middle of the section, in viewport coordinates.
      const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
      return true;
    }
    return false;
  };
  // Resource 15024 is matched against the header text to find the name column.
  const QString nameTitle = lp::resString(15024);
  const QStringList first = names();
  ASSERT_TRUE(clickHeader(nameTitle));
  const QStringList once = names();
  ASSERT_TRUE(clickHeader(nameTitle));
  const QStringList twice = names();
  const QStringList ascending{"a", "b", "C"}, descending{"C", "b", "a"};
  // Either direction is accepted for the first click, as long as the second click reverses it.
  EXPECT_TRUE((once == ascending && twice == descending) || (once == descending && twice == ascending))
      << first.join(',').toStdString() << " -> " << once.join(',').toStdString() << " -> " << twice.join(',').toStdString();
  EXPECT_EQ(list->GetColumnMode(QStringLiteral("FileName")), twice == ascending ? "CheckUp" : "CheckDown");
  // Coming back to the page lists the device again in the order the mark shows, both ways.
  for (const QStringList& marked : {twice, once}) {
    // An extra click is made only when the current order is not the one under test, so both
    // directions get a round trip through OnPageShown.
    if (names() != marked) { ASSERT_TRUE(clickHeader(nameTitle)); }
    page_->OnPageShown();
    EXPECT_EQ(names(), marked);
    EXPECT_EQ(list->GetColumnMode(QStringLiteral("FileName")), marked == ascending ? "CheckUp" : "CheckDown");
  }
}

TEST_F(TargetListTest, PanelPictureFollowsTheDevice) {
  const struct {
    const char* name;
    char letter;
    // player puts a player on the fake SCSI bus, marker writes cardlet.ind to the drive root, and
    // dropDevice removes every device object after the drive is chosen; the last three flags are
    // the expected pictures.
    bool player, marker, dropDevice;
    bool hdd, card, tapeling;
  } cases[] = {
      {"no device entry", 0, false, false, false, false, false, false},
      {"removable drive", 'E', false, false, false, true, false, false},
      {"memory card", 'E', false, true, false, false, true, false},
      {"player", 'E', true, true, false, false, false, true},
      {"no device object", 'E', false, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case probes the drive afresh instead of reusing what the previous case found.
    ResetDriveScanForTests();
    scsi_.drives.clear();
    // Slot 4 of the fake bus answers as a player.
    if (c.player) scsi_.drives[4].makePlayer("Tapeling TL-7");
    if (c.marker) std::ofstream(root_ / "cardlet.ind") << "";
    else fs::remove(root_ / "cardlet.ind");
    choose(c.letter);
    // Here the marker file is present, yet with no device object no picture is expected.
    if (c.dropDevice) CDeviceManager::GetInstance().RemoveAll();
    page_->UpdatePanelImage();
    EXPECT_EQ(picture("PanelImage_HDD"), c.hdd);
    EXPECT_EQ(picture("PanelImage_CT"), c.card);
    EXPECT_EQ(picture("PanelImage_TL"), c.tapeling);
    // The drive has no VIDEO or MP_ROOT folder, so every case lists nothing.
    EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);  // no VIDEO, no MP_ROOT
  }
}

TEST_F(TargetListTest, DeletesAVideoWithItsCompanionsForGood) {
  const fs::path video = place("MP_ROOT/100MNV01/M4V00001.MP4");
  const fs::path kept = place("MP_ROOT/100MNV01/M4V00002.MP4");
  // The companions share the video's stem: two beside it, and one under PALM/PROGRAMS/Flickpad in
  // a folder of the same name.
  std::vector<fs::path> companions = {root_ / "MP_ROOT/100MNV01/M4V00001.THM", root_ / "MP_ROOT/100MNV01/M4V00001.tmp",
                                      root_ / "PALM/PROGRAMS/Flickpad/100MNV01/M4V00001.MAI"};
  for (const fs::path& file : companions) writeTextFile(file, "x");
  choose('E');
  ASSERT_EQ(elements().size(), 2u);
  // The list order is not assumed; whichever index holds the video is selected.
  page_->GetTargetList()->SetElementSelect(page_->GetTargetList()->GetElement(0)->GetName() == QString::fromStdString(video.string()) ? 0 : 1, true);
  page_->DeleteSelectedTargets();
  EXPECT_FALSE(fs::exists(video));
  for (const fs::path& file : companions) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(kept));
  const auto left = elements();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, QString::fromStdString(kept.string()));
  // No trash folder appears anywhere under the drives, so the delete removes the files rather than
  // moving them.
  for (const auto& entry : fs::recursive_directory_iterator(drives_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".Trash"), std::string::npos) << entry.path();
  ASSERT_EQ(sink_.shown().size(), 1u);  // the question only
  // The confirmation names the video by its stem, put in place of %s.
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(271).replace(QLatin1String("%s"), QStringLiteral("M4V00001")));
}

TEST_F(TargetListTest, CancelledReadOnlyDeleteKeepsEverything) {
  const fs::path video = place("VIDEO/a.mp4");
  place("VIDEO/b.mp4");
  // Read-only, to trigger the second question.
  chmod(video.c_str(), 0444);
  choose('E');
  selectAll();
  // Answers are consumed in the order they are queued: yes to the delete, then cancel at the
  // read-only warning.
  sink_.queueAnswer(lp::IDOK);      // delete these 2 files?
  sink_.queueAnswer(lp::IDCANCEL);  // some are read-only
  page_->DeleteSelectedTargets();
  EXPECT_EQ(elements().size(), 2u);
  EXPECT_TRUE(fs::exists(video));
  EXPECT_TRUE(fs::exists(root_ / "VIDEO/b.mp4"));
  ASSERT_EQ(sink_.shown().size(), 2u);
  // The first question carries the count of selected files, 2.
  EXPECT_EQ(sink_.shown()[0].text, lp::FormatNumbers(lp::resString(226), {2}));
}

// Changes the effective user for its lifetime (root only; a no-op otherwise).
class ScopedEffectiveUser {
 public:
  // Only a process whose effective user is root can switch users, so elsewhere the object does
  // nothing.
  explicit ScopedEffectiveUser(uid_t uid) : active_(geteuid() == 0) {
    if (active_) {
      EXPECT_EQ(seteuid(uid), 0);
    }
  }
  // Switching back to root works because the real user stayed root; the test's chmod and the
  // cleanup that follow need it.
  ~ScopedEffectiveUser() {
    if (active_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }

 private:
  // Whether the constructor switched, so the destructor only restores what it changed.
  bool active_;
};

TEST_F(TargetListTest, AFailedDeleteRemovesExactlyTheElementsOfDeletedVideos) {
  const uid_t nobody = 65534;
  for (const char* name : {"VIDEO/a.mp4", "VIDEO/b.mp4", "VIDEO/locked/c.mp4", "VIDEO/d.mp4"}) place(name);
  const fs::path locked = root_ / "VIDEO/locked";
  // As root, everything but the locked folder and its direct children goes to the deleting user,
  // so only c.mp4 resists. As an ordinary user the test owns every file, and the chmod below alone
  // protects c.mp4.
  if (geteuid() == 0) {
    // Everything but the locked folder belongs to the user who deletes.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path() != locked && entry.path().parent_path() != locked) lchown(entry.path().c_str(), nobody, nobody);
    lchown(root_.c_str(), nobody, nobody);
  }
  choose('E');
  ASSERT_EQ(elements().size(), 4u);
  // Applied after listing, since it only removes the write right that unlinking c.mp4 needs.
  chmod(locked.c_str(), 0555);
  selectAll();
  {
    ScopedEffectiveUser user(nobody);
    page_->DeleteSelectedTargets();
  }
  // Write right restored so the temporary folder can be removed.
  chmod(locked.c_str(), 0755);
  EXPECT_TRUE(fs::exists(locked / "c.mp4"));
  const auto left = elements();
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "VIDEO")) {
    if (!entry.is_regular_file()) continue;
    // Every file still on disk must still be listed, and the next loop checks that every listed
    // element still exists, so exactly the deleted videos lost their elements.
    EXPECT_EQ(left.count(QString::fromStdString(entry.path().string())), 1u) << entry.path();
  }
  for (const auto& [path, element] : left) EXPECT_TRUE(fs::exists(path.toStdString())) << path.toStdString();
  ASSERT_EQ(sink_.shown().size(), 2u);
  // The second message is the failure notice that follows the question.
  EXPECT_EQ(sink_.shown()[1].text, lp::resString(258));
}

TEST_F(TargetListTest, ALinkedPalmFolderKeepsTheOutsideFile) {
  TempFolder outside;
  const fs::path foreign = outside.path() / "PROGRAMS/Flickpad/100MNV01/M4V00001.MAI";
  writeTextFile(foreign, "keep");
  // PALM is a link to a folder outside the drive, holding a file with the video's companion name.
  fs::create_directory_symlink(outside.path(), root_ / "PALM");
  const fs::path video = place("MP_ROOT/100MNV01/M4V00001.MP4");
  choose('E');
  selectAll();
  page_->DeleteSelectedTargets();
  EXPECT_FALSE(fs::exists(video));
  // The companion behind the link survives while the video itself is deleted.
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
}

}  // namespace
}  // namespace lp::test
