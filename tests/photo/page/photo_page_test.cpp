// The photo page's lists, conversion, target list, deletion, setting texts, capacity, preview
// and saved list.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_windows/progress_dlg.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fake_volume_query.h"
#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "photo_page_fixture.h"
#include "photo/page/still_panel.h"
#include "picture_fixture.h"
#include "platform/drive_table.h"
#include "platform/paths.h"
#include "test_support.h"
#include "platform/resources.h"

namespace lp::test {
namespace {

TEST_F(PhotoPageTest, AddedPhotosShowTheirUprightSizeDateAndTurnedThumbnail) {
  const QString upright = photo("a.jpg");
  // The unreadable c.prc is listed like the others: it keeps its row, and its Size cell shows
  // resource 377 instead of a width and height.
  const QString sideways = photo("b.jpg", 6, "");
  const QString unreadable = QString::fromStdString((folder_.path() / "c.prc").string());
  QFile bad(unreadable);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();
  page_->AddSourceFileList({upright, sideways, unreadable});
  List* source = page_->GetSourceList();
  EXPECT_EQ(names(source), (QStringList{upright, sideways, unreadable}));
  EXPECT_EQ(texts(source, QStringLiteral("FileName")), (QStringList{"a.jpg", "b.jpg", "c.prc"}));
  // Sizes are shown upright: b.jpg carries orientation code 6, so it reads 480x640 where a.jpg
  // reads 640x480.
  EXPECT_EQ(texts(source, QStringLiteral("Size")), (QStringList{"640x480", "480x640", lp::resString(377)}));
  EXPECT_FALSE(source->GetElement(0)->GetText(QStringLiteral("Date")).isEmpty());
  // b.jpg is made with an empty third argument to photo(), and its Date cell is expected to be
  // empty.
  EXPECT_TRUE(source->GetElement(1)->GetText(QStringLiteral("Date")).isEmpty());

  // The thumbnail is upright, then turned by the page's code; the file never changes.
  const QByteArray before = [&] { QFile f(sideways); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  // Rotation acts on the selection, so only row 1 is selected to turn the sideways photo alone.
  source->SetSelectAll(false);
  source->SetElementSelect(1, true);
  page_->RotateSelected90();
  // The turn is recorded in the page's FileInfo under the path; the byte comparison below shows it
  // never reaches the file.
  EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(sideways.toStdString()), 6);
  // MakeThumbnail gets code 6 and returns a 95x71 landscape image whose red corner lies where
  // turned(uprightCorner(6), 6) puts it, so the code first makes the picture upright and then
  // turns it.
  const QImage thumb = lp::photo::MakeThumbnail(sideways, 6, 1);
  EXPECT_EQ(thumb.size(), QSize(95, 71));
  EXPECT_EQ(redCorner(thumb), int(turned(uprightCorner(6), 6)));
  const QByteArray after = [&] { QFile f(sideways); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  EXPECT_EQ(before, after);

  // Adding the same photo again adds nothing and says so once.
  page_->AddSourceFileList({upright});
  // Re-adding a listed path keeps three rows; shownTexts holds only resource 109, so the first add
  // showed nothing.
  EXPECT_EQ(source->GetElementCount(), 3);
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(109)});
}

TEST_F(PhotoPageTest, QuarterTurnsCycleThroughTheOrientationCodes) {
  const QString path = photo("a.jpg");
  page_->AddSourceFileList({path});
  const struct {
    bool clockwise;
    int expected;
  } steps[] = {{true, 6}, {true, 3}, {true, 8}, {true, 0}, {false, 8}, {false, 3}};
  for (const auto& step : steps) {
    // Row 0 is selected before every turn so that each step applies to it.
    page_->GetSourceList()->SetElementSelect(0, true);
    step.clockwise ? page_->RotateSelected90() : page_->RotateSelected270();
    EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(path.toStdString()), step.expected);
  }
  // A photo deleted meanwhile: nothing turns, the selection is cleared.
  QFile::remove(path);
  page_->GetSourceList()->SetElementSelect(0, true);
  page_->RotateSelected90();
  // With the file gone, the turn is refused: the code stays at 3 (the table's last value), the
  // selection is emptied and resource 174 is shown.
  EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(path.toStdString()), 3);
  EXPECT_EQ(page_->GetSourceList()->GetSelectedCount(), 0);
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(174)});
}

