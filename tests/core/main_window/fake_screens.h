// Screens a test sets for the main window's placement.
#pragma once

#include "main_window/seams.h"

namespace lp::test {

// A primary screen with a panel along its bottom (positive height) or its top (negative).
class FakeScreens : public lp::ScreenInfo {
 public:
  FakeScreens(QRect screen, int panel) : screen_(screen), panel_(panel) {}
  QRect primaryGeometry() const override { return screen_; }
  QRect primaryAvailableGeometry() const override {
    return panel_ >= 0 ? screen_.adjusted(0, 0, 0, -panel_) : screen_.adjusted(0, -panel_, 0, 0);
  }
  QList<QRect> screenGeometries() const override { return {screen_}; }

 private:
  QRect screen_;
  int panel_;
};

}  // namespace lp::test
