// The program's composition step: it fills every entry of the four dialog tables, and the video
// page's dialogs work through what it fills (the real dialogs, their modal loop stood in for).
#include "lumaport3/wiring.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include "appstate/app_state.h"
#include "brindle/dialog.h"
#include "devices/drive_scan.h"
#include "fake_scsi_target.h"
#include "feed_ui/feed_dialogs.h"
#include "feed_ui/rss_manager_dlg.h"
#include "handover/handover.h"
#include "handover_polling/handover_polling.h"
#include "info_sheet/info_pages.h"
#include "settings_dialog/info_sheet.h"
#include "fileprops/FileInfo.h"
#include "main_window/seams.h"
#include "page_fixture.h"
#include "photo/page/still_panel.h"
#include "pickbox/quill_dialog.h"
#include "platform/drive_table.h"
#include "platform/local_path.h"
#include "scoped_env.h"
#include "settings/utilities.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"
#include "video/page/video_dialogs.h"

#include <cstddef>
#include <map>
#include <utility>

namespace lp::test {
namespace {

// The number of members of an aggregate: how many initialisers it takes.
struct AnyMember {
  template <typename T>
  operator T() const;
};
// memberCount works by trial brace-initialisation: it keeps adding one AnyMember while T{...}
// still compiles, and returns how many fitted. For example, an aggregate of three members accepts
// T{a, a, a} but not T{a, a, a, a}, so the count is 3.
template <typename T, typename... Members>
constexpr size_t memberCount() {
  if constexpr (requires { T{Members{}..., AnyMember{}}; }) return memberCount<T, Members..., AnyMember>();
  else return sizeof...(Members);
}

// Empties every table the wiring fills, plus the classes registered with CPnClassFactoryCustom, so
// that a later test starts unwired until it calls WireProgram itself.
void clearTables() {
  lp::videoDialogs() = {};
  lp::photoDialogs() = {};
  lp::mainWindowParts() = {};
  lp::feed_ui::feedDialogs() = {};
  CPnClassFactoryCustom::ClearItemClasses();
}

using Entries = std::vector<std::pair<const char*, bool>>;

TEST(WiringTest, EveryEntryOfTheFourTablesIsFilled) {
  lp::program::WireProgram();
  // A new entry fails here until the wiring fills it and this list names it.
  static_assert(memberCount<lp::VideoDialogs>() == 8);
  static_assert(memberCount<lp::PhotoDialogs>() == 9);
  static_assert(memberCount<lp::MainWindowParts>() == 3);
  static_assert(memberCount<lp::StartupDialogs>() == 2);
  static_assert(memberCount<lp::feed_ui::FeedDialogs>() == 6);
  // Taken after WireProgram so that each bool(...) below shows whether the wiring set that entry.
  const lp::VideoDialogs& video = lp::videoDialogs();
  const lp::PhotoDialogs& photo = lp::photoDialogs();
  const lp::MainWindowParts& parts = lp::mainWindowParts();
  const lp::feed_ui::FeedDialogs& feed = lp::feed_ui::feedDialogs();
  // PhotoDialogs::download and pickerFolders may stay empty (the picker offers local files).
  const Entries entries = {
      {"video settings", bool(video.settings)},
      {"video setupWizard", bool(video.setupWizard)},
      {"video propertySheet", bool(video.propertySheet)},
      {"video capability", bool(video.capability)},
      {"video singleUnsupportedFile", bool(video.singleUnsupportedFile)},
      {"video unsupportedFileList", bool(video.unsupportedFileList)},
      {"video convertedVideoPicker", bool(video.convertedVideoPicker)},
      {"video makeFeedManagerWindow", bool(video.makeFeedManagerWindow)},
      {"photo pickPhotos", bool(photo.pickPhotos)},
      {"photo settings", bool(photo.settings)},
      {"photo capability", bool(photo.capability)},
      {"photo missingFiles", bool(photo.missingFiles)},
      {"photo unsupportedFiles", bool(photo.unsupportedFiles)},
      {"photo propertySheet", bool(photo.propertySheet)},
      {"photo pasteClipboardPicture", bool(photo.pasteClipboardPicture)},
      {"startup movieShortCut", bool(parts.startupDialogs.movieShortCut)},
      {"startup singleUnsupportedFile", bool(parts.startupDialogs.singleUnsupportedFile)},
      {"makeFirstRunWizard", bool(parts.makeFirstRunWizard)},
      {"makeHandOverThreads", bool(parts.makeHandOverThreads)},
      {"feed addChannel", bool(feed.addChannel)},
      {"feed channelIntro", bool(feed.channelIntro)},
      {"feed itemProperties", bool(feed.itemProperties)},
      {"feed exportOpml", bool(feed.exportOpml)},
      {"feed pickOpmlFile", bool(feed.pickOpmlFile)},
      {"feed feedSettings", bool(feed.feedSettings)},
  };
  // Each failure prints the entry's name, so one run reports every empty entry, not just the
  // first.
  for (const auto& [name, filled] : entries) EXPECT_TRUE(filled) << name;
  clearTables();
}

// OpenDialog returns how many items the picker holds, whatever its argument, so a non-empty list
// acts as a confirmed choice and GetSelectedList hands back exactly those items.
class StubPicker : public pickbox::QuillDialog {
 public:
  explicit StubPicker(std::vector<pickbox::FileType> items) : items_(std::move(items)) {}
  int OpenDialog(int) override { return int(items_.size()); }
  std::vector<pickbox::FileType> GetSelectedList() override { return items_; }