TEST_F(PhotoPageTest, ConvertsIntoTheCardsCameraFolderAndListsTheResult) {
  fs::create_directories(card_ / "DCIM/100ABCDE");
  photo("ABCD0050.JPG", 0, "2020:01:01 00:00:00", card_ / "DCIM/100ABCDE");
  chooseCard();
  List* target = page_->GetTargetList();
  // A camera photo is shown as folder number, dash and file number: ABCD0050.JPG in 100ABCDE
  // becomes "100-0050".
  EXPECT_EQ(texts(target, QStringLiteral("FileName")), QStringList{"100-0050"});

  const QString first = photo("first.jpg", 6);
  const QString second = photo("second.png");
  page_->AddSourceFileList({first, second});
  page_->ConvertSelectedStills();
  settle();
  EXPECT_EQ(page_->GetSourceList()->GetElementCount(), 0);
  // Converted photos go into a new folder numbered one above the highest (101LPORT), named
  // LPST0001.JPG onward. They leave the source list and show as 101-0001 and 101-0002.
  EXPECT_EQ(texts(target, QStringLiteral("FileName")), (QStringList{"100-0050", "101-0001", "101-0002"}));
  const fs::path written = card_ / "DCIM/101LPORT/LPST0001.JPG";
  ASSERT_TRUE(fs::exists(written));
  // Default settings (the whole size): the picture upright.
  EXPECT_EQ(QImageReader(QString::fromStdString(written.string())).size(), QSize(480, 640));
  EXPECT_TRUE(sink_.shown().empty());
  // No message was recorded, and the transfer flag is clear again once the conversion has settled.
  EXPECT_FALSE(g_TransferRunning.load());
}

// A card that takes no photo: one message saying why, every photo kept, nothing written.
TEST_F(PhotoPageTest, ACardThatTakesNoPhotoShowsOneMessageSayingWhyAndKeepsEveryPhoto) {
  const fs::path lastCameraFolder = card_ / "DCIM/999CANON";
  const struct {
    const char* name;
    std::function<void()> spoil;
    int message;
  } cases[] = {
      // Root writes into a 0555 folder all the same: the card is taken out instead.
      {"read-only", [this] { if (geteuid() != 0) chmod(card_.c_str(), 0555); else fs::remove_all(card_); }, 118},
      {"taken out", [this] { fs::remove_all(card_); }, 118},
      // Room enough, but no camera folder number left after a camera's folder 999.
      {"camera folder 999", [&] { lp::test::writeTextFile(lastCameraFolder / "IMG_0001.JPG", "x"); }, 15796},
  };
  // Each case starts from a fresh card and a fresh message count. The three photos are added only
  // on the first pass, because a failed conversion is expected to keep them all listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(card_);
    chooseCard();
    if (page_->GetSourceList()->GetElementCount() == 0)
      page_->AddSourceFileList({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")});
    const qsizetype before = shownTexts().size();
    page_->SelectAllSources(true);
    // The fault comes after the card is chosen and the photos selected, so the page meets it only
    // while converting.
    c.spoil();
    page_->ConvertSelectedStills();
    settle();
    // The card is put back (created again, mode 0755, folder 999 removed) before the checks, so
    // cardFiles can read it and the next case starts clean.
    fs::create_directories(card_);
    chmod(card_.c_str(), 0755);
    fs::remove_all(lastCameraFolder);
    EXPECT_EQ(page_->GetSourceList()->GetElementCount(), 3);
    EXPECT_EQ(shownTexts().mid(before), QStringList{lp::resString(c.message)});
    EXPECT_TRUE(cardFiles().empty());
  }
}

TEST_F(PhotoPageTest, ClosingTheProgressWindowStopsTheBatchLeavingNoHalfFile) {
  chooseCard();
  QStringList photos;
  for (int i = 0; i < 6; ++i) photos << photo("p" + std::to_string(i) + ".jpg");
  page_->AddSourceFileList(photos);
  // A zero-delay timer fires once the event loop turns, here while ConvertSelectedStills runs, and
  // cancels the progress dialog if one is open.
  QTimer::singleShot(0, page_, [this] {
    if (CPnProgressDlg* dialog = page_->GetProgressDialog()) dialog->OnCancel();
  });
  page_->ConvertSelectedStills();
  settle();
  // The only message is resource 264.
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(264)});
  // Every photo either was written whole and left the list, or stayed listed.
  const int written = int(cardFiles().size());
  // At least one photo must still be listed, so the cancel took effect before the batch ended.
  EXPECT_LT(written, 6);
  EXPECT_EQ(page_->GetSourceList()->GetElementCount() + written, 6);
  // Each file on the card must decode, so none was left half written.
  for (const fs::path& file : cardFiles()) EXPECT_FALSE(QImageReader(QString::fromStdString(file.string())).read().isNull());
}

