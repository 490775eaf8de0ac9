// Test entry point: sets the environment the tests read, makes a Qt application object (a GUI
// one on the offscreen platform for GUI test binaries), then runs every GoogleTest test.
// No test sees the machine's drives: every test starts with an empty drive table (so volume
// queries by letter find no drive either), and a test that wants a card installs one.
// Without a login session (a container, CI) there is no XDG_RUNTIME_DIR, and Qt would warn in
// every binary: the tests then get a private runtime folder, removed at the end.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/drive_table.h"
#include "platform/resources.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// In a sanitizer build, undefined behaviour fails the test run instead of scrolling past as a
// line of output; the sanitizer's own options from outside still win.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void installNoDrives() { lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({})); }

// Before each test and again after it, since a test's tear-down may go back to the real table.
class NoMachineDrives : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { installNoDrives(); }
  void OnTestEnd(const testing::TestInfo&) override { installNoDrives(); }
};

}  // namespace

#ifdef LP_TEST_GUI
namespace {
QtMessageHandler qtHandler = nullptr;

// The offscreen platform cannot hand a window's size limits to a window system, and says so
// for every window with limits it shows; that is no fault of the code under test.
void dropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  qtHandler(type, context, text);
}
}  // namespace
#endif

int main(int argc, char** argv) {
  // Values given from outside win, so a binary can be pointed elsewhere by hand.
  setenv("LP_TEST_BIN_DIR", LP_TEST_BIN_DIR_VALUE, 0);
  setenv("LP_SOURCE_DIR", LP_SOURCE_DIR_VALUE, 0);
#ifdef LP_TEST_GUI
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  std::string privateRuntime;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) {
    std::string folder = (std::filesystem::temp_directory_path() / "lp-test-runtime-XXXXXX").string();
    if (mkdtemp(folder.data())) {  // mode 0700, as Qt wants it
      privateRuntime = folder;
      setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  installNoDrives();
  testing::UnitTest::GetInstance()->listeners().Append(new NoMachineDrives);
  std::unique_ptr<QCoreApplication> app;
#ifdef LP_TEST_GUI
  qtHandler = qInstallMessageHandler(dropOffscreenNotices);
  app = std::make_unique<QApplication>(argc, argv);
#else
  app = std::make_unique<QCoreApplication>(argc, argv);
#endif
  const int result = RUN_ALL_TESTS();
  // Fixtures load the program's bundle once for the whole run; release it while Qt's resource
  // tables still stand, as the programs do.
  lp::setAppResources(nullptr);
  app.reset();
  std::error_code ignored;
  if (!privateRuntime.empty()) std::filesystem::remove_all(privateRuntime, ignored);
  return result;
}
