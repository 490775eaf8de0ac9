#include "settings_dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <cstdlib>

#include "pages_fixture.h"
#include "settings_dialog/page_view.h"
#include "told_decoration.h"

namespace {

// Set before main() makes the application object, which reads it.
const bool kScaled = [] { return setenv("QT_SCALE_FACTOR", "1.5", 1) == 0; }();

constexpr QRgb kHeaderBand = 0xFFAAAAAA;

// The first device pixel of the header band, scanning rows from the top, columns from the left.
QPoint firstBandPixel(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == kHeaderBand) return {x, y};
  return {-1, -1};
}

TEST(ScaledSettingsDialog, PagesSitThirtyDevicePixelsFromTheTreeAndTheTop) {
  ASSERT_TRUE(kScaled);
  lp::test::ScopedRoot root;
  lp::test::loadProgramStrings();
  CPnSettingDlg dialog(0);
  dialog.EnsureInitialized();
  dialog.show();
  const QPixmap shot = dialog.grab();
  ASSERT_DOUBLE_EQ(shot.devicePixelRatio(), 1.5);
  const QPoint band = firstBandPixel(shot.toImage());
  ASSERT_GE(band.x(), 0);
  const QRect tree = dialog.tree()->geometry();
  // Device pixels, rounded as the painter rounds the band's edges.
  EXPECT_NEAR(band.x() - (tree.right() + 1) * 1.5, 30, 1);
  EXPECT_NEAR(band.y() - tree.top() * 1.5, 30, 1);
}

// Wider than the screen at 1.5x, the dialog opens with its frame (the decoration the window
// manager tells included) inside the available area, and every button whole in it.
TEST(ScaledSettingsDialog, OpensInsideTheAreaWithEveryButtonWhole) {
  lp::test::ScopedRoot root;
  lp::test::loadProgramStrings();
  const QMargins decoration(4, 24, 4, 4);
  lp::test::ToldDecoration told(decoration);
  CPnSettingDlg dialog(0);
  dialog.EnsureInitialized();
  const QRect area = dialog.screen()->availableGeometry();
  dialog.show();
  const QRect frame = dialog.geometry().marginsAdded(decoration);
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  for (const QPushButton* button : buttons) {
    if (!button->isVisibleTo(&dialog)) continue;
    const QRect inDialog(button->mapTo(&dialog, QPoint()), button->size());
    EXPECT_TRUE(dialog.rect().contains(inDialog)) << button->text().toStdString();
  }
}

}  // namespace
