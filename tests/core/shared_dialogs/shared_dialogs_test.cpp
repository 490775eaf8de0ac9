/*
 * Tests shared Qt dialogs against a resource bundle loaded for each test and a fresh settings
 * root. Comboboxes carry string ids as item data, so comboIds and choose compare and select by
 * those ids. The capability dialog is fed a format list, initialized, driven through its change
 * handlers and OK, and then checked through the settings getters, the versioned per-user key and
 * the movie settings file. The other tests cover progress updates sent from a worker thread, file
 * names shown as plain text, and a drop target that turns every drop into a copy.
 */
#include "shared_dialogs/shared_dialogs.h"

#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <thread>

namespace {

class SharedDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    lp::setAppResources(lp::ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR")));
  }
  void TearDown() override { lp::setAppResources(nullptr); }
  lp::test::ScopedRoot root_;
};

// Collects each item's data as a string, so the expected lists hold ids in text form.
QStringList comboIds(BrindleDialog& dialog, int id) {
  QStringList ids;
  auto* combo = dialog.Item<QComboBox>(id);
  for (int i = 0; i < combo->count(); ++i) ids << combo->itemData(i).toString();
  return ids;
}

void choose(BrindleDialog& dialog, int comboId, int stringId) {
  auto* combo = dialog.Item<QComboBox>(comboId);
  // findData returns -1 for an id not offered, and setCurrentIndex(-1) clears the selection.
  combo->setCurrentIndex(combo->findData(stringId));
}

uint32_t userValue(const char* name) {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  // 99 stays only if the read does not write value.
  uint32_t value = 99;
  info.GetRegCurrentUser(key, name, &value);
  info.CloseRegKeyHandle(key);
  return value;
}

TEST_F(SharedDialogs, CapabilityMovieChoices) {
  {
    CCapabilityMovieDlg dialog;
    dialog.EnsureInitialized();
    // Without ENABLE_TL_SUPPORT only one output type is offered.
    EXPECT_EQ(comboIds(dialog, 1066), QStringList{"337"});  // no ENABLE_TL_SUPPORT
  }
  fileprops::CFileInfo().GetRegLocalMachineHandle().writeDword("ENABLE_TL_SUPPORT", 1);
  CCapabilityMovieDlg dialog;
  dialog.SetFormatList({7, 6, 5});
  dialog.EnsureInitialized();
  EXPECT_EQ(comboIds(dialog, 1066), (QStringList{"331", "332", "337"}));
  choose(dialog, 1066, 337);
  dialog.OnOutputTypeChanged();
  EXPECT_EQ(comboIds(dialog, 1067), (QStringList{"339", "338"}));
  EXPECT_EQ(comboIds(dialog, 1132), (QStringList{"323", "322", "324"}));
  EXPECT_FALSE(dialog.Item<QRadioButton>(1144)->isEnabled());

  // Type 331 zoomed: every value its settings offer.
  choose(dialog, 1066, 331);
  dialog.OnOutputTypeChanged();
  dialog.Item<QRadioButton>(1144)->setChecked(true);
  dialog.OnOK();
  // 9 lies outside every expected answer, so each getter must really write.
  uint32_t type = 9, codec = 9, quality = 9, squeezed = 9;
  GetVideoRecordType(&type);
  GetVideoCodec(&codec);
  GetVideoQuality(&quality);
  GetVideoSqueezed(&squeezed);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(codec, 1u);
  EXPECT_EQ(quality, 2u);
  EXPECT_EQ(squeezed, 1u);
  // The per-user key and the movie settings file receive other numbers than the index settings
  // above.
  EXPECT_EQ(userValue("MOVIE_SQUEEZED"), 3u);
  EXPECT_EQ(userValue("MOVIE_QUALITY"), 4u);
  fileprops::MovieSettings file;
  ASSERT_TRUE(fileprops::readMovieSettingsFile(file));
  EXPECT_EQ(file.quality, 4);
  EXPECT_EQ(file.squeezed, 3);
}