TEST_F(PhotoPageTest, TheTargetListShowsCameraFolderPhotosOnly) {
  const fs::path folder = card_ / "DCIM/100ABCDE";
  // The photos in 099ABCDE and MISC are expected not to appear in the list below.
  fs::create_directories(card_ / "DCIM/099ABCDE");
  fs::create_directories(card_ / "DCIM/MISC");
  photo("ABCD0001.JPG", 0, "", folder);
  photo("PICTURE.JPG", 0, "", folder);
  photo("ABCD0003.JPG", 0, "", card_ / "DCIM/099ABCDE");
  photo("ABCD0004.JPG", 0, "", card_ / "DCIM/MISC");
  QFile prc(QString::fromStdString((folder / "ABCD0002.PRC").string()));
  ASSERT_TRUE(prc.open(QIODevice::WriteOnly));
  prc.write(QByteArray(64, 'x'));
  prc.close();
  // A FIFO with no writer sits among the photos; the test finishes only if listing never blocks on
  // it, and it is expected not to be listed.
  ASSERT_EQ(mkfifo((folder / "ABCD0005.JPG").c_str(), 0600), 0);
  QFile(QString::fromStdString((folder / "notes.txt").string())).open(QIODevice::WriteOnly);
  chooseCard();
  List* target = page_->GetTargetList();
  // Sorted by name; a name without camera number shows "_", an unreadable picture its name.
  EXPECT_EQ(texts(target, QStringLiteral("FileName")), (QStringList{"100-0001", "100_TURE", "ABCD0002.PRC"}));
  EXPECT_EQ(texts(target, QStringLiteral("Size")), (QStringList{"640x480", "640x480", lp::resString(377)}));
  const auto& entries = page_->GetTargetFiles();
  ASSERT_EQ(entries.size(), 3u);
  // The readable flags match the Size column: only the .PRC row is unreadable.
  EXPECT_EQ((std::vector<int>{entries[0].readable, entries[1].readable, entries[2].readable}), (std::vector<int>{1, 1, 0}));
  EXPECT_TRUE(target->IsVisible());
  // The loader's pictures are drawn: the red corner of the test photos shows in the list.
  const QImage drawn = target->grab().toImage();
  // The grabbed image is scanned until the first strongly red pixel (red above 200, green and blue
  // below 60), which shows the thumbnails were painted.
  bool red = false;
  for (int y = 0; y < drawn.height() && !red; ++y)
    for (int x = 0; x < drawn.width() && !red; ++x) {
      const QColor pixel = drawn.pixelColor(x, y);
      red = pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
    }
  EXPECT_TRUE(red);
  // A second folder numbered 100 makes the camera numbers ambiguous.
  fs::create_directories(card_ / "DCIM/100XYZAB");
  // With a second folder numbered 100, MakePhotoTexts gives the same file "100_0001", an
  // underscore where the dash was.
  EXPECT_EQ(lp::photo::MakePhotoTexts(QString::fromStdString((folder / "ABCD0001.JPG").string()), true, 0, 0).fileName,
            "100_0001");
}

