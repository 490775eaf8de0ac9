#include "main_window/placement.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

class FakeScreens : public lp::ScreenInfo {
 public:
  FakeScreens(QRect screen, int panel) : screen_(screen), panel_(panel) {}
  QRect primaryGeometry() const override { return screen_; }
  QRect primaryAvailableGeometry() const override { return screen_.adjusted(0, 0, 0, -panel_); }
  QList<QRect> screenGeometries() const override { return {screen_}; }

 private:
  QRect screen_;
  int panel_;
};

TEST(Placement, FirstStartDefaults) {
  struct Case {
    QRect screen;
    QRect expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, {0, 0, 1024, 728}},  // 768 minus the 40-pixel panel
      {{0, 0, 1024, 768}, {0, 0, 1024, 728}},
      {{0, 0, 1024, 767}, {0, 0, 800, 600}},
  };
  for (const Case& c : cases) {
    lp::test::ScopedRoot root;
    FakeScreens screens(c.screen, 40);
    const lp::RestoredPlacement restored = lp::WindowPlacement(screens).RestoreWindowPlacement();
    EXPECT_EQ(restored.normal, c.expected);
    EXPECT_FALSE(restored.maximized);
  }
}

// How the window closed decides how it opens next time.
TEST(Placement, EachCloseStateReopensAsLeft) {
  lp::test::ScopedRoot root;
  FakeScreens screens({0, 0, 1920, 1080}, 40);
  lp::WindowPlacement placement(screens);
  const QRect normal(100, 80, 900, 700);

  placement.OnDestroy(false, lp::kShowNormal, normal);
  EXPECT_EQ(placement.RestoreWindowPlacement().normal, normal);
  EXPECT_FALSE(placement.RestoreWindowPlacement().maximized);

  placement.OnMaximized(normal);
  placement.OnDestroy(true, lp::kShowMaximized, normal);
  EXPECT_TRUE(placement.RestoreWindowPlacement().maximized);
  EXPECT_EQ(placement.RestoreWindowPlacement().normal, normal);

  // Minimised from a normal window: normal again.
  placement.OnMinimized(false, normal);
  placement.OnDestroy(false, lp::kShowMinimized, normal);
  EXPECT_FALSE(placement.RestoreWindowPlacement().maximized);

  // Minimised from maximised: maximised again.
  placement.OnMaximized(normal);
  placement.OnMinimized(true, normal);
  placement.OnDestroy(true, lp::kShowMinimized, normal);
  EXPECT_TRUE(placement.RestoreWindowPlacement().maximized);
}

TEST(Placement, ARectangleOffEveryScreenComesBack) {
  lp::test::ScopedRoot root;
  FakeScreens screens({0, 0, 1280, 1024}, 40);
  lp::WindowPlacement placement(screens);
  placement.OnDestroy(false, lp::kShowNormal, QRect(3000, 2000, 900, 700));
  const QRect restored = placement.RestoreWindowPlacement().normal;
  EXPECT_TRUE(QRect(0, 0, 1280, 1024).intersects(restored));
  EXPECT_EQ(restored.size(), QSize(900, 700));
}

}  // namespace
