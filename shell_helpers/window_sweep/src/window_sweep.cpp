#include "window_sweep/window_sweep.h"

#include <algorithm>

namespace lp::sweep {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
  return a.size() == lowerB.size() &&
         std::equal(a.begin(), a.end(), lowerB.begin(),
                    [](char x, char y) { return asciiLower(x) == y; });
}

}  // namespace

bool isFolderWindow(const ClientWindow& window) {
  const bool fileManager =
      std::any_of(std::begin(kFileManagerClasses), std::end(kFileManagerClasses),
                  [&](std::string_view name) { return equalsIgnoringCase(window.wmClass, name); });
  if (!fileManager) return false;
  return window.type == WindowType::Normal ||
         (window.type == WindowType::None && !window.transient);
}

int closeFirstFolderWindow(WindowSystem& windows) {
  std::vector<ClientWindow> clients;
  if (!windows.clientWindows(clients)) return 0;
  auto found = std::find_if(clients.begin(), clients.end(), isFolderWindow);
  if (found == clients.end()) return 0;
  if (!windows.close(found->id)) return -1;
  windows.waitUntilGone(found->id, kCloseWaitMs);
  return 0;
}

}  // namespace lp::sweep