// The drive poll that finds the card (there at start, or put in later) lists its camera
// folders without the user choosing it again; finding the same card again reloads nothing.
TEST_F(PhotoPageTest, ACardFoundByTheDrivePollIsListedAtOnce) {
  const fs::path folder = card_ / "DCIM/100LPORT";
  photo("LPST0001.JPG", 0, "", folder);
  List* target = page_->GetTargetList();
  page_->OnPageShown();  // the start: the combo still holds "No device"
  EXPECT_EQ(target->GetElementCount(), 0);
  // A poll that finds the card selects drive E, and after settle its camera folder is listed.
  page_->RefreshDriveCombo(false);
  settle();
  EXPECT_EQ(page_->targetDriveLetter(), 'E');
  EXPECT_EQ(texts(target, QStringLiteral("FileName")), QStringList{"100-0001"});
  photo("LPST0002.JPG", 0, "", folder);
  // A second poll that finds the same card keeps one row even though a second photo now exists, so
  // the list was not reloaded.
  page_->RefreshDriveCombo(true);
  settle();
  EXPECT_EQ(target->GetElementCount(), 1);
}

TEST_F(PhotoPageTest, FiftyTargetsGetThirtyPicturesWhileLoading) {
  const fs::path folder = card_ / "DCIM/100ABCDE";
  const QString first = photo("ABCD0001.JPG", 0, "", folder);
  for (int i = 2; i <= 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ABCD%04d.JPG", i);
    // Forty-nine copies of the first photo make fifty rows in one camera folder.
    fs::copy_file(first.toStdString(), folder / name);
  }
  chooseCard();
  List* target = page_->GetTargetList();
  ASSERT_EQ(target->GetElementCount(), 50);
  int pictured = 0;
  for (int i = 0; i < 50; ++i) pictured += target->GetPhotoElement(i)->GetThumbnail().isNull() ? 0 : 1;
  // Right after loading, exactly 30 of the 50 rows hold a thumbnail.
  EXPECT_EQ(pictured, 30);
}

TEST_F(PhotoPageTest, DeletingACameraPhotoTakesItsGroup) {
  const fs::path folder = card_ / "DCIM/100ABCDE";
  for (const char* name : {"ABCD0001.JPG", "ABCD0002.JPG", "ABCD0003.JPG"}) photo(name, 0, "", folder);
  // ABCD0001.THM has no row of its own, yet it goes with ABCD0001.JPG.
  QFile(QString::fromStdString((folder / "ABCD0001.THM").string())).open(QIODevice::WriteOnly);
  chooseCard();
  List* target = page_->GetTargetList();
  target->SetElementSelect(0, true);
  target->SetElementSelect(1, true);
  // The queued answer is used by the next confirmation box, here accepting the delete.
  sink_.queueAnswer(lp::IDOK);
  page_->DeleteSelectedTargets();
  // The question counts two rows, although three files (two photos and the .THM) are then removed.
  EXPECT_EQ(shownTexts(), QStringList{"Delete these 2 files?"});
  EXPECT_EQ(cardFiles(), std::vector<fs::path>{folder / "ABCD0003.JPG"});
  EXPECT_EQ(texts(target, QStringLiteral("FileName")), QStringList{"100-0003"});
}

