#include "main_window/placement.h"

#include "fake_screens.h"
#include "platform/registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using lp::test::FakeScreens;

// The first window's frame lies inside the work area: never above the screen's top edge, under
// a panel or past the bottom.
TEST(Placement, FirstStartDefaults) {
  struct Case {
    QRect screen;
    int panel;
    QRect expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, 40, {0, 0, 1024, 728}},  // 768 minus the 40-pixel panel
      {{0, 0, 1024, 768}, 40, {0, 0, 1024, 728}},
      {{0, 0, 1024, 767}, 40, {0, 0, 800, 600}},
      {{0, 0, 1280, 1024}, -27, {0, 27, 1024, 741}},  // a top panel: the frame starts below it
      {{0, 0, 1024, 768}, -27, {0, 27, 1024, 741}},
      {{0, 0, 800, 600}, 40, {0, 0, 800, 560}},     // shrunk to the work area
      {{0, 0, 512, 384}, -24, {0, 24, 512, 360}},   // 1024 x 768 at twice the scale
  };
  for (const Case& c : cases) {
    lp::test::ScopedRoot root;
    FakeScreens screens(c.screen, c.panel);
    const lp::RestoredPlacement restored = lp::WindowPlacement(screens).RestoreWindowPlacement();
    EXPECT_EQ(restored.normal, c.expected) << c.screen.width() << "x" << c.screen.height() << " " << c.panel;
    EXPECT_TRUE(screens.primaryAvailableGeometry().contains(restored.normal));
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

// A stored frame that reaches past the work area (the screen got smaller, a panel appeared)
// comes back inside it, keeping its size where it fits.
TEST(Placement, AStoredFrameComesBackInsideTheWorkArea) {
  struct Case {
    QRect stored;
    QRect expected;
  } cases[] = {
      {{100, 80, 900, 700}, {100, 80, 900, 700}},    // inside: as left
      {{-30, -20, 900, 700}, {0, 0, 900, 700}},      // title bar above the top edge
      {{500, 400, 900, 700}, {380, 284, 900, 700}},  // past the right and bottom
      {{0, 0, 1400, 1100}, {0, 0, 1280, 984}},       // larger than the work area
  };
  for (const Case& c : cases) {
    lp::test::ScopedRoot root;
    FakeScreens screens({0, 0, 1280, 1024}, 40);
    lp::WindowPlacement placement(screens);
    placement.OnDestroy(false, lp::kShowNormal, c.stored);
    EXPECT_EQ(placement.RestoreWindowPlacement().normal, c.expected);
  }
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

// Edges as a damaged or hand-edited store may hold them, any 32 bits (a negative edge is stored as
// its two's complement): the frame still comes back inside the work area.
TEST(Placement, StoredEdgesOfAnyNumberComeBackInsideTheWorkArea) {
  struct Case {
    uint32_t left, top, right, bottom;
    QRect expected;
  } cases[] = {
      {0x80000000u, 0x80000000u, 1024, 768, {0, 0, 1280, 984}},
      {0, 0, 0x7FFFFFFFu, 0x7FFFFFFFu, {0, 0, 1280, 984}},
      {0x80000000u, 0x80000000u, 0x7FFFFFFFu, 0x7FFFFFFFu, {0, 0, 1280, 984}},
      {0xFFFFFF9Cu, 0xFFFFFFCEu, 800, 600, {0, 0, 900, 650}},  // -100, -50: above and left of the screen
  };
  for (const Case& c : cases) {
    lp::test::ScopedRoot root;
    FakeScreens screens({0, 0, 1280, 1024}, 40);
    const lp::reg::Key key = lp::reg::Key::create(lp::reg::Hive::CurrentUser, lp::kPlacementKey);
    const std::pair<const char*, uint32_t> edges[] = {
        {"left", c.left}, {"top", c.top}, {"right", c.right}, {"bottom", c.bottom}};
    for (const auto& [name, value] : edges) ASSERT_EQ(key.writeDword(name, value), lp::reg::Status::Ok);
    EXPECT_EQ(lp::WindowPlacement(screens).RestoreWindowPlacement().normal, c.expected)
        << std::hex << c.left << " " << c.top << " " << c.right << " " << c.bottom;
  }
}

}  // namespace
