/*
 * Tests application helpers and small windows: unsupported-reason string ids, quality presets,
 * picture fitting, bounded string copies, version text, default thumbnail buffers, the loading
 * box, the splash window and the version box. Several tests install the resource bundle from
 * LP_TEST_BIN_DIR through setAppResources and remove it again at the end. The splash tests set
 * LP_PROGRAM_DATA to a data folder only for as long as the picture loads. Dialog controls are
 * looked up by their ids through Item<T>.
 */
#include "app_windows/app_windows.h"

#include "brindle/message_box.h"
#include "platform/resources.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lp::test {
namespace {

TEST(AppHelpersTest, ReasonTextsAndQualityRates) {
  const std::pair<int, int> reasons[] = {{4, 1021}, {5, 1022}, {10, 1027}, {12, 1029}, {14, 1031}, {15, 1036},
                                         {100, 1033}, {0, 1034}, {-3, 1034}};
  // Codes outside the listed set, such as 0 and -3, map to the same id.
  for (const auto& [code, id] : reasons) EXPECT_EQ(UnsupportReasonStringId(code), id) << code;

  struct Rate {
    int index, kbps, fps;
  } rates[] = {{0, 3000, 30}, {1, 1000, 30}, {2, 768, 30}, {3, 384, 30}, {4, 768, 30}, {5, 384, 30},
               {6, 384, 15},  {7, 768, 30},  {8, 384, 15}, {9, 768, 30}, {-1, 768, 30}};
  // An index outside the table, such as -1, falls back to 768 kbps at 30 fps.
  for (const auto& r : rates) {
    EXPECT_EQ(QualityBitRate(r.index), r.kbps) << r.index;
    EXPECT_EQ(QualityFrameRate(r.index), r.fps) << r.index;
  }
}

TEST(AppHelpersTest, FitsPicturesIntoTheControl) {
  struct Case {
    int w, h, W, H;
    QSize expected;
  } cases[] = {{200, 100, 100, 100, {100, 50}}, {100, 200, 100, 100, {50, 100}}, {640, 480, 95, 95, {95, 71}},
               {1000, 1, 100, 100, {100, 1}},   {5, 0, 100, 100, {}},          {5, 5, 100, 0, {}}};
  // The aspect ratio is kept: 640x480 into 95x95 scales by 95/640, which gives 95x71.25, rounded
  // down to 71. A side that would shrink below one pixel stays at 1, and a zero source or box
  // gives an empty size.
  for (const auto& c : cases) EXPECT_EQ(FitPictureSize(c.w, c.h, c.W, c.H), c.expected) << c.w << "x" << c.h;

  TempFolder folder;
  const QString path = QString::fromStdString((folder.path() / "wide.png").string());
  QImage(200, 100, QImage::Format_RGB32).save(path);
  CStaticPic picture;
  picture.resize(100, 100);
  picture.SetImagePath(path);
  // The fitted 100x50 picture is centred vertically in the 100x100 control, 25 pixels down.
  EXPECT_EQ(picture.PictureRect(), QRect(0, 25, 100, 50));
  picture.SetImagePath(QString::fromStdString((folder.path() / "missing.png").string()));
  // A missing file leaves the picture rectangle empty.
  EXPECT_TRUE(picture.PictureRect().isEmpty());
}

TEST(AppHelpersTest, CopiesBoundedStrings) {
  struct Case {
    int size;
    const char* source;
    int length;
    const char* expected;
  } cases[] = {
      {8, "0123456789", -1, "0123456"},
      {8, "0123456789", 3, "012"},
      {11, "0123456789", -1, "0123456789"},
      {1, "abc", -1, ""},
      {5, "ab\xC3\xA9\xC3\xA9", -1, "ab\xC3\xA9"},  // no half "é" at the end
      {4, "ab\xC3\xA9", -1, "ab"},
  };
  for (const auto& c : cases) {
    char field[16];
    std::memset(field, 'x', sizeof field);
    // size counts the terminator. A size of 8 keeps 7 bytes, and length caps the bytes taken from
    // the source. A multi-byte UTF-8 sequence is never split: a size of 5 holds "ab" plus both
    // bytes of one "é", while a size of 4 drops the "é" entirely.
    CopyStringToField(field, c.size, c.source, c.length);
    EXPECT_STREQ(field, c.expected) << c.size << " " << c.source;
    // Every byte after the copied text and up to size is zeroed.
    for (int i = static_cast<int>(std::strlen(c.expected)); i < c.size; ++i) EXPECT_EQ(field[i], 0);
    EXPECT_EQ(field[c.size], 'x');  // nothing written past the field
  }
  char field[4] = {'a', 'b', 'c', 'd'};
  CopyStringToField(field, 0, "zz", -1);
  CopyStringToField(nullptr, 4, "zz", -1);
  CopyStringToField(field, 4, nullptr, -1);
  // A zero size, a null field or a null source writes nothing.
  EXPECT_EQ(std::string(field, 4), "abcd");
}

TEST(AppHelpersTest, VersionTextFromVersionFileOrProgram) {
  struct Case {
    const char* file;  // null: no file
    const char* expected;
  } cases[] = {
      {"[Info]\nVersion=1.2.3\n", "1.2.3"},
      {"[Info]\r\nOther=1\r\nversion = 4.5\r\n[Next]\r\nVersion=9\r\n", "4.5"},
      {"[Info]\n", ""},
      {"\n", "3.0.0"},
      {nullptr, "3.0.0"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.file) std::ofstream(folder.path() / "version.txt") << c.file;
    // Only the [Info] section is read. Its key is matched without regard to case and with spaces
    // trimmed, and a Version in a later section is ignored. [Info] without a version gives an
    // empty text, and no section or no file gives "3.0.0".
    EXPECT_EQ(ReadVersionText(folder.path()), QString::fromLatin1(c.expected)) << (c.file ? c.file : "none");
  }
}

TEST(AppHelpersTest, DefaultThumbnailRowsArePadded) {
  std::vector<std::uint8_t> bits;
  setAppResources(nullptr);
  // Without resources the load fails and leaves the buffer empty.
  EXPECT_FALSE(LoadDefaultThumbnail(bits, 80, 60));
  EXPECT_TRUE(bits.empty());

  auto bundle = ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR"));
  ASSERT_NE(bundle, nullptr);
  setAppResources(std::move(bundle));
  struct Case {
    int w, h;
    size_t size;
  } cases[] = {{80, 60, 14400}, {81, 60, 244 * 60}, {1, 1, 4}};
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadDefaultThumbnail(bits, c.w, c.h));
    // Rows take 3 bytes per pixel, padded to a multiple of 4. Width 80 gives 240 bytes per row, or
    // 14400 for 60 rows. Width 81 gives 243, padded to 244, and width 1 gives 3, padded to 4.
    EXPECT_EQ(bits.size(), c.size) << c.w;
  }
  setAppResources(nullptr);
}