// Damaged photos among good ones (10 bytes that no decoder takes, 10 bytes of a JPEG's start):
// every photo is listed, the damaged ones by their names with "Unreadable"; a row the loader
// never named is not offered for deleting.
TEST_F(PhotoPageTest, DamagedCardPhotosAreListedByNameAndANamelessRowIsNeverDeleted) {
  const fs::path folder = card_ / "DCIM/100LPORT";
  for (const char* name : {"LPST0001.JPG", "LPST0003.JPG", "LPST0005.JPG"}) photo(name, 0, "", folder);
  const QByteArray jpegStart("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  for (const auto& [name, bytes] : {std::pair{"LPST0002.JPG", QByteArray("not photo!")}, std::pair{"LPST0004.JPG", jpegStart}}) {
    QFile damaged(QString::fromStdString((folder / name).string()));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Each damaged file must be exactly 10 bytes.
    ASSERT_EQ(damaged.write(bytes), 10);
  }
  chooseCard();
  settle();
  List* target = page_->GetTargetList();
  const QStringList shownNames = texts(target, QStringLiteral("FileName"));
  const QStringList sizes = texts(target, QStringLiteral("Size"));
  QStringList rows;
  // Names and sizes are paired and sorted, so the check does not depend on where damaged rows land
  // in the list.
  for (qsizetype i = 0; i < shownNames.size(); ++i) rows << shownNames[i] + QLatin1Char(' ') + sizes[i];
  rows.sort();
  const QString unreadable = lp::resString(377);
  EXPECT_EQ(rows, (QStringList{"100-0001 640x480", "100-0003 640x480", "100-0005 640x480", "LPST0002.JPG " + unreadable,
                               "LPST0004.JPG " + unreadable}));

  // The damaged photo is asked about by its name.
  target->SetElementSelect(int(shownNames.indexOf(QStringLiteral("LPST0002.JPG"))), true);
  sink_.queueAnswer(lp::IDCANCEL);
  page_->DeleteSelectedTargets();
  // With a single selected row, the question names its file in quotes; Cancel leaves all five
  // files.
  EXPECT_EQ(shownTexts(), QStringList{"Delete \"LPST0002.JPG\"?"});
  EXPECT_EQ(cardFiles().size(), 5u);

  // A row without a name, holding a good photo: nothing is asked and nothing is deleted.
  std::vector<CPnItemListViewElement*> made;
  // The bare row is created directly and given the good photo's path as its name. The loader never
  // set its FileName text, and deleting must skip it.
  ASSERT_TRUE(target->CreateElements(1, &made));
  made.front()->GetDrawModule();
  made.front()->SetName(QString::fromStdString((folder / "LPST0005.JPG").string()));
  target->SetSelectAll(false);
  target->SetElementSelect(target->GetElementIndex(made.front()), true);
  sink_.queueAnswer(lp::IDOK);
  page_->DeleteSelectedTargets();
  // Even with OK queued, no new question is shown, no file goes and the row stays.
  EXPECT_EQ(shownTexts().size(), 1);
  EXPECT_EQ(cardFiles().size(), 5u);
  EXPECT_EQ(target->GetElementCount(), 6);
}

TEST_F(PhotoPageTest, SettingTextsFollowTheSettings) {
  const struct {
    int type, percent, recommend, quality;
    QString size, qualityText;
  } cases[] = {
      {0, 0, -1, 0, "1" + lp::resString(213), lp::resString(244)},
      {0, 100, -1, 3, "", lp::resString(193)},
      {0, 250, -1, 9, "", ""},
      {0, 50, -1, 1, "50" + lp::resString(213), lp::resString(245)},
      {1, 100, 7, 2, lp::resString(221), lp::resString(246)},
      {1, 100, 8, 2, "", lp::resString(246)},
      {2, 100, 0, 2, "", lp::resString(246)},
  };
  for (const auto& c : cases) {
    setDword("IMG_TYPE", c.type);
    setDword("IMG_PERCENT", c.percent);
    // A recommendation of -1 leaves IMG_RECOMMAND as the previous case wrote it.
    if (c.recommend >= 0) setDword("IMG_RECOMMAND", c.recommend);
    setDword("IMG_QUALITY", c.quality);
    page_->RefreshSettingTexts();
    EXPECT_EQ(page_->GetBoxText(QStringLiteral("Size")), c.size) << c.type << " " << c.percent;
    EXPECT_EQ(page_->GetBoxText(QStringLiteral("Quality")), c.qualityText) << c.quality;
    // Without a player drive, the Capability box stays empty in every case.
    EXPECT_EQ(page_->GetBoxText(QStringLiteral("Capability")), QString());
  }
}

TEST_F(PhotoPageTest, CapacityComesFromTheVolumeOfTheChosenDrive) {
  FakeVolumeQuery volumes;
  // Drive E is given 250 MiB free of 1000 MiB, shown with two decimals and resource 223. Used per
  // mille is (1000 - 250) / 1000 × 1000 = 750.
  volumes.set("E:", 250ull << 20, 1000ull << 20);
  chooseCard();
  page_->UpdateCapacity();
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Full")), "1000.00" + lp::resString(223));
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Free")), "250.00" + lp::resString(223));
  EXPECT_EQ(page_->GetUsedPerMille(), 750);
  // Photos have no needed size to show ("Need" stays empty), so no title announces one.
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Need")), QString());
  for (const auto* box : page_->findChildren<CPnItemTextBox*>())
    EXPECT_NE(box->GetText(), lp::resString(15032)) << box->GetName().toStdString();
  // When the volume query fails with EIO, the Full box empties and used per mille drops to 0.
  volumes.fail("E:", EIO);
  page_->UpdateCapacity();
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Full")), QString());
  EXPECT_EQ(page_->GetUsedPerMille(), 0);
}

