// The notification-area icon of the tray programs (FeedTray, LpMceTray) as their windows see
// it: an icon and a tip by resource id, a menu whose commands come back by id, the user's
// activation, and the tray coming back after the desktop's panel restarted. The real one is
// SystemTrayIcon (QSystemTrayIcon); tests use a recording fake.
#pragma once

#include <functional>

namespace lp {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Shows the icon (adding it when it is not shown) with the bundle's image and tip text.
  virtual void setIcon(int iconId, int tipId) = 0;
  // Takes the icon away.
  virtual void remove() = 0;
  // Enables or greys one command of the menu.
  virtual void setCommandEnabled(int commandId, bool enabled) = 0;

  // Set by the owner.
  std::function<void(int commandId)> onCommand;  // a menu command was chosen
  std::function<void()> onActivated;             // double click or click on the icon
  std::function<void()> onTrayBack;              // a tray appeared (again): add the icon
};

}  // namespace lp
