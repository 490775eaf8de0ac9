/*
 * Decides which client window is a file manager's folder window and closes the first one in
 * topmost-first order; classes match without regard to case, and a window's type is read only when
 * its class already matches.
 */
#include "window_sweep/window_sweep.h"

#include <algorithm>

namespace lp::sweep {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only a is folded, so lowerB must already be lower case: "Dolphin" matches "dolphin".
bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
  return a.size() == lowerB.size() &&
         std::equal(a.begin(), a.end(), lowerB.begin(),
                    [](char x, char y) { return asciiLower(x) == y; });
}

}  // namespace

bool isFileManagerClass(std::string_view wmClass) {
  return std::any_of(std::begin(kFileManagerClasses), std::end(kFileManagerClasses),
                     [&](std::string_view name) { return equalsIgnoringCase(wmClass, name); });
}

bool isFolderWindow(const ClientWindow& window) {
  if (!isFileManagerClass(window.wmClass)) return false;
  return window.type == WindowType::Normal ||
         (window.type == WindowType::None && !window.transient);
}

int closeFirstFolderWindow(WindowSystem& windows) {
  std::vector<ClientWindow> clients;
  if (!windows.clientWindows(clients)) return 0;
  for (ClientWindow& window : clients) {
    if (!isFileManagerClass(window.wmClass)) continue;
    windows.describe(window);
    if (!isFolderWindow(window)) continue;
    if (!windows.close(window.id)) return -1;
    windows.waitUntilGone(window.id, kCloseWaitMs);
    // Each call closes at most one window; a wait that times out still returns 0.
    return 0;
  }
  return 0;
}

}  // namespace lp::sweep
