// Test entry point: sets the environment the tests read, makes a Qt application object (a GUI
// one on the offscreen platform for GUI test binaries), then runs every GoogleTest test.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// In a sanitizer build, undefined behaviour fails the test run instead of scrolling past as a
// line of output; the sanitizer's own options from outside still win.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

int main(int argc, char** argv) {
  // Values given from outside win, so a binary can be pointed elsewhere by hand.
  setenv("LP_TEST_BIN_DIR", LP_TEST_BIN_DIR_VALUE, 0);
  setenv("LP_SOURCE_DIR", LP_SOURCE_DIR_VALUE, 0);
#ifdef LP_TEST_GUI
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> app;
#ifdef LP_TEST_GUI
  app = std::make_unique<QApplication>(argc, argv);
#else
  app = std::make_unique<QCoreApplication>(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
