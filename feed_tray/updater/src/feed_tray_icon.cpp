/*
 * Drives the tray icon: the idle icon, an updating animation that shows one animation icon per
 * timer tick, the stop command's enabled state, and the startup shortcut toggle, whose presence is
 * tracked only by a local flag.
 */
#include "feed_tray/feed_tray_icon.h"

#include <iterator>

namespace lp::feedtray {

FeedTrayIcon::FeedTrayIcon(TrayIcon& tray, int animationMs,
                           std::function<void(bool create)> startupShortcut)
    : tray_(tray), startupShortcut_(std::move(startupShortcut)) {
  animationTimer_.setInterval(animationMs);
  QObject::connect(&animationTimer_, &QTimer::timeout, [this] { AnimateTrayIcon(); });
}

void FeedTrayIcon::AddTrayIcon() { tray_.setIcon(kIconIdle, kTipIdle); }

void FeedTrayIcon::startAnimation() {
  animationPosition_ = 0;
  animationTimer_.start();
}

void FeedTrayIcon::stopAnimation() {
  animationTimer_.stop();
  ResetTrayIcon();
}

void FeedTrayIcon::AnimateTrayIcon() {
  tray_.setIcon(kAnimationIcons[animationPosition_], kTipUpdating);
  // After the last icon the position wraps back to 0.
  animationPosition_ = (animationPosition_ + 1) % static_cast<int>(std::size(kAnimationIcons));
}

void FeedTrayIcon::ResetTrayIcon() {
  tray_.setIcon(kAnimationIcons[0], kTipUpdating);
  animationPosition_ = 0;
}

void FeedTrayIcon::enableStop(bool on) { tray_.setCommandEnabled(kCommandStopUpdate, on); }

void FeedTrayIcon::ToggleStartupShortcut() {
  // The flag flips even when no shortcut callback is set.
  if (startupShortcut_) startupShortcut_(!shortcutPresent_);
  shortcutPresent_ = !shortcutPresent_;
}

void FeedTrayIcon::removeStartupShortcut() {
  // Forcing the flag to true makes the toggle ask for removal whatever the flag held.
  shortcutPresent_ = true;
  ToggleStartupShortcut();
}

void FeedTrayIcon::remove() { tray_.remove(); }

}  // namespace lp::feedtray