 private:
  std::vector<pickbox::FileType> items_;
};

// The photo page's Add dialog hands a chosen name on as its bytes, so that the page tells a name
// that is no text from the file shown under the same name.
TEST(WiringTest, ThePhotoPickerKeepsANamesBytes) {
  lp::program::WireProgram();
  pickbox::FileType item;
  // The byte 0xE9 on its own is not valid UTF-8, so this name has no faithful text form.
  item.path = "/tmp/Caf\xE9.jpg";
  // While this maker is set, pickPhotos builds the stub instead of a real dialog. It is reset, and
  // the tables cleared, before the assertions, so a failed ASSERT cannot leave either in place for
  // later tests.
  pickbox::setQuillDialogMaker([item] { return std::make_unique<StubPicker>(std::vector{item}); });
  const std::vector<PickedPhoto> picked = lp::photoDialogs().pickPhotos();
  pickbox::setQuillDialogMaker({});
  clearTables();
  ASSERT_EQ(picked.size(), 1u);
  // The expectation goes through fromBytes, the same conversion the page uses, rather than a
  // literal string.
  EXPECT_EQ(picked.front().path, lp::localpath::fromBytes(item.path));
}

// The video page with the program's wiring; every dialog is recorded by class and answered.
class WiredVideoPageTest : public VideoPageTest {
 protected:
  // The base SetUp runs first so that page_ exists before wiring. The runner records each dialog's
  // class name and copies control 1155's text and the capability table while the dialog still
  // exists. It then returns answer_, which is Cancel unless a test changes it.
  void SetUp() override {
    VideoPageTest::SetUp();
    lp::program::WireProgram();
    BrindleDialog::SetModalRunner([this](BrindleDialog& dialog) {
      shown_ << dialog.metaObject()->className();
      if (auto* list = qobject_cast<CAddFileMsgDlg*>(&dialog)) listText_ = list->Item<QPlainTextEdit>(1155)->toPlainText();
      if (auto* capability = qobject_cast<CCapabilityMovieDlg*>(&dialog)) capabilityTable_ = capability->GetFormatTable();
      return answer_;
    });
  }
  // Undoes SetUp's seams before the base TearDown and clears the tables last, so no stub, fake
  // SCSI target or drive scan outlives this test.
  void TearDown() override {
    BrindleDialog::SetModalRunner(nullptr);
    pickbox::setQuillDialogMaker({});
    g_ScsiPathThrough = nullptr;
    ResetDriveScanForTests();
    VideoPageTest::TearDown();
    clearTables();
  }
  // Writes plain text under a video file name, so the page refuses the file when it checks the
  // contents.
  fs::path notVideo(const std::string& name) {
    const fs::path path = root_.path() / name;
    writeTextFile(path, "not a video");
    return path;
  }
  // The quality is stored under the page's current-user key, and the handle is closed again
  // straight away.
  void setQuality(int quality) {
    fileprops::CFileInfo* info = page_->GetFileInfo();
    auto key = info->GetRegCurrentUserHandleVersion();
    info->SetRegCurrentUser(key, "MOVIE_QUALITY", quality);
    info->CloseRegKeyHandle(key);
  }
  // Players at E: (formats 1 and 7) and F: (no format listed).
  void plugPlayers() {
    std::vector<lp::drives::Drive> drives;
    for (char letter : {'E', 'F'}) {
      lp::drives::Drive drive;
      drive.letter = letter;
      drive.label = "PLAYER";
      drive.root = root_.path() / std::string(1, letter);
      fs::create_directories(drive.root);
      drives.push_back(drive);
    }
    // ResetDriveScanForTests comes after the new table is installed, so the next scan sees drives
    // E and F.
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries(drives));
    ResetDriveScanForTests();
    // From here on, SCSI requests reach the fake target; TearDown sets this back to null.
    g_ScsiPathThrough = &scsi_;
    scsi_.drives['E' - 'A'].makePlayer("Tapeling TL-7");
    scsi_.drives['F' - 'A'].makePlayer("Tapeling TL-0");
    scsi_.drives['F' - 'A'].vendorAnswers[0x0120] = FakeScsiTarget::page(88, 0x0120, 80, {});
  }

