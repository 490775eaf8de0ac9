// The converted-video picker offscreen on its real stage: listing, sorting, choosing, deleting
// and changing the folder, with real converted files and a recording message sink.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <optional>

#include "appstate/app_state.h"
#include "brindle/folder_picker.h"
#include "clipkit/testing.h"
#include "converted_clip.h"
#include "fileprops/FileInfo.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "scoped_env.h"
#include "stage_glue/stage_custom.h"
#include "test_support.h"
#include "video/model/texts.h"
#include "video/page/video_dialogs.h"
#include "video/picker/control_panel.h"
#include "video/picker/converted_dlg.h"

namespace fs = std::filesystem;

namespace {

// Made once per binary: converted clips of 1, 3 and 2 seconds, copied into each test's folder.
const fs::path& convertedClips() {
  // The folder and its clips live until the program ends, and the lambda runs only on the first
  // call.
  static lp::test::TempFolder folder;
  static bool made = [] {
    bool ok = true;
    // Names follow the length (MAV00001 is 1 s), and they are made in the order 1, 3, 2, so the
    // order of creation differs from name order; the && stops at the first failure.
    for (int seconds : {1, 3, 2}) ok = ok && lp::test::makeConvertedClip(folder.path() / ("MAV0000" + std::to_string(seconds) + ".MP4"), seconds * 1000);
    return ok;
  }();
  // Checked on every call so each test reports a failed build, not only the first.
  EXPECT_TRUE(made);
  return folder.path();
}

class ScriptedFolderPicker : public lp::FolderPicker {
 public:
  bool chooseFolder(QWidget*, const QString&, QString& folder) override {
    // An empty answer acts as a cancelled chooser; otherwise the answer is handed back as the
    // chosen folder.
    if (answer.isEmpty()) return false;
    folder = answer;
    return true;
  }
  QString answer;
};

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    ASSERT_TRUE(lp::test::useProgramBundle());
    // Set only after the bundle check passes; the optional restores the variable when the fixture
    // is destroyed.
    data_.emplace("LP_PROGRAM_DATA", lp::test::sourceFolder() + "/res/data");
    lp::setFolderPicker(&folders_);
    // The registry of item classes is emptied and the control panel item registered again, so the
    // stage loads the item under test.
    CPnClassFactoryCustom::ClearItemClasses();
    lp::videoDialogs() = {};
    lp::RegisterControlPanelItem();
    fs::create_directories(save_);
    // Each test works on its own copies, so deletes never touch the shared clips.
    for (const auto& entry : fs::directory_iterator(convertedClips())) fs::copy_file(entry.path(), save_ / entry.path().filename());
    fileprops::CFileInfo info;
    auto key = info.GetRegLocalMachineUtilitiesHandle();
    ASSERT_TRUE(key.valid());
    // The picker starts in the folder stored under SAVE_FOLDER; the first test checks that it is
    // save_.
    key.writeString("SAVE_FOLDER", save_.string());
    info.CloseRegKeyHandle(key);
  }
  void TearDown() override {
    // The dialog is destroyed first, while the modal runner, dialog hooks, folder picker and app
    // state it may use are still in place.
    dialog_.reset();
    BrindleDialog::SetModalRunner(nullptr);
    lp::videoDialogs() = {};
    lp::setFolderPicker(nullptr);
    CPnClassFactoryCustom::ClearItemClasses();
    ResetAppStateForTests();
  }

  // Opens the picker as the dialog's own show does.
  CPnItemControlPanel* open() {
    // Each call builds a new dialog and destroys the previous one.
    dialog_ = std::make_unique<CPnItemConvertedDlg>();
    dialog_->EnsureInitialized();
    // Any problem while loading the stage is printed with the failure.
    EXPECT_TRUE(dialog_->GetStage()->GetLoadProblems().isEmpty()) << dialog_->GetStage()->GetLoadProblems().join("; ").toStdString();
    dialog_->show();
    CPnItemControlPanel* panel = dialog_->GetPanel();
    EXPECT_NE(panel, nullptr);
    return panel;
  }
  QStringList texts(CPnItemControlPanel* panel, const QString& column) const {
    QStringList out;
    auto* list = panel->GetListView();
    for (int i = 0; i < list->GetElementCount(); ++i) out << list->GetElement(i)->GetText(column);
    return out;
  }
  QStringList elementNames(CPnItemControlPanel* panel) const {
    QStringList out;
    auto* list = panel->GetListView();
    for (int i = 0; i < list->GetElementCount(); ++i) out << list->GetElement(i)->GetName();
    return out;
  }
  // Until the worker has ended and what it posted has arrived.
  void waitPictures(CPnItemControlPanel* panel) {
    QElapsedTimer waited;
    waited.start();
    while (panel->IsLoadingPictures() && waited.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass delivers results the worker posted just before it ended.
    QApplication::processEvents();
  }
  QString path(const char* name) const { return QString::fromStdString((save_ / name).string()); }

  lp::test::ScopedRoot root_;
  std::optional<lp::test::ScopedEnv> data_;
  // Initialised from root_, which works only because root_ is declared first.
  fs::path save_ = root_.path() / "save" / "100MNV01";
  lp::test::RecordingMessageSink sink_;
  // Declared after sink_, so it refers to a sink that is already built and is removed before that
  // sink is destroyed.
  lp::test::ScopedMessageSink scopedSink_{sink_};
  ScriptedFolderPicker folders_;
  std::unique_ptr<CPnItemConvertedDlg> dialog_;
};

