// The panel's frame, commands, sorting, view modes and button states.
#include "page_fixture.h"

#include "help/html_help.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <climits>
#include <cstdint>

#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "fake_scsi_target.h"
#include "platform/drive_table.h"
#include "brindle/window_fit.h"
#include "fakes.h"
#include "recording_feed_window.h"
#include "told_decoration.h"
#include "fileprops/FileInfo.h"
#include "video/model/texts.h"
#include "drive_helpers/drive_helpers.h"

namespace lp::test {
namespace {

// Goes through std::string, which fromStdString reads as UTF-8; the names made in this file are
// plain text.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Adds n clips (copies of one, under their own names) through the command-line road.
QStringList addClips(CPnItemMovieFileViewerPanel* page, const fs::path& folder, const fs::path& source, int n) {
  QStringList paths;
  for (int i = 0; i < n; ++i) {
    // Each copy has its own name, e.g. n = 3 gives "clip 0.mp4", "clip 1.mp4" and "clip 2.mp4";
    // overwriting lets a folder be filled again.
    const fs::path copy = folder / ("clip " + std::to_string(i) + ".mp4");
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    page->AddSourceFile(q(copy));
    paths << q(copy);
  }
  return paths;
}

TEST_F(VideoPageTest, CommandsDoNothingWhileAModalDialogRuns) {
  SetModalState(nullptr, false);
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("LargeIconButtonHandler"), {}, {}});
  EXPECT_FALSE(page_->IsLargeIconMode(true));
  SetModalState(nullptr, true);
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("LargeIconButtonHandler"), {}, {}});
  EXPECT_TRUE(page_->IsLargeIconMode(true));
}

TEST_F(VideoPageTest, MenuFromTheKeyboardOpensBesideTheElement) {
  TempFolder tmp;
  addClips(page_, tmp.path(), clip("plain.mp4"), 1);
  auto* element = page_->GetSourceList()->GetElement(0);
  QPoint shownAt(-1, -1);
  int menuShown = 0;
  // The fake menu records which menu and point the page asked for and returns command 40085, which
  // the page then runs as if the user had chosen it.
  CItem::SetPopupMenuHandler([&](const CItem&, int menuId, const std::vector<lp::MenuEntry>& entries, QPoint point) {
    menuShown = menuId;
    shownAt = point;
    EXPECT_FALSE(entries.empty());
    return 40085;  // select all
  });
  page_->GetSourceList()->SetSelectAll(false);
  // The point "-1,-1" stands for a menu opened from the keyboard; with it the page picks the point
  // itself, 10 pixels in and halfway down the element, as checked below.
  page_->OnCommand({QStringLiteral("ListView"), QStringLiteral("Menu"), CPnHookCommandSender::ItemPtr2String(element),
                    QStringLiteral("-1,-1")});
  // Cleared right after use so the handler, which captures this test's locals, does not outlive
  // them.
  CItem::SetPopupMenuHandler(nullptr);
  EXPECT_EQ(menuShown, 220);
  EXPECT_EQ(shownAt, QPoint(10, element->GetRect().height() / 2));
  EXPECT_EQ(page_->GetSourceList()->GetSelectedCount(), 1);
}

TEST_F(VideoPageTest, RemovingPositionsTwoAndFiveKeepsImageIndexesConsecutive) {
  TempFolder tmp;
  const QStringList paths = addClips(page_, tmp.path(), clip("plain.mp4"), 6);
  fileprops::CFileInfo* info = page_->GetFileInfo();
  // Image indexes 0 to 5 match the list positions before anything is removed.
  for (int i = 0; i < 6; ++i) info->SetImageIndex(paths[i].toStdString(), i);
  // A stored thumbnail outside the library's folder is never deleted with its source.
  writeTextFile(tmp.path() / "mine.jpg", "user's picture");
  info->SetFileThumnailPath(paths[1].toStdString(), (tmp.path() / "mine.jpg").string());
  auto* list = page_->GetSourceList();
  list->SetSelectAll(false);
  list->SetElementSelect(1, true);
  list->SetElementSelect(4, true);
  // Rows 1 and 4 go; the four left must be renumbered 0 to 3 with no gap, not keep 0, 2, 3, 5.
  page_->RemoveSelectedSources();
  EXPECT_EQ(sourceNames(), (QStringList{paths[0], paths[2], paths[3], paths[5]}));
  std::vector<int> indexes;
  for (const QString& path : sourceNames()) indexes.push_back(info->GetImageIndex(path.toStdString()));
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(fs::exists(tmp.path() / "mine.jpg"));
  // The library's own thumbnail goes with its source.
  const fs::path own = fs::path(Movie::GetThumbFolder()) / "TH00000001.thm";
  writeTextFile(own, "thumbnail");
  // Row 0 still holds paths[0] after the first removal, so selecting row 0 below removes exactly
  // this source.
  info->SetFileThumnailPath(paths[0].toStdString(), own.string());
  list->SetSelectAll(false);
  list->SetElementSelect(0, true);
  page_->RemoveSelectedSources();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(paths[1].toStdString()));  // the video itself is never touched
}