TEST_F(SharedDialogs, CapabilitySimpleProfileKeepsLetterbox) {
  CCapabilityMovieDlg dialog;
  dialog.SetFormatList({1});
  dialog.EnsureInitialized();
  choose(dialog, 1066, 337);
  dialog.OnOutputTypeChanged();
  dialog.OnCodecChanged();
  // Disabled yet checked: the user cannot leave this choice.
  EXPECT_FALSE(dialog.Item<QRadioButton>(1143)->isEnabled());
  EXPECT_TRUE(dialog.Item<QRadioButton>(1143)->isChecked());
  dialog.OnOK();
  EXPECT_EQ(userValue("MOVIE_SQUEEZED"), 2u);
  EXPECT_EQ(userValue("MOVIE_QUALITY"), 8u);  // 14032 with 324
}

// A device with no known format: nothing to choose, and OK keeps the stored profile.
TEST_F(SharedDialogs, CapabilityWithoutFormats) {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  // A stored quality of 5 must survive OK when there is nothing to choose.
  info.SetRegCurrentUser(key, "MOVIE_QUALITY", 5);
  info.CloseRegKeyHandle(key);
  CCapabilityMovieDlg dialog;
  dialog.SetFormatList({2, 4});
  dialog.EnsureInitialized();
  choose(dialog, 1066, 337);
  dialog.OnOutputTypeChanged();
  EXPECT_TRUE(comboIds(dialog, 1067).isEmpty());
  EXPECT_FALSE(dialog.Item<QComboBox>(1067)->isEnabled());
  EXPECT_FALSE(dialog.Item<QComboBox>(1132)->isEnabled());
  dialog.OnOK();
  uint32_t type = 9;
  GetVideoRecordType(&type);
  // The chosen type is still stored though no format matched.
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(userValue("MOVIE_QUALITY"), 5u);
  EXPECT_EQ(userValue("MOVIE_SQUEEZED"), 2u);
}

TEST_F(SharedDialogs, FileLoadProgressFromAWorker) {
  CFileLoadDlg dialog;
  dialog.m_nTotal = 5;
  dialog.EnsureInitialized();
  // SetProgress runs on another thread; processEvents below runs any update it queued for the
  // dialog before the widgets are checked.
  std::thread worker([&] { dialog.SetProgress(4); });
  worker.join();
  QCoreApplication::processEvents();
  // With a total of 5, SetProgress(4) shows "5/5" in the label and 4 on the bar.
  EXPECT_EQ(dialog.Item<QLabel>(1004)->text(), "5/5");
  EXPECT_EQ(dialog.Item<QProgressBar>(1000)->value(), 4);
  EXPECT_EQ(dialog.Item<QProgressBar>(1000)->maximum(), 5);
}

TEST_F(SharedDialogs, OutsideNamesShowLiterally) {
  CAddFileMsgDlg dialog;
  dialog.SetMode(1);
  dialog.m_strFileList = QStringLiteral("<b>bold</b>.mp4\n<img src=x>.avi\n");
  dialog.EnsureInitialized();
  // Names that look like markup come back exactly as given.
  EXPECT_EQ(dialog.Item<QPlainTextEdit>(1155)->toPlainText(), dialog.m_strFileList);
  EXPECT_EQ(dialog.findChild<QLabel*>("message")->textFormat(), Qt::PlainText);
  EXPECT_EQ(dialog.findChild<QLabel*>("message")->text(), lp::resString(111));
}

TEST_F(SharedDialogs, DropOntoTheEditIsACopy) {
  QWidget window;
  CDragEdit edit(&window);
  ASSERT_TRUE(edit.RegisterDropTarget());
  QMimeData data;
  data.setText(QStringLiteral("/videos/a.mp4"));
  QDragEnterEvent enter(QPoint(1, 1), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(&edit, &enter);
  // A drag offering both actions is answered with a copy.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(1, 1), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, {});
  drop.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(&edit, &drop);
  // Even a drop set to move leaves as a copy.
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_EQ(edit.text(), "/videos/a.mp4");
  // Data without text changes nothing and still counts as done.
  QMimeData none;
  QDragEnterEvent again(QPoint(1, 1), Qt::CopyAction, &none, Qt::LeftButton, {});
  QApplication::sendEvent(&edit, &again);
  QDropEvent empty(QPointF(1, 1), Qt::CopyAction, &none, Qt::LeftButton, {});
  QApplication::sendEvent(&edit, &empty);
  EXPECT_TRUE(empty.isAccepted());
  EXPECT_EQ(edit.text(), "/videos/a.mp4");
}

}  // namespace
