// FeedTray's tray icon: the idle icon, the animation while a run is open, the greyed stop
// command while idle, and the startup shortcut that the install and the end of watching change.
#pragma once

#include "tray/tray_icon.h"

#include <QTimer>

#include <functional>

namespace lp::feedtray {

// Tray menu commands.
inline constexpr int kCommandStartMainProgram = 32771;
inline constexpr int kCommandStopUpdate = 32772;
inline constexpr int kCommandEndWatching = 32773;
// Icons and tips of FeedTrayRes.
inline constexpr int kIconIdle = 133;
inline constexpr int kAnimationIcons[] = {133, 134, 135, 132, 136, 137, 138, 139};
inline constexpr int kTipIdle = 103;
inline constexpr int kTipUpdating = 106;

class FeedTrayIcon {
 public:
  // startupShortcut creates (true) or deletes (false) the shortcut; it may be empty.
  FeedTrayIcon(TrayIcon& tray, int animationMs, std::function<void(bool create)> startupShortcut);

  void AddTrayIcon();
  // The animation (timer 1) runs from the first icon; a stop leaves the first icon showing.
  void startAnimation();
  bool isAnimating() const { return animationTimer_.isActive(); }
  void stopAnimation();
  void enableStop(bool on);
  void ToggleStartupShortcut();
  // Deletes the shortcut whether this program made it or not.
  void removeStartupShortcut();
  void remove();

 private:
  void AnimateTrayIcon();
  void ResetTrayIcon();

  TrayIcon& tray_;
  std::function<void(bool create)> startupShortcut_;
  QTimer animationTimer_;  // 1
  int animationPosition_ = 0;
  bool shortcutPresent_ = false;
};

}  // namespace lp::feedtray