TEST_F(PhotoPageTest, TurnedPhotosPreviewAsCopiesInFoldersOfTheirOwn) {
  RecordingDesktopOpener opener;
  SetDocumentOpener(&opener);
  const fs::path other = folder_.path() / "other";
  const struct {
    QString path;
    QString copyName;
  } cases[] = {{photo("a.jpg"), "a.jpg"}, {photo("a.jpg", 0, "", other), "a.jpg"},
               {photo("t.png"), "t.png"}, {photo("b.bmp"), "b.bmp"}};
  QStringList paths;
  for (const auto& c : cases) paths << c.path;
  page_->AddSourceFileList(paths);
  // The turn and preview apply to all four photos, so they must be selected right after the add.
  page_->RotateSelected90();
  page_->PreviewSelectedSources();
  SetDocumentOpener(nullptr);
  ASSERT_EQ(opener.documents.size(), 4u);
  QStringList folders;
  for (size_t i = 0; i < 4; ++i) {
    // Opened from the last selected to the first.
    const QFileInfo copy(QString::fromStdString(opener.documents[3 - i]));
    EXPECT_EQ(copy.fileName(), cases[i].copyName);
    folders << copy.absolutePath();
    const QImage picture(copy.absoluteFilePath());
    EXPECT_EQ(picture.size(), QSize(480, 640));
  }
  folders.removeDuplicates();
  // Four distinct folders: the two copies named a.jpg do not collide.
  EXPECT_EQ(folders.size(), 4);

  // A kind no writer takes comes out as ".JPG"; transparency turns white; a pasted picture
  // keeps its file.
  const QString gif = QString::fromStdString((folder_.path() / "g.gif").string());
  QFile gifFile(gif);
  ASSERT_TRUE(gifFile.open(QIODevice::WriteOnly));
  gifFile.write(QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b"));
  gifFile.close();
  const QString clear = QString::fromStdString((folder_.path() / "clear.png").string());
  ASSERT_TRUE(savePicture(cornerPicture(64, 48, true), clear));
  const QString pasted = QString::fromStdString((folder_.path() / "Pic0001.bmp").string());
  ASSERT_TRUE(savePicture(cornerPicture(64, 48), pasted));
  lp::photoDialogs().pasteClipboardPicture = [&] { return pasted; };
  page_->GetSourceList()->SetSelectAll(false);
  page_->AddSourceFileList({gif, clear});
  page_->AddClipboardPicture();
  // Rows 4 to 6 are the GIF, clear.png and the pasted picture; only they are turned and previewed.
  for (int i = 4; i < 7; ++i) page_->GetSourceList()->SetElementSelect(i, true);
  page_->RotateSelected90();
  opener.documents.clear();
  SetDocumentOpener(&opener);
  page_->PreviewSelectedSources();
  SetDocumentOpener(nullptr);
  ASSERT_EQ(opener.documents.size(), 3u);
  QStringList opened;
  for (const std::string& document : opener.documents) opened << QString::fromStdString(document);
  for (const QString& document : opened) folders << QFileInfo(document).absolutePath();
  // The reverse order makes opened[2] the GIF's copy and opened[0] the pasted one.
  EXPECT_EQ(QFileInfo(opened[2]).fileName(), "g.JPG");
  EXPECT_EQ(QFileInfo(opened[1]).fileName(), "clear.png");
  const QImage white(opened[1]);
  EXPECT_EQ(white.pixelColor(white.width() - 2, white.height() - 2), QColor(Qt::white));
  EXPECT_EQ(QFileInfo(opened[0]).fileName(), "Pic0001.bmp");
  // The pasted picture's file is still there after previewing.
  EXPECT_TRUE(QFileInfo::exists(pasted));

  // A turned photo that no longer decodes: no copy, the opener's own error, nothing opened.
  const QString broken = photo("broken.jpg");
  page_->GetSourceList()->SetSelectAll(false);
  page_->AddSourceFileList({broken});
  page_->RotateSelected90();
  // Truncating to 100 bytes makes the turned photo fail to decode when the preview copy is made.
  QFile::resize(broken, 100);
  opener.documents.clear();
  SetDocumentOpener(&opener);
  const qsizetype before = shownTexts().size();
  page_->PreviewSelectedSources();
  SetDocumentOpener(nullptr);
  EXPECT_TRUE(opener.documents.empty());
  // Exactly one message is shown: the opener's own error.
  EXPECT_EQ(shownTexts().size(), before + 1);
  // The copies go with the page.
  stage_.reset();
  for (const QString& folder : folders) EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PhotoPageTest, TheSourceListAndItsTurnsSurviveARestart) {
  const QString kept = photo("kept.jpg");
  const QString changed = photo("changed.jpg");
  page_->AddSourceFileList({kept, changed});
  // Both photos, selected by the add, are turned once (code 6) before the list is saved.
  page_->RotateSelected90();
  page_->SaveSourceList();
  // A change on disk after the close: that photo's turn is read afresh.
  struct stat st {};
  ASSERT_EQ(stat(changed.toUtf8().constData(), &st), 0);
  struct timespec times[2] = {{st.st_atime, 0}, {st.st_mtime + 5, 0}};
  // The modification time is pushed 5 seconds later, so after the restart the saved turn no longer
  // applies to that file.
  ASSERT_EQ(utimensat(AT_FDCWD, changed.toUtf8().constData(), times, 0), 0);
  makeStage();
  // Names are sorted, so "changed" comes before "kept". Only the untouched file keeps its saved
  // code 6.
  EXPECT_EQ(names(page_->GetSourceList()), (QStringList{changed, kept}));  // sorted by name
  EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(kept.toStdString()), 6);
  EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(changed.toStdString()), 0);
  // The file read at start stays until the close replaces it; a close with nothing listed
  // removes it.
  const auto saved = [&] {
    QStringList found;
    // Saved lists are found anywhere under root_ by the lp3log_still_ name prefix.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
      if (entry.path().filename().string().rfind("lp3log_still_", 0) == 0) found << QString::fromStdString(entry.path().string());
    return found;
  };
  EXPECT_EQ(saved().size(), 1);
  page_->GetSourceList()->DeleteElementAll();
  page_->SaveSourceList();
  // Saving an empty list leaves no saved file behind.
  EXPECT_TRUE(saved().isEmpty()) << saved().join(',').toStdString();
}