  // These fields are filled by the modal runner and read by the tests.
  FakePathThrough scsi_;
  int answer_ = lp::IDCANCEL;
  QStringList shown_;
  QString listText_;
  std::vector<CCapabilityMovieDlg::CodecSizes> capabilityTable_;
};

TEST_F(WiredVideoPageTest, TwoRefusedFilesShowTheListDialogWithBothNames) {
  const fs::path first = notVideo("first.mp4");
  const fs::path second = notVideo("second.mp4");
  const QString a = QString::fromStdString(first.string());
  const QString b = QString::fromStdString(second.string());
  // Each name is followed by its own line ending, the last one included.
  const QString expected = a + QStringLiteral("\n") + b + QStringLiteral("\n");
  struct Road {
    const char* name;
    std::function<void()> add;
  } roads[] = {
      {"drop", [&] { dropFiles({a, b}); }},
      {"Add...", [&] {
         pickbox::FileType one, two;
         one.path = first.string();
         two.path = second.string();
         one.kind = two.kind = 1;
         pickbox::setQuillDialogMaker([one, two] { return std::make_unique<StubPicker>(std::vector{one, two}); });
         // The AddList command opens the picker, which the maker above has replaced with the
         // two-item stub.
         page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("AddList"), {}, {}});
       }},
  };
  // The record is cleared before each road, so each road must show the list dialog by itself.
  for (const Road& road : roads) {
    shown_.clear();
    listText_.clear();
    road.add();
    EXPECT_EQ(shown_, QStringList{QStringLiteral("CAddFileMsgDlg")}) << road.name;
    // Line endings are normalised first, so CRLF and LF text compare equal.
    EXPECT_EQ(listText_.replace(QStringLiteral("\r\n"), QStringLiteral("\n")), expected) << road.name;
    // Refused files must not reach the source list.
    EXPECT_TRUE(sourceNames().isEmpty()) << road.name;
  }
}

// A clip named in bytes that are no text (Latin-1), listed from the command line: its information
// sheet reads the file by those bytes and shows its name with U+FFFD, as the list does.
TEST_F(WiredVideoPageTest, TheInformationSheetOfANameThatIsNoTextReadsTheFile) {
  // The clip lasts 3000 ms and is named in Latin-1 bytes that are not valid UTF-8.
  const fs::path file = clip("Caf\xE9 r\xE9sum\xE9.mp4", {.durationMs = 3000});
  const QString path = lp::localpath::fromBytes(file.string());
  page_->AddSourceFile(path);
  ASSERT_EQ(sourceNames(), QStringList{path});
  std::map<int, QString> general, video;
  BrindleDialog::SetModalRunner([&](BrindleDialog& dialog) {
    // Only a property sheet with two pages is read: page 0 fills general and page 1 fills video,
    // each keyed by control id from its line edits.
    if (auto* sheet = qobject_cast<BrindlePropertySheet*>(&dialog); sheet && sheet->GetPageCount() == 2)
      for (auto [index, fields] : {std::pair{0, &general}, std::pair{1, &video}}) {
        const auto* page = static_cast<const settings_dialog::SheetPage*>(sheet->GetPage(index));
        for (int id : {1023, 1031, 1033, 1035, 1037, 1039})
          if (auto* edit = qobject_cast<QLineEdit*>(page->item(id))) (*fields)[id] = edit->text();
      }
    return lp::IDOK;
  });
  page_->ShowFileProperties(path);
  namespace basic = lp::info_sheet::basic_ids;
  namespace movie = lp::info_sheet::movie_ids;
  // Each of the three 0xE9 bytes shows as one U+FFFD.
  EXPECT_EQ(general[basic::kName], QStringLiteral(u"Caf\uFFFD r\uFFFDsum\uFFFD.mp4"));
  // The size is shown in KiB with one decimal place; for example, 2048 bytes gives "2.0".
  EXPECT_EQ(general[basic::kSize], QString::asprintf("%.1f", double(fs::file_size(file)) / 1024.0));
  EXPECT_EQ(general[basic::kType], QString::fromStdString(lp::info_sheet::DescribeFileType(file.string())));
  EXPECT_EQ(general[basic::kType], lp::resString(228)) << "an MP4 the device plays";
  EXPECT_FALSE(general[basic::kCreated].isEmpty());
  EXPECT_FALSE(general[basic::kModified].isEmpty());
  // 3000 ms shows as seconds, zero-padded to "03".
  EXPECT_EQ(video[movie::kSeconds], QStringLiteral("03"));
}

