/*
 * Tests three dialogs of the video page: the size notice, the batch summary and the box for an
 * unsupported file. Each test builds its dialog on the VideoPageTest fixture, calls
 * EnsureInitialized to create the widgets, then reads back texts, captions or stored settings. The
 * summary test writes its settings, through setters and CFileInfo registry keys, before building
 * the dialog. The settings dialog is swapped for a lambda in lp::videoDialogs(), so OnSettings
 * runs without a window.
 */
#include "video/page/batch_dialogs.h"
#include "video/page/unsupported_file_dlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "fileprops/FileInfo.h"
#include "page_fixture.h"
#include "settings/settings_store.h"

namespace lp::test {
namespace {

using BatchDialogsTest = VideoPageTest;

TEST_F(BatchDialogsTest, SizeNoticeTellsKilobytesBelowOneMegabyte) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{1048575, "1024.00 KB"}, {1048576, "1.00 MB"}, {1572864, "1.50 MB"}, {0, ""}, {-5, ""}};
  for (const Case& c : cases) EXPECT_EQ(CPnDisplayDlg::SizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  CPnDisplayDlg notice;
  notice.SetTransferSize(1048576);
  notice.EnsureInitialized();
  EXPECT_TRUE(notice.NoticeText().contains(QStringLiteral("1.00 MB"))) << notice.NoticeText().toStdString();
}

TEST_F(BatchDialogsTest, SizeNoticeKeepsItsCheckBoxWhicheverButtonClosedIt) {
  for (bool checked : {true, false}) {
    {
      CPnDisplayDlg notice;
      notice.SetTransferSize(10);
      notice.EnsureInitialized();
      notice.SetDontShowAgain(checked);
      notice.OnCancel();
    }
    // Starts at 7 so the check proves GetDisplay wrote a value after the dialog was destroyed: 0
    // when the box was checked, 1 when not, even though Cancel closed it.
    uint32_t shown = 7;
    GetDisplay(&shown);
    EXPECT_EQ(shown, checked ? 0u : 1u);
  }
}

TEST_F(BatchDialogsTest, SummaryListsTheSettingsAndFollowsTheSettingsDialog) {
  SetVideoCodec(0);
  SetVideoSqueezed(1);
  SetVideoSound(2);
  SetDivideEnable(1);
  SetDivideTime(30);
  fileprops::CFileInfo info;
  auto user = info.GetRegCurrentUserHandleVersion();
  info.SetRegCurrentUser(user, "MOVIE_QUALITY", 2);
  info.CloseRegKeyHandle(user);
  auto machine = info.GetRegLocalMachineHandle();
  info.SetRegLocalMachine(machine, "AVC_MAIN_HI_VIDEO", 768);
  info.SetRegLocalMachine(machine, "AVC_MAIN_HI_AUDIO", 128);
  info.CloseRegKeyHandle(machine);

  CPnMovieDlg summary;
  summary.SetTotalDuration(60000);
  summary.EnsureInitialized();
  const QStringList lines = summary.SummaryText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], lp::resString(14030));
  EXPECT_EQ(lines[2], lp::resString(14022));
  EXPECT_EQ(lines[3], lp::resString(207));
  EXPECT_EQ(lines[4], QStringLiteral("Divide into pieces of 30 minutes"));
  EXPECT_FALSE(summary.FolderText().isEmpty());
  // 60000 ms × 112 bytes is 6,720,000 bytes, and 6,720,000 / 1,048,576 is 6.408, shown as 6.41.
  EXPECT_EQ(summary.SizeText(), QStringLiteral("6.41 MB"));  // 60,000 ms x 112 bytes
  // Both figures carry the caption of what they are.
  QStringList captions;
  // A caption is matched through its buddy widget: the line edit holding the folder, or the label
  // holding the size.
  for (const QLabel* label : summary.findChildren<QLabel*>()) {
    if (auto* folder = qobject_cast<QLineEdit*>(label->buddy()); folder && folder->text() == summary.FolderText())
      captions << label->text();
    if (auto* size = qobject_cast<QLabel*>(label->buddy()); size && size->text() == summary.SizeText())
      captions << label->text();
  }
  EXPECT_EQ(captions, (QStringList{lp::resString(15783), lp::resString(15784)}));

  int settingsRuns = 0;
  // The first run answers OK and the second Cancel; both turn division off.
  lp::videoDialogs().settings = [&] {
    ++settingsRuns;
    SetDivideEnable(0);
    return settingsRuns == 1;  // OK first, then Cancel
  };
  summary.OnSettings();
  // value(4) returns an empty QString when the fifth line is gone.
  EXPECT_EQ(summary.SummaryText().split(QLatin1Char('\n')).value(4), QString()) << "division off";
  SetDivideEnable(1);
  summary.OnSettings();
  EXPECT_EQ(summary.SummaryText().split(QLatin1Char('\n')).value(4), QString()) << "Cancel changes nothing";
}

// Enter runs OK and Escape Cancel, wherever the focus starts; neither opens the settings.
TEST_F(BatchDialogsTest, SummaryEnterIsOkEscapeIsCancel) {
  int settingsRuns = 0;
  lp::videoDialogs().settings = [&] { return ++settingsRuns > 0; };
  const struct {
    int key;
    int result;
  } cases[] = {{Qt::Key_Return, lp::IDOK}, {Qt::Key_Enter, lp::IDOK}, {Qt::Key_Escape, lp::IDCANCEL}};
  for (const auto& c : cases) {
    CPnMovieDlg summary;
    // A zero-delay timer fires only once DoModal's event loop is running. It sends the key to the
    // focused widget, or to the dialog when nothing has focus.
    QTimer::singleShot(0, &summary, [&summary, key = c.key] {
      QWidget* target = summary.focusWidget() ? summary.focusWidget() : &summary;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
    });
    EXPECT_EQ(summary.DoModal(), c.result) << c.key;
  }
  // No key may have opened the settings lambda.
  EXPECT_EQ(settingsRuns, 0);
}

// A file name of 250 characters wraps inside a box of sane width and is shown whole.
TEST_F(BatchDialogsTest, UnsupportedFileBoxWrapsALongName) {
  // 246 letters plus ".xyz" make the 250 characters.
  const QString name = QString(246, QLatin1Char('n')) + QStringLiteral(".xyz");
  CSingleUnSupportFileDlg dialog;
  dialog.m_strFilePath = QStringLiteral("/media/videos/") + name;
  dialog.EnsureInitialized();
  dialog.show();
  QApplication::processEvents();
  EXPECT_LE(dialog.width(), 520);
  bool shown = false;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    // Zero-width spaces are stripped before comparing, so a label with break points inserted still
    // matches the name.
    if (QString(label->text()).remove(QChar(0x200B)) != name) continue;
    shown = true;
    EXPECT_TRUE(label->wordWrap());
    // At least three text lines high.
    EXPECT_GE(label->height(), 3 * label->fontMetrics().height());  // several lines
    EXPECT_LE(label->width(), dialog.width());
  }
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace lp::test