TEST_F(PhotoPageTest, APickedObjectsPasswordNeverLandsInTheSavedListInClear) {
  const QString thumbnail = photo("thumb.jpg");
  lp::photoDialogs().pickPhotos = [&] {
    return std::vector<PickedPhoto>{{QStringLiteral("picker://album/7"), 5, QStringLiteral("Album"),
                                     QStringLiteral("image/jpeg;q=1"), thumbnail}};
  };
  // The picked object is keyed by its picker address. Content type 5 is stored as given, and the
  // type keeps only the part before ';' ("image/jpeg").
  page_->ChooseSourceFiles();
  const std::string key = "picker://album/7";
  ASSERT_EQ(page_->GetFileInfo()->GetFileContentsType(key), 5);
  EXPECT_EQ(page_->GetFileInfo()->GetFileType(key), "image/jpeg");
  page_->GetFileInfo()->SetFilePassword(key, "secret-word");
  page_->SaveSourceList();
  QByteArray bytes;
  for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
    if (entry.path().filename().string().rfind("lp3log_still_", 0) == 0) {
      QFile file(QString::fromStdString(entry.path().string()));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      bytes = file.readAll();
    }
  ASSERT_EQ(bytes.size(), 1603);
  // The password set after picking must not appear as plain bytes in the saved file.
  EXPECT_FALSE(bytes.contains("secret-word"));
  // Back after a restart, its picture from the thumbnail.
  makeStage();
  EXPECT_EQ(names(page_->GetSourceList()), QStringList{QString::fromStdString(key)});
  // After the restart the row shows the picked title "Album", and its thumbnail path is the one
  // given at pick time.
  EXPECT_EQ(texts(page_->GetSourceList(), QStringLiteral("FileName")), QStringList{"Album"});
  EXPECT_EQ(page_->GetFileInfo()->GetFileThumnailPath(key), thumbnail.toStdString());
}

}  // namespace
}  // namespace lp::test
