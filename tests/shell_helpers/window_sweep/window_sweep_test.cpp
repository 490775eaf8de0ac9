/*
 * Tests WNDSWEEP's folder-window sweep in two ways: its rules run against an in-memory window
 * list, and the built shared library is loaded with dlopen and its CloseAllWindow called against a
 * private Xvfb and the test's window manager. The in-memory cases expect each call to close at
 * most the topmost matching file-manager window and then wait for it to go. The X cases check
 * stacking order, the close message's source, class bytes without any zero byte and a missing
 * display or manager. A last test expects CloseAllWindow to be the only defined symbol the library
 * exports.
 */
#include "window_sweep/window_sweep.h"

#include "platform/process.h"
#include "scoped_env.h"
#include "x_test_session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using lp::sweep::ClientWindow;
using lp::sweep::WindowId;
using lp::sweep::WindowType;
using lp::test::TestWindowManager;

namespace {

// The desktop as a list the test sets: closing a window removes it, as the manager would. Like
// the display, the list gives ids and classes only; the rest comes from describe.
class RecordingWindowSystem : public lp::sweep::WindowSystem {
 public:
  // Copies only id and class, as the display would; returning false stands for a desktop without a
  // client list, although the list is still filled.
  bool clientWindows(std::vector<ClientWindow>& topmostFirst) override {
    topmostFirst.clear();
    for (const ClientWindow& w : windows) topmostFirst.push_back({w.id, w.wmClass});
    return hasClientList;
  }
  // Fills in the remaining fields from the test's list; an id not in the list leaves the window
  // unchanged.
  void describe(ClientWindow& window) override {
    for (const ClientWindow& w : windows)
      if (w.id == window.id) window = w;
  }
  // Every attempt is recorded, refused ones too; a successful close removes the window, so the
  // next call sees the one below it.
  bool close(WindowId window) override {
    closed.push_back(window);
    if (refuseSend) return false;
    std::erase_if(windows, [&](const ClientWindow& w) { return w.id == window; });
    return true;
  }
  // Only records the wait; the timeout is ignored because close has already removed the window.
  void waitUntilGone(WindowId window, int timeoutMs) override { waited.push_back(window); }

  std::vector<ClientWindow> windows;  // topmost first
  bool hasClientList = true;
  bool refuseSend = false;
  std::vector<WindowId> closed, waited;
};

struct SweepCase {
  const char* name;
  std::vector<ClientWindow> windows;
  // Three calls per case show that each call closes at most one window and that a window left open
  // is never closed by a later call.
  std::vector<WindowId> closedByThreeCalls;  // in order
};

const ClientWindow kNautilus{1, "org.gnome.Nautilus", WindowType::Normal, false};
const ClientWindow kThunar{2, "Thunar", WindowType::None, false};

TEST(WindowSweepRules, ClosesTopmostFolderWindowsOneAtATime) {
  // Thunar with type None and no transient flag closes, but the transient one does not; type Other
  // never closes; DOLPHIN closes, so letter case does not matter; an empty class matches nothing.
  const std::vector<SweepCase> cases = {
      {"no window", {}, {}},
      {"one normal folder window", {kNautilus}, {1}},
      {"two: topmost first, then the other", {kThunar, kNautilus}, {2, 1}},
      {"desktop drawn by the file manager", {{3, "caja", WindowType::Other, false}}, {}},
      {"file manager dialog", {{4, "nemo", WindowType::Other, false}}, {}},
      {"transient without type", {{5, "Thunar", WindowType::None, true}}, {}},
      {"other program", {{6, "firefox-esr", WindowType::Normal, false}}, {}},
      {"class in another case", {{7, "DOLPHIN", WindowType::Normal, false}}, {7}},
      {"behind other windows", {{8, "xterm", WindowType::Normal, false}, kThunar}, {2}},
      {"instance name is not the class", {{9, "", WindowType::Normal, false}}, {}},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindowSystem desktop;
    desktop.windows = c.windows;
    // Every call returns 0, whether or not it closed a window.
    for (int call = 0; call < 3; ++call) EXPECT_EQ(lp::sweep::closeFirstFolderWindow(desktop), 0);
    EXPECT_EQ(desktop.closed, c.closedByThreeCalls);
    EXPECT_EQ(desktop.waited, c.closedByThreeCalls);  // every close waits for the window to go
  }
}

TEST(WindowSweepRules, NoClientListFindsNothingAndAFailedSendIsMinusOne) {
  RecordingWindowSystem noManager;
  noManager.windows = {kNautilus};
  noManager.hasClientList = false;
  // Without a client list nothing is found, and the result is still 0.
  EXPECT_EQ(lp::sweep::closeFirstFolderWindow(noManager), 0);
  EXPECT_TRUE(noManager.closed.empty());

  RecordingWindowSystem broken;
  broken.windows = {kNautilus};
  broken.refuseSend = true;
  // A refused send gives -1 and is not followed by a wait.
  EXPECT_EQ(lp::sweep::closeFirstFolderWindow(broken), -1);
  EXPECT_TRUE(broken.waited.empty());
}

// The real library, loaded as a host loads it, against a private Xvfb and the test's manager.
class WindowSweepOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb could not be started";
    display_ = std::make_unique<lp::test::ScopedEnv>("DISPLAY", server_.display());
    const std::string library = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/libWNDSWEEP.so";
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than during a
    // call.
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    closeAllWindow_ = reinterpret_cast<int (*)()>(dlsym(handle_, "CloseAllWindow"));
    ASSERT_NE(closeAllWindow_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  lp::test::XvfbServer server_;
  std::unique_ptr<lp::test::ScopedEnv> display_;
  void* handle_ = nullptr;
  int (*closeAllWindow_)() = nullptr;
};

constexpr const char* kNormal = "_NET_WM_WINDOW_TYPE_NORMAL";

TEST_F(WindowSweepOnX11, ClosesTopWindowFirstOnePerCall) {
  // Windows are added bottom to top, so from the top the stack is dialog, hidden, upper, desktop,
  // lower.
  TestWindowManager wm(server_.display());
  ASSERT_TRUE(wm.ready());
  const auto lower = wm.addWindow(TestWindowManager::wmClass("nautilus", "Org.gnome.Nautilus"),
                                  kNormal);
  const auto desktop = wm.addWindow(TestWindowManager::wmClass("caja", "Caja"),
                                    "_NET_WM_WINDOW_TYPE_DESKTOP");
  const auto upper = wm.addWindow(TestWindowManager::wmClass("thunar", "Thunar"));
  const auto hidden = wm.addWindow(TestWindowManager::wmClass("dolphin", "dolphin"), kNormal,
                                   false, /*mapped=*/false);
  wm.addWindow(TestWindowManager::wmClass("dolphin", "dolphin"), "_NET_WM_WINDOW_TYPE_DIALOG");

  // Four calls for three folder windows: the fourth must find nothing, because the desktop and
  // dialog windows are skipped.
  for (int call = 0; call < 4; ++call) EXPECT_EQ(closeAllWindow_(), 0);
  const std::vector<TestWindowManager::CloseRequest> requests = wm.closeRequestsWhen(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].window, hidden);  // topmost, although not shown
  EXPECT_EQ(requests[1].window, upper);
  EXPECT_EQ(requests[2].window, lower);
  // Every close message is expected to carry source 2.
  for (const auto& r : requests) EXPECT_EQ(r.source, 2u);
  EXPECT_TRUE(wm.alive(desktop));
}