TEST(AppWindowsTest, LoadingBoxShowsTheFileNameAndKeepsTheCancel) {
  CVideoLoadingDlg box;
  box.Create();
  box.SetFileName(QStringLiteral("/home/u/Videos/holiday 2009.mp4"));
  // Only the base name of the path is shown.
  EXPECT_EQ(box.GetShownName(), QLatin1String("holiday 2009.mp4"));
  EXPECT_EQ(box.IsCanceled(), 0);
  box.Item<QPushButton>(1069)->click();
  EXPECT_EQ(box.IsCanceled(), 1);
  box.ResetCanceled();
  EXPECT_EQ(box.IsCanceled(), 0);
  box.show();
  // Showing the box clears the shown name.
  EXPECT_TRUE(box.GetShownName().isEmpty());
  box.close();
  // Closing the box counts as a cancel, but the box stays up with its cancel button disabled.
  EXPECT_EQ(box.IsCanceled(), 1);
  // The box stays up until the work it stands for has stopped and its road hides it.
  EXPECT_TRUE(box.isVisible());
  EXPECT_FALSE(box.Item<QPushButton>(1069)->isEnabled());
  box.hide();
  box.ResetCanceled();
  box.show();
  // A reset followed by a new show enables the cancel button again.
  EXPECT_TRUE(box.Item<QPushButton>(1069)->isEnabled());
}

TEST(AppWindowsTest, SplashPictureIsSharpAtTwiceTheScale) {
  const char* source = std::getenv("LP_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  qputenv("LP_PROGRAM_DATA", QByteArray(source) + "/res/data");
  const QImage plain = CSplashWnd::LoadPicture(1.0);
  const QImage sharp = CSplashWnd::LoadPicture(2.0);
  qunsetenv("LP_PROGRAM_DATA");
  ASSERT_FALSE(plain.isNull());
  ASSERT_FALSE(sharp.isNull());
  // Each picture carries its scale as its device pixel ratio, so both cover the same logical size.
  EXPECT_EQ(plain.devicePixelRatio(), 1.0);
  EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
  EXPECT_EQ(sharp.size(), plain.size() * 2);
  EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(plain.size()));
}