TEST_F(PickerTest, ListsTheSaveFolderWithTextsPicturesAndTheStoredSort) {
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetFolder(), QString::fromStdString(save_.string()));
  // First start: "FileName" ascending (the stored 0 replayed as a click).
  EXPECT_EQ(panel->GetSortColumn(), "FileName");
  // Sort orders seen in these tests: 1 for FileName ascending, 2 and -2 for Long ascending and
  // descending, so the sign gives the direction.
  EXPECT_EQ(panel->GetSortOrder(), 1);
  EXPECT_EQ(elementNames(panel), (QStringList{path("MAV00001.MP4"), path("MAV00002.MP4"), path("MAV00003.MP4")}));
  // Shown as the folder's number and the file's number: 100MNV01 and MAV00001 give "100-0001".
  EXPECT_EQ(texts(panel, "FileName"), (QStringList{"100-0001", "100-0002", "100-0003"}));
  EXPECT_EQ(texts(panel, "Long"), (QStringList{"0:01", "0:02", "0:03"}));
  for (const QString& date : texts(panel, "Date")) EXPECT_FALSE(date.isEmpty());
  waitPictures(panel);
  auto* list = panel->GetListView();
  for (int i = 0; i < list->GetElementCount(); ++i) {
    const QImage& picture = list->GetConvertedElement(i)->GetThumbnail();
    // 80 x 60 scaled to 95 wide gives 95 * 60 / 80 = 71.25, kept as 71.
    EXPECT_EQ(picture.size(), QSize(95, 71)) << i;  // 80 x 60 fitted into 95 x 95
  }
}

// Two clicks flip the direction; "OK" stores it so reopening shows it again, Escape does not.
TEST_F(PickerTest, SortFlipsAndOnlyOkKeepsIt) {
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  // A first click on a column other than the current one sorts it ascending.
  panel->OnCommand({"ListView", "SortFileList", {}, "Long"});
  EXPECT_EQ(panel->GetSortOrder(), 2);
  EXPECT_EQ(panel->GetListView()->GetColumnMode("Long"), "CheckUp");
  panel->OnCommand({"ListView", "SortFileList", {}, "Long"});
  EXPECT_EQ(panel->GetSortOrder(), -2);
  EXPECT_EQ(panel->GetListView()->GetColumnMode("Long"), "CheckDown");
  // The column that is no longer sorted goes back to its plain mark.
  EXPECT_EQ(panel->GetListView()->GetColumnMode("FileName"), "Normal");
  EXPECT_EQ(texts(panel, "Long"), (QStringList{"0:03", "0:02", "0:01"}));
  // OK hides the dialog and stores the column and direction for the next open.
  panel->OnCommand({"ControlPanel", "OK", {}, {}});
  QApplication::processEvents();
  EXPECT_FALSE(dialog_->isVisible());

  panel = open();
  EXPECT_EQ(panel->GetSortColumn(), "Long");
  EXPECT_EQ(panel->GetSortOrder(), -2);
  EXPECT_EQ(texts(panel, "Long"), (QStringList{"0:03", "0:02", "0:01"}));
  // This change is dropped, because the dialog is closed with Escape and not with OK.
  panel->OnCommand({"ListView", "SortFileList", {}, "FileName"});
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dialog_.get(), &escape);
  QApplication::processEvents();
  EXPECT_FALSE(dialog_->isVisible());
  panel = open();
  EXPECT_EQ(panel->GetSortColumn(), "Long");
  EXPECT_EQ(panel->GetSortOrder(), -2);
}