TEST_F(WindowSweepOnX11, WithoutStackingListTakesClientListOrder) {
  TestWindowManager wm(server_.display(), /*publishStacking=*/false);
  ASSERT_TRUE(wm.ready());
  const auto first = wm.addWindow(TestWindowManager::wmClass("pcmanfm", "Pcmanfm"), kNormal);
  wm.addWindow(TestWindowManager::wmClass("pcmanfm", "Pcmanfm"), kNormal);
  // Without _NET_CLIENT_LIST_STACKING, the first window of _NET_CLIENT_LIST, here the older one,
  // is expected to be closed.
  EXPECT_EQ(closeAllWindow_(), 0);
  const auto requests = wm.closeRequestsWhen(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].window, first);
}

TEST_F(WindowSweepOnX11, HugeUnterminatedClassNeitherMatchesNorOverruns) {
  TestWindowManager wm(server_.display());
  ASSERT_TRUE(wm.ready());
  // 6 + 65530 = 65536 bytes and no zero byte, so there is no instance and class to split.
  const std::string huge = "thunar" + std::string(64 * 1024 - 6, 'T');  // no zero byte anywhere
  const auto window = wm.addWindow(huge, kNormal);
  EXPECT_EQ(closeAllWindow_(), 0);
  // Read at once rather than with closeRequestsWhen, since no request is expected.
  EXPECT_TRUE(wm.closeRequests().empty());
  EXPECT_TRUE(wm.alive(window));
}

TEST_F(WindowSweepOnX11, NoDisplayOrNoManagerFindsNothing) {
  {
    // With DISPLAY unset the library cannot connect and is expected to return 0.
    lp::test::ScopedEnv unset("DISPLAY", std::nullopt);
    EXPECT_EQ(closeAllWindow_(), 0);
  }
  // The manager of the tests above lived in their own scope; this fixture runs none.
  EXPECT_EQ(closeAllWindow_(), 0);  // a display without a window manager
  // Ends Xvfb while DISPLAY still names it.
  server_.stop();
  EXPECT_EQ(closeAllWindow_(), 0);  // a display that has gone; the host lives on
}

TEST(WindowSweepLibrary, ExportsCloseAllWindowAlone) {
  const std::string library = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/libWNDSWEEP.so";
  std::string output;
  int exitCode = -1;
  // nm -D --defined-only lists the dynamic symbols the library defines, one per line with the name
  // last.
  ASSERT_TRUE(lp::systemProcessRunner().run("nm", {"-D", "--defined-only", library}, &output,
                                            &exitCode));
  ASSERT_EQ(exitCode, 0);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    // The name is the text after the last space; e.g. "0000000000001234 T CloseAllWindow" gives
    // CloseAllWindow.
    if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
    start = end + 1;
  }
  EXPECT_EQ(names, std::vector<std::string>{"CloseAllWindow"});
}

}  // namespace
