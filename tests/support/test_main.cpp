// Test entry point: sets the environment the tests read, makes a Qt application object (a GUI
// one on the offscreen platform for GUI test binaries), then runs every GoogleTest test.
// No test sees the machine's drives: every test starts with an empty drive table (so volume
// queries by letter find no drive either), and a test that wants a card installs one.
// Without a login session (a container, CI) there is no XDG_RUNTIME_DIR, and Qt would warn in
// every binary: the tests then get a private runtime folder, removed at the end.
// The whole run keeps its stores, folders and locks below a relocation root of its own, so no
// test (nor a suite's set-up before any test's own root exists) writes the machine's real places.
// The desktop's start-up shortcuts are never relocated: the run gives them a config folder of
// its own (XDG_CONFIG_HOME), removed at the end.
// A run as root keeps the machine's groups and accounts as they are: it works on a private copy
// of /etc, since the installs its tests run add the suite's group.
// Tests that run as root also act as other accounts, which must reach their fixtures: when the
// temporary folder lies inside a folder others cannot search (a private TMPDIR), the run keeps
// its temporary files in a folder of its own below /tmp instead.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/drive_table.h"
#include "platform/resources.h"
#include "platform/shared_names.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

bool othersCanSearch(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path step = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  for (;; step = step.parent_path()) {
    struct stat st {};
    if (stat(step.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (step == step.root_path()) return true;
  }
}

// A fresh folder from a mkdtemp pattern below base; empty when it cannot be made.
std::string freshFolder(const std::filesystem::path& base, const char* pattern) {
  std::string folder = (base / pattern).string();
  return mkdtemp(folder.data()) ? folder : std::string();
}

// A fresh folder of the run's own in the temporary folder; empty, saying so, when it cannot be made.
std::string runFolder(const char* pattern, const char* what) {
  const std::string folder = freshFolder(std::filesystem::temp_directory_path(), pattern);
  if (folder.empty())
    std::fprintf(stderr, "cannot make the test run's %s below %s\n", what,
                 std::filesystem::temp_directory_path().c_str());
  return folder;
}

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
  if (geteuid() == 0 && !lp::test::usePrivateAccountFiles())
    std::fprintf(stderr, "no private copy of /etc here: the installs the tests run as root may add the group %s to "
                         "this machine\n", lp::shared::kSuiteGroup);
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
  std::string reachableTemp;
  if (geteuid() == 0 && !othersCanSearch(std::filesystem::temp_directory_path()) &&
      othersCanSearch("/tmp")) {
    reachableTemp = freshFolder("/tmp", "lp-test-run-XXXXXX");
    if (!reachableTemp.empty()) {
      chmod(reachableTemp.c_str(), 0755);
      setenv("TMPDIR", reachableTemp.c_str(), 1);
    }
  }
  const std::string runRoot = runFolder("lp-run-root-XXXXXX", "relocation root");
  const std::string runConfig = runRoot.empty() ? std::string() : runFolder("lp-run-config-XXXXXX", "config folder");
  if (runConfig.empty()) {
    if (!runRoot.empty()) std::filesystem::remove(runRoot);
    return 1;
  }
  setenv("LUMAPORT_ROOT", runRoot.c_str(), 1);
  setenv("XDG_CONFIG_HOME", runConfig.c_str(), 1);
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
  std::filesystem::remove_all(runRoot, ignored);
  std::filesystem::remove_all(runConfig, ignored);
  if (!reachableTemp.empty()) std::filesystem::remove_all(reachableTemp, ignored);
  return result;
}