// Through the video page's seam: three chosen files come back in selection order; nothing
// selected keeps the picker open; "OK" gives nothing.
TEST_F(PickerTest, AddListHandsTheSelectionBack) {
  int round = 0;
  // The runner takes the place of the dialog's modal loop and drives the picker by commands;
  // RunConvertedVideoPicker gets its return value.
  BrindleDialog::SetModalRunner([&](BrindleDialog& dialog) {
    auto& picker = static_cast<CPnItemConvertedDlg&>(dialog);
    picker.show();
    CPnItemControlPanel* panel = picker.GetPanel();
    auto* list = panel->GetListView();
    // With nothing selected, AddList leaves the picker open.
    panel->OnCommand({"ControlPanel", "AddList", {}, {}});
    QApplication::processEvents();
    EXPECT_TRUE(picker.isVisible());
    if (round++ == 0) {
      // Selected out of list order, yet the files come back in list order: index 0 is MAV00001
      // under the default name sort.
      for (int i : {2, 0, 1}) list->SetElementSelect(i, true);
      panel->OnCommand({"ControlPanel", "AddList", {}, {}});
    } else {
      list->SetSelectAll(true);
      // OK with everything selected closes the picker, but the caller gets false and no files.
      panel->OnCommand({"ControlPanel", "OK", {}, {}});
    }
    QApplication::processEvents();
    EXPECT_FALSE(picker.isVisible());
    return 0;
  });
  QStringList chosen;
  ASSERT_TRUE(lp::RunConvertedVideoPicker(chosen));
  EXPECT_EQ(chosen, (QStringList{path("MAV00001.MP4"), path("MAV00002.MP4"), path("MAV00003.MP4")}));
  chosen.clear();
  EXPECT_FALSE(lp::RunConvertedVideoPicker(chosen));
  EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(PickerTest, PopupEntriesFollowTheSelection) {
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  auto* list = panel->GetListView();
  // Enabled entries of the popup by the number of selected elements: 40061 and 40064 only for one.
  std::vector<int> enabled;
  // Stands in for the popup: records which entries are enabled and not separators.
  CItem::SetPopupMenuHandler([&](const CItem&, int menuId, const std::vector<lp::MenuEntry>& entries, QPoint) {
    EXPECT_EQ(menuId, 222);
    enabled.clear();
    for (const lp::MenuEntry& entry : entries)
      if (entry.enabled && !entry.separator) enabled.push_back(entry.id);
    return 0;
  });
  const QString sender = CPnHookCommandSender::ItemPtr2String(list->GetElement(0));
  // Enabled entries for none, one and two selected elements.
  const std::vector<std::vector<int>> expected = {{40062, 40063}, {40061, 40062, 40063, 40064}, {40062, 40063}};
  for (int selected = 0; selected < 3; ++selected) {
    // Adds one element to the selection per round: none, then index 0, then indices 0 and 1.
    if (selected > 0) list->SetElementSelect(selected - 1, true);
    EXPECT_EQ(panel->IsSingleFileSelected(), selected == 1);
    // The sender string identifies element 0 as the item the menu is opened on.
    panel->OnCommand({"ListView", "Menu", sender, "5,5"});
    EXPECT_EQ(enabled, expected[static_cast<size_t>(selected)]) << selected;
  }
  // Picking entry 40062 with two elements selected leaves both as the dialog's chosen files.
  CItem::SetPopupMenuHandler([](const CItem&, int, const std::vector<lp::MenuEntry>&, QPoint) { return 40062; });
  panel->OnCommand({"ListView", "Menu", sender, "5,5"});
  CItem::SetPopupMenuHandler(nullptr);
  QStringList chosen;
  QApplication::processEvents();
  ASSERT_TRUE(dialog_->GetChosenFiles(chosen));
  EXPECT_EQ(chosen.size(), 2);
}

TEST_F(PickerTest, DeleteAsksRemovesCompanionsAndKeepsWhatIsLeft) {
  std::ofstream(save_ / "MAV00001.THM") << "x";
  std::ofstream(save_ / "MAV00001.MAI") << "x";
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  auto* list = panel->GetListView();
  // A 40-character name checks that the question cuts it to 30 characters followed by "...".
  list->GetElement(0)->SetText("FileName", QString(40, QLatin1Char('n')));
  list->SetElementSelect(0, true);
  // Cancelled: no file is deleted and all three elements stay.
  sink_.queueAnswer(lp::IDCANCEL);
  panel->DeleteSelectedFiles();
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_TRUE(sink_.shown()[0].text.contains(QString(30, QLatin1Char('n')) + "..."));
  EXPECT_FALSE(sink_.shown()[0].text.contains(QString(31, QLatin1Char('n'))));
  EXPECT_EQ(list->GetElementCount(), 3);

  // With no answer queued the delete goes ahead, removing the video with its .THM and .MAI files.
  panel->DeleteSelectedFiles();
  EXPECT_EQ(list->GetElementCount(), 2);
  for (const char* gone : {"MAV00001.MP4", "MAV00001.THM", "MAV00001.MAI"}) EXPECT_FALSE(fs::exists(save_ / gone)) << gone;

  // Files that cannot be deleted stay listed, and the user hears why (a folder's rights do not
  // stop the superuser).
  if (geteuid() == 0) return;
  // Without write rights on the folder neither file can be unlinked.
  ASSERT_EQ(chmod(save_.c_str(), 0500), 0);
  list->SetSelectAll(true);
  panel->DeleteSelectedFiles();
  // Restored so the folder can be cleaned up.
  ASSERT_EQ(chmod(save_.c_str(), 0700), 0);
  const auto shown = sink_.shown();
  EXPECT_EQ(shown.back().text, lp::resString(258));
  // The question for the 2 selected files comes just before the failure notice.
  EXPECT_EQ(shown[shown.size() - 2].text, lp::video::FormatNumbers(lp::resString(226), {2}));
  EXPECT_EQ(list->GetElementCount(), 2);
}

TEST_F(PickerTest, ChangeFolderRefusesRootsAndClosedFolders) {
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  // The root must be open to others for the accepted folder below to count as reachable.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const fs::path closed = root_.path() / "closed" / "inner", other = root_.path() / "other";
  fs::create_directories(closed);
  fs::create_directories(other);
  ASSERT_EQ(chmod(other.c_str(), 0755), 0);
  // The parent of closed is open to its owner only (0700), while other is 0755; only other is
  // accepted.
  ASSERT_EQ(chmod(closed.parent_path().c_str(), 0700), 0);
  const QString before = panel->GetFolder();
  // Each refused choice shows message 14004 and leaves the folder as it was.
  for (const std::string& refused : {std::string("/"), std::string("/proc"), closed.string()}) {
    folders_.answer = QString::fromStdString(refused);
    panel->OnCommand({"ControlPanel", "ChangeFolder", {}, {}});
    EXPECT_EQ(sink_.shown().back().text, lp::resString(14004)) << refused;
    EXPECT_EQ(panel->GetFolder(), before);
  }
  // Any name matching the pattern is listed, not only the MAV files.
  fs::copy_file(save_ / "MAV00002.MP4", other / "MAQ00007.MP4");
  folders_.answer = QString::fromStdString(other.string());
  panel->OnCommand({"ControlPanel", "ChangeFolder", {}, {}});
  EXPECT_EQ(elementNames(panel), QStringList{QString::fromStdString((other / "MAQ00007.MP4").string())});
  fileprops::CFileInfo info;
  auto key = info.GetRegLocalMachineUtilitiesHandle();
  std::string stored;
  key.readString("SAVE_FOLDER", stored);
  info.CloseRegKeyHandle(key);
  // The accepted folder is stored as the new SAVE_FOLDER.
  EXPECT_EQ(stored, other.string());
}

// A reload while pictures are read stops the worker; pictures of the old list never land.
TEST_F(PickerTest, AReloadDropsThePicturesOfTheOldList) {
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  // The first list's picture worker may still be running when the reload replaces the list.
  panel->ReloadFileList();  // the first list's worker is stopped and joined here
  waitPictures(panel);
  auto* list = panel->GetListView();
  ASSERT_EQ(list->GetElementCount(), 3);
  // Each element of the new list still gets its picture.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(list->GetConvertedElement(i)->GetThumbnail().isNull());
}

// A member exchanges a listed video for a link to the user's private video once the listing has
// begun reading it: nothing of the private video (5 s long) reaches the list.
TEST_F(PickerTest, AVideoExchangedForALinkAfterItIsListedIsNeverReadThroughTheLink) {
  const fs::path secret = root_.path() / "private" / "secret.mp4", listed = save_ / "MAV00002.MP4",
                 evil = save_ / ".evil";
  fs::create_directories(secret.parent_path());
  // The private folder is open to its owner only.
  fs::permissions(secret.parent_path(), fs::perms::owner_all);
  cliptest::ClipSpec spec;
  spec.durationMs = 5000;
  ASSERT_TRUE(cliptest::makeClip(secret, spec));
  // Only MAV00002 (2 s) is left to list.
  fs::remove(save_ / "MAV00001.MP4");
  fs::remove(save_ / "MAV00003.MP4");
  fs::create_symlink(secret, evil);
  std::atomic<bool> exchanged{false};
  clipkit::testing::Limits limits;
  limits.sourceRead = [&] {
    // The hook runs when the clip library reads a source; the atomic flag lets only the first call
    // swap the listed file and the link in one step, so the listed path becomes a link once
    // reading has begun.
    if (!exchanged.exchange(true)) ::renameat2(AT_FDCWD, listed.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE);
  };
  clipkit::testing::setLimits(limits);
  CPnItemControlPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  waitPictures(panel);
  // Hook removed before any other test can trigger it.
  clipkit::testing::setLimits({});
  EXPECT_TRUE(exchanged);
  EXPECT_TRUE(fs::is_symlink(listed));
  // Still 0:02 and not the private clip's 0:05, although the listed path is now a link.
  EXPECT_EQ(texts(panel, "Long"), (QStringList{"0:02"}));
}

}  // namespace