// Whatever shows a window while the splash is up (a box of the toolkit, the loading box, a
// dialog), the window is never beneath the splash: the splash steps down until the last such
// window is gone, and stands above the window it announces.
TEST(AppWindowsTest, SplashStepsDownWhileAnyOtherWindowIsShown) {
  QWidget main;
  CSplashWnd splash;
  splash.SetAnnouncedWindow(&main);
  splash.show();
  main.show();
  EXPECT_TRUE(splash.isVisible());
  // A tooltip does not make the splash step down.
  QWidget tip(nullptr, Qt::ToolTip);
  tip.show();
  EXPECT_TRUE(splash.isVisible());
  tip.hide();

  // A box from set-up, run modally by the toolkit's real message box: the splash is down
  // while it waits and back once it is answered.
  bool downWhileAsked = false;
  // The zero-delay timer runs inside the message box's own modal loop. It records whether the
  // splash is hidden while the box waits, then presses OK so the call returns IDOK.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    downWhileAsked = box && box->isVisible() && !splash.isVisible();
    if (auto* asked = qobject_cast<QMessageBox*>(box)) asked->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(BrindleMessageBox(QStringLiteral("already in the list"), QStringLiteral("Lumaport 3"),
                              MB_ICONEXCLAMATION, &main),
            IDOK);
  EXPECT_TRUE(downWhileAsked);
  // The splash comes back only once pending events are processed.
  QCoreApplication::processEvents();
  EXPECT_TRUE(splash.isVisible());

  // A window that follows another before the event loop runs keeps the splash down.
  QDialog first;
  QDialog second;
  first.show();
  // Showing a dialog hides the splash at once. A second dialog shown before the events are
  // processed keeps it hidden until that dialog is gone too.
  EXPECT_FALSE(splash.isVisible());
  first.hide();
  second.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(splash.isVisible());
  second.hide();
  QCoreApplication::processEvents();
  EXPECT_TRUE(splash.isVisible());

  // Closed for good: a later window does not bring it back.
  splash.CloseSplash();
  first.show();
  first.hide();
  QCoreApplication::processEvents();
  EXPECT_FALSE(splash.isVisible());
}

TEST(AppWindowsTest, SplashWithoutPictureIsBlank330AtHundred) {
  TempFolder data;
  qputenv("LP_PROGRAM_DATA", QByteArray::fromStdString(data.path().string()));
  CSplashWnd splash;
  // With an empty data folder, Create fails, but the window still gets a 330x330 geometry at
  // 100,100.
  EXPECT_FALSE(splash.Create());
  EXPECT_EQ(splash.geometry(), QRect(100, 100, 330, 330));
  EXPECT_EQ(splash.windowTitle(), QLatin1String("Lumaport "));
  qunsetenv("LP_PROGRAM_DATA");
}

}  // namespace
}  // namespace lp::test

namespace lp::test {
namespace {

TEST(AppWindowsTest, VersionBoxShowsLabelAndVersion) {
  auto bundle = ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR"));
  ASSERT_NE(bundle, nullptr);
  const QString label = bundle->string(139);
  setAppResources(std::move(bundle));
  // The replaced modal runner returns IDOK without running a dialog loop. It is removed again at
  // the end of the test.
  BrindleDialog::SetModalRunner([](BrindleDialog&) { return IDOK; });
  CVersionDlg box;
  EXPECT_EQ(box.DoModal(), IDOK);
  // The version text starts with the bundle's label followed by a space, and the label control
  // with id 1025 shows the whole text.
  EXPECT_TRUE(box.GetVersionText().startsWith(label + QLatin1Char(' ')));
  EXPECT_EQ(box.Item<QLabel>(1025)->text(), box.GetVersionText());
  BrindleDialog::SetModalRunner(nullptr);
  setAppResources(nullptr);
}

TEST(AppWindowsTest, ButtonTextsComeFromTheBundle) {
  auto bundle = ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR"));
  ASSERT_NE(bundle, nullptr);
  const QString ok = bundle->string(15100);
  const QString cancel = bundle->string(15101);
  EXPECT_EQ(ok, QLatin1String("OK"));
  EXPECT_EQ(cancel, QLatin1String("Cancel"));
  setAppResources(std::move(bundle));
  CVersionDlg version;
  CVideoLoadingDlg loading;
  // The buttons take their texts from the bundle strings read above, not from fixed texts.
  EXPECT_EQ(version.Item<QPushButton>(1024)->text(), ok);
  EXPECT_EQ(loading.Item<QPushButton>(1069)->text(), cancel);
  setAppResources(nullptr);
}

}  // namespace
}  // namespace lp::test
