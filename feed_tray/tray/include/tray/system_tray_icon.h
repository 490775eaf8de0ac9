// The tray icon on the desktop's notification area (QSystemTrayIcon): images and tips from the
// program's resource bundle, the menu from its menu resource. While the desktop has no tray the
// program runs on, and the icon is added when a tray appears.
#pragma once

#include "tray/tray_icon.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace lp {

class SystemTrayIcon : public QObject, public TrayIcon {
  Q_OBJECT

 public:
  // menuId: the bundle's menu whose first sub-menu is the tray menu; defaultCommand is shown
  // bold as the default item.
  SystemTrayIcon(int menuId, int defaultCommand, QObject* parent = nullptr);
  ~SystemTrayIcon() override;

  void setIcon(int iconId, int tipId) override;
  void remove() override;
  void setCommandEnabled(int commandId, bool enabled) override;

  // The menu the icon shows.
  QMenu* menu() const { return menu_.get(); }

 private:
  void watchForTray();

  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<int, QAction*> actions_;
  QTimer trayWatch_;
  bool wanted_ = false;
  bool trayPresent_ = false;
};

}  // namespace lp
