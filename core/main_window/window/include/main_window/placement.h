// Where the main window opens: the placement kept under HKCU "...\Lumaport 3\Placement" (the
// normal rectangle "left", "top", "right", "bottom", "length" 44, the show state "state" and
// "Maximize": 0 the window was maximised, 1 it was not).
#pragma once

#include "main_window/seams.h"

#include <QRect>

#include <cstdint>
#include <string_view>

namespace lp {

inline constexpr const char* kPlacementKey = "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Placement";
inline constexpr uint32_t kShowNormal = 1;     // SW_SHOWNORMAL
inline constexpr uint32_t kShowMinimized = 2;  // SW_SHOWMINIMIZED
inline constexpr uint32_t kShowMaximized = 3;  // SW_SHOWMAXIMIZED
inline constexpr uint32_t kPlacementLength = 44;
// Screens of at least 1024 x 768 pixels get the larger first window.
inline constexpr long long kLargeScreenPixels = 786432;

// What the window does when it opens.
struct RestoredPlacement {
  QRect normal;          // the normal-position rectangle of the whole window (frame included),
                         // inside the primary screen's work area unless on another monitor
  bool maximized = false;  // "Maximize" 0: open maximised and start the drive poll at once
  uint32_t state = 0;
};

class WindowPlacement {
 public:
  explicit WindowPlacement(const ScreenInfo& screens) : screens_(screens) {}

  // The stored value, or its default when missing.
  uint32_t ReadPlacementValue(std::string_view name) const;
  RestoredPlacement RestoreWindowPlacement() const;
  // The frame as the window may open with it: on another monitor it stays as left; on the
  // primary screen, or off every screen (a monitor that is gone), it is kept inside the primary
  // work area, so the title bar is never above the screen's edge nor under a panel.
  QRect OnAScreen(const QRect& frame) const;

  // The window was maximised, minimised or restored (the system commands). wasMaximized: the
  // state before the change; normal: the window's normal rectangle now.
  void OnMaximized(const QRect& normal);
  void OnMinimized(bool wasMaximized, const QRect& normal);
  // Back from maximised or minimised: the stored placement is read back; answers it.
  RestoredPlacement OnRestored(bool wasMaximized, const QRect& normal);
  // The window is destroyed: maximised (or minimised from maximised) keeps "Maximize" 0,
  // otherwise the normal rectangle is written with "Maximize" 1.
  void OnDestroy(bool maximizedOrRestoresToMaximized, uint32_t showState, const QRect& normal);

 private:
  void writeRect(const QRect& normal, uint32_t state) const;
  void writeValue(std::string_view name, uint32_t value) const;
  const ScreenInfo& screens_;
};

}  // namespace lp