TEST_F(WiredVideoPageTest, ThePlayersCapabilityDialogShowsOnlyWhenItsFormatsLackTheQuality) {
  plugPlayers();
  struct Case {
    const char* name;
    char drive;
    int quality;
    bool dialog;
    bool answer;
  } cases[] = {
      {"no format 5 at quality 2", 'E', 2, true, false},  // answered Cancel
      {"format 1 listed at quality 8", 'E', 8, false, true},
      {"an empty format list", 'F', 2, false, true},
  };
  // Each case sets its quality first; the drive and its formats stay as plugPlayers left them.
  for (const Case& c : cases) {
    shown_.clear();
    setQuality(c.quality);
    EXPECT_EQ(page_->ConfirmDeviceCapability(c.drive), c.answer) << c.name;
    EXPECT_EQ(shown_, c.dialog ? QStringList{QStringLiteral("CCapabilityMovieDlg")} : QStringList{}) << c.name;
  }
  // Formats 1 and 7: codec 14032 at size 324, codec 339 at sizes 323 and 322.
  ASSERT_EQ(capabilityTable_.size(), 2u);
  EXPECT_EQ(capabilityTable_[0].codec, 14032);
  EXPECT_EQ(capabilityTable_[1].sizes, (std::vector<int>{323, 322}));
}

TEST_F(WiredVideoPageTest, CancellingTheCapabilityDialogReleasesTheBatch) {
  plugPlayers();
  chooseDrive('E');
  setQuality(2);
  dropFiles({QString::fromStdString(clip("to_player.mp4").string())});
  page_->SelectAllSources(true);
  shown_.clear();
  // ExportData starts the transfer to drive E; the capability dialog interrupts it and the runner
  // answers Cancel.
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("ExportData"), {}, {}});
  EXPECT_EQ(shown_, QStringList{QStringLiteral("CCapabilityMovieDlg")});
  EXPECT_FALSE(page_->IsConverting());
  EXPECT_FALSE(g_TransferRunning);
  EXPECT_FALSE(lp::settings::AutoTransferHold::held());
  // Equal counts show that every polling stop made for the batch was matched by a restart.
  EXPECT_EQ(host_.pollStops, host_.pollStarts);
}

// The set-up makes the feed manager window hidden: FeedTray's results reach the feed page and
// its episodes the video list although the window is never shown.
TEST_F(WiredVideoPageTest, FeedTraysResultsAreTakenWithTheFeedWindowNeverShown) {
  // ScopedEnv puts the variable back when the test ends.
  ScopedEnv programData("LP_PROGRAM_DATA", sourceFolder() + "/res/data");  // RSSMain.xml
  // Passing false builds the feed manager window without showing it.
  page_->ShowFeedManager(false);
  lp::FeedManagerWindow* feed = page_->GetFeedManagerWindow();
  ASSERT_NE(feed, nullptr);
  // Needed because options.pickUp below calls CurrentPickUp.
  ASSERT_NE(feed_ui::CurrentPickUp(), nullptr);
  TempFolder common, data, feeds, save;
  const fs::path episode = feeds.path() / "episode.mp4";
  writeTextFile(episode, "video");
  // These three hand-over files are the results FeedImportCycle is expected to take and then
  // delete.
  writeTextFile(common.path() / handover::kAutoUpdateFile, "[RSSAutoUpdate]\r\n");
  writeTextFile(common.path() / handover::kVideoNameFile, episode.string() + "\r\nhttp://e/episode.mp4\r\n");
  writeTextFile(feeds.path() / handover::kAddFileListFile, episode.string() + "\r\n");
  handover::HandOverPolling::Options options;
  options.periodMs = 20;
  options.folders = [&] { return handover::PollingFolders{common.path(), data.path(), feeds.path(), save.path()}; };
  options.pickUp = feed_ui::CurrentPickUp;
  options.feedUpdateRunning = [] { return false; };
  handover::HandOverPolling polling(std::move(options));
  polling.Attach(&host_, page_);
  // With Delivered, the host reports the episode as handed on, so the cycle removes the files.
  host_.sendResult = SendResult::Delivered;
  // The cycle is called directly instead of waiting for the 20 ms period.
  polling.FeedImportCycle();
  EXPECT_FALSE(fs::exists(common.path() / handover::kAutoUpdateFile));
  EXPECT_FALSE(fs::exists(common.path() / handover::kVideoNameFile));
  EXPECT_FALSE(fs::exists(feeds.path() / handover::kAddFileListFile));
  EXPECT_EQ(host_.sentAdded(), QStringList{QString::fromStdString(episode.string())});
  EXPECT_FALSE(feed->window()->isVisible());
}

}  // namespace
}  // namespace lp::test