TEST_F(VideoPageTest, SortByNameTogglesAndSurvivesARestart) {
  TempFolder tmp;
  const fs::path source = clip("plain.mp4");
  for (const char* name : {"b.mp4", "A.mp4", "c.mp4"}) {
    fs::copy_file(source, tmp.path() / name);
    page_->AddSourceFile(q(tmp.path() / name));
  }
  const auto names = [&] {
    QStringList result;
    for (const QString& path : sourceNames()) result << QString::fromStdString(fs::path(path.toStdString()).filename().string());
    return result;
  };
  page_->OnCommand({QStringLiteral("ListView"), QStringLiteral("SortFileList"), {}, QStringLiteral("FileName")});
  EXPECT_EQ(names(), (QStringList{"c.mp4", "b.mp4", "A.mp4"}));  // "FileName" was the sorted column
  // CheckDown marks the descending order just seen and CheckUp the ascending one; a column not
  // sorted by shows Normal.
  EXPECT_EQ(page_->GetSourceList()->GetColumnMode(QStringLiteral("FileName")), "CheckDown");
  page_->OnCommand({QStringLiteral("ListView"), QStringLiteral("SortFileList"), {}, QStringLiteral("FileName")});
  EXPECT_EQ(names(), (QStringList{"A.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ(page_->GetSourceList()->GetColumnMode(QStringLiteral("FileName")), "CheckUp");
  EXPECT_EQ(page_->GetSourceList()->GetColumnMode(QStringLiteral("Long")), "Normal");
  // Large-icon mode is part of the state that must come back after the restart.
  page_->SetLargeIconMode(true);

  // A restart: the page saves its state and a new one sorts its list the same way.
  const QStringList before = sourceNames();
  // The old page is destroyed before a new stage is built from the same data files, found through
  // the LP_SOURCE_DIR environment variable.
  stage_.reset();
  stage_ = std::make_unique<CPnStageCustom>();
  const QString data = QString::fromUtf8(std::getenv("LP_SOURCE_DIR")) + QStringLiteral("/res/data/");
  ASSERT_TRUE(stage_->Create(&window_, data + QStringLiteral("Clipwright/Data/App.xml"), data + QStringLiteral("Data_Image/IMAGE_PGS")));
  page_ = stage_->Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"), QStringLiteral("CPnItemMovieFileViewerPanel"));
  page_->SetOwnerWindow(&host_);
  // Sources are added in reverse so the check below shows the new page sorted them instead of
  // keeping the order they came in.
  for (auto it = before.rbegin(); it != before.rend(); ++it) page_->AddSourceFile(*it);
  page_->InitPanel();
  EXPECT_EQ(sourceNames(), before);
  EXPECT_EQ(page_->GetSourceSortColumn(), "FileName");
  EXPECT_GE(page_->GetSourceSortOrder(), 1);
  EXPECT_TRUE(page_->IsLargeIconMode(true));
  EXPECT_FALSE(page_->IsLargeIconMode(false));
}

// The longest output a device takes, as a damaged or hand-edited machine store may hold it: the
// seconds are read into the range whose milliseconds an int holds, never multiplied past it.
TEST_F(VideoPageTest, AStoredDeviceLengthOfAnyNumberIsReadInRange) {
  // The largest whole-second value whose milliseconds fit a 32-bit int: INT_MAX / 1000 is 2147483
  // seconds, times 1000 is 2147483000 ms.
  constexpr int kLongestMs = INT_MAX / 1000 * 1000;
  const struct {
    uint32_t stored;
    int ms;
  } cases[] = {{3, 3000}, {0x7FFFFFFFu, kLongestMs}, {0x80000000u, kLongestMs}, {0xFFFFFFFFu, kLongestMs}};
  for (const auto& c : cases) {
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
        .writeDword("MAX_MOVIE_SIZE", c.stored);
    // The page takes the stored value each time InitPanel runs, which is what lets each case be
    // seen here.
    page_->InitPanel();
    EXPECT_EQ(page_->GetMaxMovieSizeMs(), c.ms) << std::hex << c.stored;
  }
}

TEST_F(VideoPageTest, UnknownSortColumnCountsAsFileName) {
  // Neither "Picture" nor an unknown name becomes the sort column; both leave FileName.
  page_->SortSourceList(QStringLiteral("Picture"));
  EXPECT_EQ(page_->GetSourceSortColumn(), "FileName");
  page_->SortSourceList(QStringLiteral("NoSuchColumn"));
  EXPECT_EQ(page_->GetSourceSortColumn(), "FileName");
}

TEST_F(VideoPageTest, ButtonsFollowTheSelection) {
  TempFolder tmp;
  RecordingDesktopOpener desktop;
  SetDocumentOpener(&desktop);
  const QStringList paths = addClips(page_, tmp.path(), clip("plain.mp4"), 2);
  // Only the first clip is listed as having a program, so preview is enabled for row 0 and not for
  // row 1.
  desktop.withApplication.push_back(paths[0].toStdString());
  auto* list = page_->GetSourceList();
  auto button = [&](const char* name) {
    return page_->SearchChild<CPnItemButton>(QLatin1String(name), QStringLiteral("CPnItemButton"));
  };
  list->SetSelectAll(false);
  page_->UpdateButtons();
  EXPECT_FALSE(button("DeleteButton")->IsEnable());
  // The select-all button's title is string 378 while not every row is selected and 379 once all
  // are.
  EXPECT_EQ(button("AllSelectButton")->GetButtonTitle(), lp::resString(378));
  list->SetElementSelect(0, true);
  page_->UpdateButtons();
  EXPECT_TRUE(button("DeleteButton")->IsEnable());
  EXPECT_TRUE(button("PreviewButton")->IsEnable());
  list->SetSelectAll(false);
  list->SetElementSelect(1, true);
  page_->UpdateButtons();
  EXPECT_FALSE(button("PreviewButton")->IsEnable());  // no program for its type
  // Until the desktop answers for a type the button keeps its state; the menu rule counts the
  // type as without a program.
  desktop.pending.push_back(paths[1].toStdString());
  for (int row : {0, 1}) {
    list->SetSelectAll(false);
    list->SetElementSelect(row, true);
    page_->UpdateButtons();
    EXPECT_TRUE(button("PreviewButton")->IsEnable()) << row;
  }
  // CanPreviewSelectedSource is the menu rule: with row 1 selected and its answer pending it says
  // no, while the button above stayed enabled.
  EXPECT_FALSE(page_->CanPreviewSelectedSource());
  desktop.pending.clear();
  page_->UpdateButtons();
  EXPECT_FALSE(button("PreviewButton")->IsEnable());
  list->SetSelectAll(true);
  page_->UpdateButtons();
  EXPECT_EQ(button("AllSelectButton")->GetButtonTitle(), lp::resString(379));
  EXPECT_FALSE(button("DeleteRButton")->IsEnable());  // no target drive
  page_->UpdateAreaVisibility();
  // With no target drive chosen, the disabled placeholder area is shown instead of the target
  // area.
  EXPECT_TRUE(page_->SearchChildCItem(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItemWindow"))->IsVisible());
  EXPECT_FALSE(page_->SearchChildCItem(QStringLiteral("TargetArea"), QStringLiteral("CPnItemWindow"))->IsVisible());
  SetDocumentOpener(nullptr);
}

TEST_F(VideoPageTest, PreviewStopsAtAPickerItem) {
  TempFolder tmp;
  RecordingDesktopOpener desktop;
  SetDocumentOpener(&desktop);
  const QStringList paths = addClips(page_, tmp.path(), clip("plain.mp4"), 3);
  // Only the middle clip gets contents type 5; with all three selected, just paths[2] is opened
  // and one message, string 14026, is shown.
  page_->GetFileInfo()->SetFileContentsType(paths[1].toStdString(), 5);
  page_->GetSourceList()->SetSelectAll(true);
  page_->PreviewSelectedSources();
  EXPECT_EQ(desktop.documents, std::vector<std::string>{paths[2].toStdString()});
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(14026));
  SetDocumentOpener(nullptr);
}

TEST_F(VideoPageTest, RenameAcceptsUpTo122CharactersAndNothingDuringATransfer) {
  TempFolder tmp;
  const QStringList paths = addClips(page_, tmp.path(), clip("plain.mp4"), 1);
  auto* list = page_->GetSourceList();
  const QString old = list->GetElement(0)->GetText(QStringLiteral("FileName"));
  const QString wide = QString::fromUtf8("\xE6\x98\xA0");  // one character, three bytes
  // Limits count characters, not bytes: 122 three-byte characters (366 bytes) are kept while 123
  // of either width are refused, an empty title is refused, and nothing is kept while
  // g_TransferRunning is set.
  struct Case {
    QString title;
    bool transfer;
    bool kept;
  } cases[] = {
      {wide.repeated(123), false, false},
      {QString(123, QLatin1Char('t')), false, false},
      {QString(), false, false},
      {wide.repeated(122), true, false},
      {wide.repeated(122), false, true},
  };
  for (const Case& c : cases) {
    // The global transfer flag is set per case and cleared after the loop so later tests see no
    // transfer.
    g_TransferRunning = c.transfer;
    ASSERT_TRUE(list->DoTextEditMode(0, QStringLiteral("FileName")));
    list->GetElement(0)->SetText(QStringLiteral("FileName"), c.title);
    // The edit is driven as the list view would: enter edit mode, set the text, report the change,
    // then end the edit.
    list->OnPnListViewElementTextChanged(0, QStringLiteral("FileName"), c.title);
    list->EndTextEdit(false);
    const QString shown = list->GetElement(0)->GetText(QStringLiteral("FileName"));
    EXPECT_EQ(shown, c.kept ? c.title : old) << c.title.size();
  }
  g_TransferRunning = false;
  // Only the last case was kept, so the stored title is the 122-character one, counted as changed
  // once, with state text 203 in the row.
  EXPECT_EQ(QString::fromStdString(page_->GetFileInfo()->GetFileTitle(paths[0].toStdString())), wide.repeated(122));
  EXPECT_EQ(list->GetElement(0)->GetText(QStringLiteral("State")), lp::resString(203));
  EXPECT_EQ(page_->GetFileInfo()->GetFileTitleChange(paths[0].toStdString()), 1);
  EXPECT_FALSE(page_->IsTitleTooLong(paths[0]));
}

TEST_F(VideoPageTest, QualityBoxShowsTheSettingsOrTheProfile) {
  auto* box = page_->SearchChild<CPnItemTextBox>(QStringLiteral("Quality"), QStringLiteral("CPnItemTextBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetText(), lp::video::SettingsBoxText(0, 0, 0, 0));
  fileprops::CFileInfo* info = page_->GetFileInfo();
  auto key = info->GetRegCurrentUserHandleVersion();
  // Storing quality 3 and sound 1 turns the box into three lines joined by CRLF: strings 190,
  // 14021 and 206.
  info->SetRegCurrentUser(key, "MOVIE_QUALITY", 3);
  info->SetRegCurrentUser(key, "MOVIE_SOUND", 1);
  info->CloseRegKeyHandle(key);
  page_->RefreshQualityText();
  EXPECT_EQ(box->GetText(), lp::resString(190) + "\r\n" + lp::resString(14021) + "\r\n" + lp::resString(206));
}

// Screen of a fixed size whose work area loses panel pixels at the bottom, so sizes are computed
// without a real display.
class FixedScreen : public lp::ScreenInfo {
 public:
  FixedScreen(QSize size, int panel) : size_(size), panel_(panel) {}
  QRect primaryGeometry() const override { return QRect(QPoint(), size_); }
  QRect primaryAvailableGeometry() const override { return QRect(0, 0, size_.width(), size_.height() - panel_); }
  QList<QRect> screenGeometries() const override { return {primaryGeometry()}; }

 private:
  QSize size_;
  int panel_;
};

TEST_F(VideoPageTest, FeedWindowSizeFollowsTheScreen) {
  EXPECT_EQ(CPnItemMovieFileViewerPanel::FeedWindowSize(FixedScreen({1024, 768}, 40)), QSize(960, 680));
  EXPECT_EQ(CPnItemMovieFileViewerPanel::FeedWindowSize(FixedScreen({800, 600}, 40)), QSize(760, 570));
}

// The feed window first opens with its whole frame, decoration included, centred on the screen
// where the work area holds it, and inside the work area.
TEST_F(VideoPageTest, TheFeedWindowsFirstFrameLiesInsideTheWorkArea) {
  // Frames are centred on the whole screen, e.g. 1024x768: x = (1024 - 960) / 2 = 32, y = (768 -
  // 680) / 2 = 44, bottom 724 inside the 728-high work area; on 800x600 with a 40 px panel the
  // centred frame would end at 15 + 570 = 585, past 560, so it moves to 0 and is cut to 560.
  struct Case {
    QSize screen;
    int panel;
    QRect frame;
  } cases[] = {
      {{1366, 768}, 0, {203, 24, 960, 720}},
      {{1024, 768}, 40, {32, 44, 960, 680}},
      {{1024, 600}, 0, {132, 15, 760, 570}},
      {{800, 600}, 40, {20, 0, 760, 560}},  // moved up and shrunk to the work area
  };
  for (const Case& c : cases) {
    const FixedScreen screens(c.screen, c.panel);
    EXPECT_EQ(CPnItemMovieFileViewerPanel::FeedWindowFrame(screens), c.frame) << c.screen.width();
  }
}

// The feed window's frame is that rectangle: its client is the frame without the decoration the
// window manager tells.
TEST_F(VideoPageTest, TheFeedWindowsClientLeavesRoomForTheDecoration) {
  QWidget window;
  // The page builds its feed window through this hook; the fake's shownAs points at the local
  // widget, whose geometry is checked below.
  lp::videoDialogs().makeFeedManagerWindow = [&window] {
    auto feed = std::make_unique<lp::test::RecordingFeedWindow>();
    feed->shownAs = &window;
    return feed;
  };
  FixedScreen screens({1366, 768}, 0);
  lp::SetScreenInfo(&screens);
  // The expected client is the frame shrunk by these margins, e.g. 203,24 960x720 becomes 204,44
  // 958x695.
  const QMargins decoration(1, 20, 1, 5);  // openbox's
  lp::test::ToldDecoration told(decoration);
  page_->ShowFeedManager(false);  // made hidden as the main window sets up: not placed yet
  page_->ShowFeedManager(true);
  // Screen info is reset before the checks; FeedWindowFrame takes the screens directly and needs
  // no global.
  lp::SetScreenInfo(nullptr);
  const QRect frame = CPnItemMovieFileViewerPanel::FeedWindowFrame(screens);
  EXPECT_EQ(window.geometry(), frame.marginsRemoved(decoration));
}

TEST_F(VideoPageTest, DriveComboBlinksWithoutBlockingTheEventLoop) {
  auto* combo = page_->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  ASSERT_NE(combo, nullptr);
  page_->setTargetDriveLetter('Q');  // the combo will not show Q
  // The call returns in the middle of the blink: the rest runs on timers of the event loop.
  page_->RefreshDriveCombo(false);
  EXPECT_TRUE(page_->IsDriveComboBlinking());
  EXPECT_FALSE(combo->IsVisible());
  QElapsedTimer timer;
  timer.start();
  while (page_->IsDriveComboBlinking() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(page_->IsDriveComboBlinking());
  EXPECT_TRUE(combo->IsVisible());
}

}  // namespace
}  // namespace lp::test

namespace lp::test {
namespace {

// Rows are drawn before the road gives them their file (a drop, the saved list at start): such a
// row reads no file and leaves no warning on stderr.
TEST_F(VideoPageTest, ARowWithoutItsFileYetReadsNothing) {
  // Static because the handler is a plain function pointer and cannot capture; cleared so an
  // earlier run leaves nothing in it.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
    warnings << text;
  });
  // Two rows exist with no file set; grab paints the page so those rows are drawn.
  ASSERT_TRUE(page_->GetSourceList()->CreateElements(2));
  page_->grab();
  // The previous handler is restored before the check so a failure leaves Qt's logging as it was.
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.filter(QStringLiteral("No file name specified")).isEmpty()) << warnings.join('\n').toStdString();
}

// The Help button (and menu 40041, routed to the same command) opens the help on the page's
// own topic.
TEST_F(VideoPageTest, HelpOpensThePagesTopic) {
  // Records each request as text: a topic string, or the path followed by the numeric context.
  struct Recorder : lp::HelpViewer {
    void DisplayTopic(const QString& request) override { requests << request; }
    void HelpContext(const QString& path, long context) override { requests << path + QStringLiteral(" %1").arg(context); }
    QStringList requests;
  } viewer;
  const fs::path file = root_.path() / "help.html";
  writeTextFile(file, "<html></html>");
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
      .writeString("HELPPATH", file.string());
  lp::SetHelpViewer(&viewer);
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("HelpButton"), {}, {}});
  lp::SetHelpViewer(nullptr);
  const QString path = QString::fromStdString(file.string());
  EXPECT_EQ(viewer.requests, (QStringList{path + QStringLiteral("::/IDH_MOV_GUI"), path + QStringLiteral(" 1100")}));
}

TEST_F(VideoPageTest, CapabilityDialogOnlyForAPlayerLackingTheQualitysFormat) {
  FakePathThrough scsi;
  TempFolder drives;
  lp::drives::Drive e;
  e.letter = 'E';
  e.label = "PLAYER";
  e.root = drives.path() / "E";
  fs::create_directories(e.root);
  // One drive E, backed by a temporary folder, replaces the process's drive table; the scan is
  // reset so it reads the new table.
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  ResetDriveScanForTests();
  g_ScsiPathThrough = &scsi;
  scsi.drives['E' - 'A'].makePlayer("Tapeling TL-7");  // formats 1 and 7
  std::vector<std::vector<int>> shown;
  // The fake records the formats it was shown and answers no, so ConfirmDeviceCapability returns
  // false only when the dialog ran.
  lp::videoDialogs().capability = [&](const std::vector<int>& formats) {
    shown.push_back(formats);
    return false;
  };
  fileprops::CFileInfo* info = page_->GetFileInfo();
  const struct {
    int quality;
    bool answer;
  } cases[] = {{2, false}, {8, true}, {4, true}};
  for (const auto& c : cases) {
    auto key = info->GetRegCurrentUserHandleVersion();
    info->SetRegCurrentUser(key, "MOVIE_QUALITY", c.quality);
    info->CloseRegKeyHandle(key);
    EXPECT_EQ(page_->ConfirmDeviceCapability('E'), c.answer) << c.quality;
  }
  EXPECT_EQ(shown, (std::vector<std::vector<int>>{{1, 7}}));

  // Choosing the drive reloads the target list and keeps its sort column and direction.
  page_->SortTargetList(QStringLiteral("Long"));
  // The second call on Long turns its direction, ending in CheckDown as asserted below.
  page_->SortTargetList(QStringLiteral("Long"));
  auto* target = page_->GetTargetList();
  ASSERT_EQ(target->GetColumnMode(QStringLiteral("Long")), "CheckDown");
  page_->RefreshDriveCombo(false);
  auto* combo = page_->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  int entry = -1;
  for (int i = 0; i < combo->GetStringNumber(); ++i)
    if (combo->GetString(i).mid(1, 1) == QLatin1String("E")) entry = i;
  ASSERT_GE(entry, 0);
  combo->SelectString(entry);
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("TDriveChange"), {}, {}});
  EXPECT_EQ(page_->targetDriveLetter(), 'E');
  EXPECT_EQ(target->GetColumnMode(QStringLiteral("Long")), "CheckDown");
  // Every poll start the host saw has a matching stop after the drive change.
  EXPECT_EQ(host_.pollStops, host_.pollStarts);
  // Restores the globals set above so the next test sees the real drive table and no fake
  // path-through.
  g_ScsiPathThrough = nullptr;
  ResetDriveScanForTests();
  lp::drives::DriveTable::setProcessTable(nullptr);
}

}  // namespace
}  // namespace lp::test
