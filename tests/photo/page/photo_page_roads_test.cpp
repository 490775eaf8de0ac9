// The photo page's other roads and states: drops, the picker, a player's recommended size,
// button states and sorting.
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <functional>

#include <gtest/gtest.h>

#include "fake_scsi_target.h"
#include "fakes.h"
#include "photo_page_fixture.h"
#include "drive_helpers/drive_helpers.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "platform/resources.h"

namespace lp::test {
namespace {

int dropOn(List* list, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  return list->OnDrop(&data, QPoint(5, 5));
}

TEST_F(PhotoPageTest, DropsAddNewPicturesAndReportTheRest) {
  List* source = page_->GetSourceList();
  const QString a = photo("a.jpg");
  const QString dv = photo("clip.dv.jpg");
  const QString renamed = QString(dv).replace(QLatin1String(".dv.jpg"), QLatin1String(".dv"));
  QFile::rename(dv, renamed);
  const QString notes = QString::fromStdString((folder_.path() / "notes.txt").string());
  QFile(notes).open(QIODevice::WriteOnly);
  QStringList refusedLists;
  lp::photoDialogs().unsupportedFiles = [&](const QString& list) { refusedLists << list; };
  EXPECT_EQ(dropOn(source, {a}), 1);
  EXPECT_EQ(dropOn(source, {a, photo("b.jpg"), renamed, notes}), 1);
  settle();  // the refused are told once the drop is over
  EXPECT_EQ(names(source), (QStringList{a, QString::fromStdString((folder_.path() / "pc/b.jpg").string())}));
  EXPECT_EQ(host_.shownMessages, (std::vector<int>{109}));
  // Several refused: each is named, in the video page's list.
  EXPECT_EQ(refusedLists, QStringList{renamed + "\r\n" + notes + "\r\n"});
  // One refused among several is named.
  EXPECT_EQ(dropOn(source, {photo("c.jpg"), notes}), 1);
  settle();
  EXPECT_EQ(shownTexts(), QStringList{lp::resString(15780).arg(notes)});
  EXPECT_EQ(refusedLists.size(), 1);
  EXPECT_EQ(page_->GetFileInfo()->GetFileBCheck(a.toStdString()), 1);
  // The target list takes no drop.
  EXPECT_EQ(dropOn(page_->GetTargetList(), {photo("c.jpg")}), 0);
  EXPECT_EQ(page_->GetTargetList()->GetElementCount(), 0);
}

TEST_F(PhotoPageTest, PickerDuplicatesLoseOnlyThumbnailsInThePickersFolders) {
  const fs::path pickerFolder = folder_.path() / "picker";
  fs::create_directories(pickerFolder);
  lp::photoDialogs().pickerFolders = {pickerFolder};
  const QString inside = QString::fromStdString((pickerFolder / "t1.jpg").string());
  const QString outside = photo("keep-me.jpg");
  QFile(inside).open(QIODevice::WriteOnly);
  const QString listed = photo("a.jpg");
  const QString notes = QString::fromStdString((folder_.path() / "notes.txt").string());
  QFile(notes).open(QIODevice::WriteOnly);
  page_->AddSourceFileList({listed});
  lp::photoDialogs().pickPhotos = [&] {
    return std::vector<PickedPhoto>{{listed, 1, {}, {}, inside},
                                    {listed, 1, {}, {}, outside},
                                    {QString(300, QLatin1Char('x')), 1, {}, {}, {}},
                                    {notes, 1, {}, {}, {}},
                                    {photo("new.jpg"), 1, QStringLiteral("Harbour"), {}, {}}};
  };
  page_->ChooseSourceFiles();
  EXPECT_FALSE(QFileInfo::exists(inside));
  EXPECT_TRUE(QFileInfo::exists(outside));
  EXPECT_EQ(texts(page_->GetSourceList(), QStringLiteral("FileName")), (QStringList{"a.jpg", "Harbour"}));
  // One refused among several picked: the message names it.
  EXPECT_EQ(shownTexts(), (QStringList{lp::resString(361), lp::resString(108), lp::resString(15780).arg(notes)}));
  // The only file picked: 110, whose dialog names it.
  lp::photoDialogs().pickPhotos = [&] { return std::vector<PickedPhoto>{{notes, 1, {}, {}, {}}}; };
  const qsizetype before = shownTexts().size();
  page_->ChooseSourceFiles();
  EXPECT_EQ(shownTexts().mid(before), QStringList{lp::resString(110)});
  // Several refused: each is named, in the video page's list.
  const QString other = QString::fromStdString((folder_.path() / "other.txt").string());
  QFile(other).open(QIODevice::WriteOnly);
  QStringList refusedLists;
  lp::photoDialogs().unsupportedFiles = [&](const QString& list) { refusedLists << list; };
  lp::photoDialogs().pickPhotos = [&] {
    return std::vector<PickedPhoto>{{notes, 1, {}, {}, {}}, {photo("more.jpg"), 1, {}, {}, {}}, {other, 1, {}, {}, {}}};
  };
  page_->ChooseSourceFiles();
  EXPECT_EQ(refusedLists, QStringList{notes + "\r\n" + other + "\r\n"});
  EXPECT_EQ(shownTexts().size(), before + 1);
}

// A photo whose name is no UTF-8 (Latin-1 bytes), on each road into the list (the Add dialog, a
// drop from a file manager, whose URL holds the bytes, and the command line): the page keys its
// photos by their names as text, so it asks for a rename (15642), once a drop is over, and takes
// the plain photo beside it; it never says it cannot convert the file, nor takes the file shown
// under the same name.
TEST_F(PhotoPageTest, ANameThatIsNoTextIsToBeRenamedOnEveryRoad) {
  const QString plain = photo("plain.jpg");
  const fs::path latin1 = folder_.path() / "pc/Caf\xE9.jpg";
  fs::rename(photo("latin1.jpg").toStdString(), latin1);
  fs::rename(photo("shown.jpg").toStdString(), folder_.path() / "pc/Caf\xEF\xBF\xBD.jpg");
  const QString named = lp::localpath::fromBytes(latin1.string());
  struct Road {
    const char* name;
    std::function<void()> add;
  } roads[] = {
      {"Add dialog", [&] {
         lp::photoDialogs().pickPhotos = [&] { return std::vector<PickedPhoto>{{named, 1, {}, {}, {}}, {plain, 1, {}, {}, {}}}; };
         page_->ChooseSourceFiles();
       }},
      {"drop", [&] {
         QMimeData data;
         data.setUrls({lp::test::fileUrlOfBytes(latin1.string()), QUrl::fromLocalFile(plain)});
         EXPECT_EQ(page_->GetSourceList()->OnDrop(&data, QPoint(5, 5)), 1);
         settle();
       }},
      {"command line", [&] { page_->AddSourceFileList({named, plain}); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    makeStage();
    const qsizetype before = shownTexts().size();
    road.add();
    EXPECT_EQ(names(page_->GetSourceList()), QStringList{plain});
    EXPECT_EQ(shownTexts().mid(before), QStringList{lp::resString(15642).arg(lp::localpath::shown(named))});
  }
}

// A FIFO at a photo's name, handing a real photo to any reader that waits on it: the picker, a
// drop and the saved list at start each refuse it at once as unsupported, unread.
TEST_F(PhotoPageTest, AFifoAtAPhotosNameIsRefusedOnEveryRoad) {
  std::string served;
  ASSERT_TRUE(lp::files::readAll(photo("served.jpg").toStdString(), served));
  const fs::path pipePath = folder_.path() / "pc/pipe.jpg";
  const QString pipe = QString::fromStdString(pipePath.string());
  {
    const ServingFifo fifo(pipePath, served);
    lp::photoDialogs().pickPhotos = [&] { return std::vector<PickedPhoto>{{pipe, 1, {}, {}, {}}}; };
    page_->ChooseSourceFiles();
    EXPECT_EQ(shownTexts(), QStringList{lp::resString(110)});
    EXPECT_EQ(dropOn(page_->GetSourceList(), {pipe}), 1);
    settle();
    EXPECT_EQ(shownTexts(), (QStringList{lp::resString(110), lp::resString(110)}));
    EXPECT_EQ(page_->GetSourceList()->GetElementCount(), 0);
  }
  // A listed photo replaced by a FIFO before the next start is left out of the list.
  const QString kept = photo("kept.jpg");
  page_->AddSourceFileList({kept, photo("pipe.jpg")});
  page_->SaveSourceList();
  fs::remove(pipePath);
  const ServingFifo fifo(pipePath, served);
  makeStage();
  EXPECT_EQ(names(page_->GetSourceList()), QStringList{kept});
}

class PlayerCardTest : public PhotoPageTest {
 protected:
  void SetUp() override {
    PhotoPageTest::SetUp();
    scsi_.drives['E' - 'A'].makePlayer("Tapeling TL-7");  // still size 240 x 320, kind 2
    g_ScsiPathThrough = &scsi_;
    ResetDriveScanForTests();
  }
  void TearDown() override {
    g_ScsiPathThrough = nullptr;
    PhotoPageTest::TearDown();
  }
  FakePathThrough scsi_;
};

TEST_F(PlayerCardTest, APlayerGetsItsRecommendedSizeOrIsAskedFirst) {
  chooseCard();
  page_->RefreshSettingTexts();
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Size")), QString());
  EXPECT_EQ(page_->GetBoxText(QStringLiteral("Capability")), lp::resString(374));

  // The capability setting off: the user is asked; Cancel leaves everything as it was.
  setDword("IMG_CAPABILITY", 0);
  int asked = 0;
  lp::photoDialogs().capability = [&](bool& use) {
    ++asked;
    use = true;
    return asked == 1 ? 2 : 1;
  };
  const QString landscape = photo("wide.jpg");
  const QString sideways = photo("tall.jpg", 6);
  page_->AddSourceFileList({landscape, sideways});
  page_->ConvertSelectedStills();
  settle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(page_->GetSourceList()->GetElementCount(), 2);
  EXPECT_TRUE(cardFiles().empty());

  // OK with the device's size: each photo fits its upright shape.
  page_->SelectAllSources(true);
  page_->ConvertSelectedStills();
  settle();
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(cardFiles().size(), 2u);
  std::vector<QSize> sizes;
  for (const fs::path& file : cardFiles()) sizes.push_back(QImageReader(QString::fromStdString(file.string())).size());
  std::sort(sizes.begin(), sizes.end(), [](QSize x, QSize y) { return x.width() < y.width(); });
  EXPECT_EQ(sizes, (std::vector<QSize>{QSize(240, 320), QSize(320, 240)}));
}

TEST_F(PhotoPageTest, ButtonsFollowTheSelectionAndTheTarget) {
  RecordingDesktopOpener opener;
  SetDocumentOpener(&opener);
  page_->AddSourceFileList({photo("a.jpg")});
  page_->UpdateAreaVisibility();
  page_->UpdateButtons();
  auto enabled = [this](const char* name) {
    return page_->SearchChild<CPnItemButton>(QLatin1String(name), QStringLiteral("CPnItemButton"))->IsEnable();
  };
  // One selected photo whose type has no program: no preview, the rest enabled.
  EXPECT_FALSE(enabled("PreviewButton"));
  for (const char* name : {"DeleteButton", "Rotate90Button", "Rotate270Button", "AllSelectButton"}) EXPECT_TRUE(enabled(name)) << name;
  // No target drive: the target's buttons off and its cover shown.
  EXPECT_FALSE(enabled("DeleteRButton"));
  EXPECT_FALSE(enabled("PreviewButtonR"));
  EXPECT_TRUE(page_->SearchChildCItem(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItemWindow"))->IsVisible());
  auto* all = page_->SearchChild<CPnItemButton>(QStringLiteral("AllSelectButton"), QStringLiteral("CPnItemButton"));
  EXPECT_EQ(all->GetButtonTitle(), lp::resString(379));
  page_->ToggleSelectAllSources();
  page_->UpdateButtons();
  EXPECT_EQ(all->GetButtonTitle(), lp::resString(378));
  for (const char* name : {"DeleteButton", "Rotate90Button", "Rotate270Button"}) EXPECT_FALSE(enabled(name)) << name;
  SetDocumentOpener(nullptr);
}

// The first start with the photo page as the start page (shown before its set-up) sorts its lists
// by name ascending and stores that as the video page does (-1), not the reverse.
TEST_F(PhotoPageTest, AFirstStartAsTheStartPageStoresTheAscendingOrder) {
  ASSERT_NO_FATAL_FAILURE(PageStageTest::makeStage(QStringLiteral("CPnItemFileViewerPanel"), QStringLiteral("FileViewerPanel")));
  const auto settings = lp::reg::Key::open(lp::reg::Hive::CurrentUser, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Settings");
  for (const char* value : {"SORT_STILL_SRC_ORDER", "SORT_STILL_TAR_ORDER"}) settings.deleteValue(value);
  page_->SetVisible(true);
  page_->OnPageShown();
  page_->InitPanel();
  makeStage();  // the page goes, saving its order, as at the close
  for (const char* value : {"SORT_STILL_SRC_ORDER", "SORT_STILL_TAR_ORDER"}) {
    uint32_t order = 0;
    EXPECT_EQ(settings.readDword(value, order), lp::reg::Status::Ok) << value;
    EXPECT_EQ(order, 0xFFFFFFFFu) << value;
  }
}

TEST_F(PhotoPageTest, SizeSortsByWidthThenHeightAndToggles) {
  const fs::path pc = folder_.path() / "pc";
  fs::create_directories(pc);
  QStringList paths;
  for (const auto& [name, size] : {std::pair{"a.png", QSize(1024, 768)}, std::pair{"b.png", QSize(640, 960)},
                                   std::pair{"c.png", QSize(640, 480)}}) {
    const QString path = QString::fromStdString((pc / name).string());
    ASSERT_TRUE(savePicture(cornerPicture(size.width(), size.height()), path));
    paths << path;
  }
  page_->AddSourceFileList(paths);
  List* source = page_->GetSourceList();
  page_->SortSourceList(QStringLiteral("Size"));
  EXPECT_EQ(texts(source, QStringLiteral("Size")), (QStringList{"640x480", "640x960", "1024x768"}));
  EXPECT_EQ(source->GetColumnMode(QStringLiteral("Size")), "CheckUp");
  page_->SortSourceList(QStringLiteral("Size"));
  EXPECT_EQ(texts(source, QStringLiteral("Size")), (QStringList{"1024x768", "640x960", "640x480"}));
  EXPECT_EQ(source->GetColumnMode(QStringLiteral("Size")), "CheckDown");
  EXPECT_EQ(source->GetColumnMode(QStringLiteral("FileName")), "Normal");
}

}  // namespace
}  // namespace lp::test
