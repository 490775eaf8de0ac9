/*
 * Keeps the main window's placement as DWORD values under one current-user registry key, with
 * defaults sized to the primary screen for any value that cannot be read. RestoreWindowPlacement
 * turns the stored edges into a frame that stays on a screen. The On handlers write the normal
 * frame, a show state and a "Maximize" flag as the window is maximised, minimised, restored or
 * destroyed. A "Maximize" of 0 means maximised, and any other value means not.
 */
#include "main_window/placement.h"

#include "brindle/window_fit.h"
#include "platform/registry.h"

namespace lp {

// A frame that touches a secondary screen and misses the primary one is kept as it is. Every other
// frame goes to FitFrameInArea with the primary screen's available area.
QRect WindowPlacement::OnAScreen(const QRect& frame) const {
  const QRect primary = screens_.primaryGeometry();
  for (const QRect& screen : screens_.screenGeometries()) {
    if (screen != primary && screen.intersects(frame) && !primary.intersects(frame)) return frame;
  }
  return FitFrameInArea(frame, screens_.primaryAvailableGeometry());
}

uint32_t WindowPlacement::ReadPlacementValue(std::string_view name) const {
  uint32_t value = 0;
  const reg::Key key = reg::Key::open(reg::Hive::CurrentUser, kPlacementKey);
  if (key.valid() && key.readDword(name, value) == reg::Status::Ok) return value;
  const QRect screen = screens_.primaryGeometry();
  // The product is taken in long long so that a large screen's pixel count cannot overflow int.
  const bool large = static_cast<long long>(screen.width()) * screen.height() >= kLargeScreenPixels;
  if (name == "right") return large ? 1024 : 800;
  if (name == "bottom") {
    // For example, a taskbar 40 high gives a default bottom of 728.
    return large ? static_cast<uint32_t>(768 - screens_.taskbarHeight()) : 600;
  }
  // This default is not 0, so with nothing stored the window restores as not maximised.
  if (name == "Maximize") return 0xFFFFFFFFu;
  if (name == "length") return kPlacementLength;
  return 0;  // "left", "top", "state"
}

RestoredPlacement WindowPlacement::RestoreWindowPlacement() const {
  RestoredPlacement placement;
  const int left = StoredWindowEdge(ReadPlacementValue("left"));
  const int top = StoredWindowEdge(ReadPlacementValue("top"));
  const int right = StoredWindowEdge(ReadPlacementValue("right"));
  const int bottom = StoredWindowEdge(ReadPlacementValue("bottom"));
  // QRect's two-point constructor includes both corners, so the stored right and bottom are
  // exclusive. Left 0 and right 800 give a width of 800, which matches writeRect's left + width.
  placement.normal = OnAScreen(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  placement.state = ReadPlacementValue("state");
  placement.maximized = ReadPlacementValue("Maximize") == 0;
  return placement;
}

void WindowPlacement::writeValue(std::string_view name, uint32_t value) const {
  // The key is created when it is missing. A failed open or write is dropped silently.
  const reg::Key key = reg::Key::create(reg::Hive::CurrentUser, kPlacementKey);
  if (key.valid()) key.writeDword(name, value);
}

void WindowPlacement::writeRect(const QRect& normal, uint32_t state) const {
  writeValue("left", static_cast<uint32_t>(normal.left()));
  writeValue("top", static_cast<uint32_t>(normal.top()));
  writeValue("right", static_cast<uint32_t>(normal.left() + normal.width()));
  writeValue("bottom", static_cast<uint32_t>(normal.top() + normal.height()));
  writeValue("length", kPlacementLength);
  writeValue("state", state);
}

void WindowPlacement::OnMaximized(const QRect& normal) {
  writeRect(normal, kShowMaximized);
  writeValue("Maximize", 0);
}

void WindowPlacement::OnMinimized(bool wasMaximized, const QRect& normal) {
  writeRect(normal, wasMaximized ? kShowMaximized : kShowNormal);
  writeValue("Maximize", wasMaximized ? 0 : 1);
}

RestoredPlacement WindowPlacement::OnRestored(bool wasMaximized, const QRect& normal) {
  writeRect(normal, wasMaximized ? kShowMaximized : kShowMinimized);
  RestoredPlacement stored = RestoreWindowPlacement();
  // The flag follows the state that was just read back, so it agrees with what writeRect stored.
  writeValue("Maximize", stored.state == kShowMaximized ? 0 : 1);
  stored.maximized = stored.state == kShowMaximized;
  return stored;
}

void WindowPlacement::OnDestroy(bool maximizedOrRestoresToMaximized, uint32_t showState,
                                const QRect& normal) {
  // While the window is or will restore to maximised, only the state and the flag are written. The
  // normal frame saved by the last state change stays in the registry.
  if (maximizedOrRestoresToMaximized) {
    writeValue("state", showState);
    writeValue("Maximize", 0);
    return;
  }
  writeRect(normal, showState);
  writeValue("Maximize", 1);
}

}  // namespace lp
