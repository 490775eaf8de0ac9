/*
 * Shows the tray icon and its menu. Each menu command reaches onCommand by its id, and a click or
 * double click reaches onActivated. A timer polls every two seconds for a tray. When a tray
 * appears while the icon is wanted, onTrayBack tells the owner to call setIcon again.
 */
#include "tray/system_tray_icon.h"

#include "platform/resources.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace lp {

namespace {

// How often a program without a tray looks for one.
constexpr int kTrayWatchMs = 2000;

// Only the entries passed in are added, so nested sub-menus are not built. An id that appears
// twice keeps its last action in actions.
void addEntries(QMenu& menu, const std::vector<MenuEntry>& entries, int defaultCommand,
                std::map<int, QAction*>& actions, std::function<void(int)>* onCommand) {
  for (const auto& entry : entries) {
    if (entry.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(entry.text);
    if (entry.id == defaultCommand) {
      QFont font = action->font();
      font.setBold(true);
      action->setFont(font);
    }
    int id = entry.id;
    // Captures a pointer to onCommand rather than its value, so a handler the owner assigns after
    // construction is still called.
    QObject::connect(action, &QAction::triggered, [onCommand, id] {
      if (*onCommand) (*onCommand)(id);
    });
    actions[id] = action;
  }
}

}  // namespace

SystemTrayIcon::SystemTrayIcon(int menuId, int defaultCommand, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
  if (auto* bundle = appResources()) {
    auto menus = bundle->menu(menuId);
    // The tray menu is taken only when the bundle's first item is a popup; otherwise the menu
    // stays empty.
    if (!menus.empty() && menus.front().popup)
      addEntries(*menu_, menus.front().children, defaultCommand, actions_, &onCommand);
  }
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) &&
                onActivated)
              onActivated();
          });
  trayPresent_ = QSystemTrayIcon::isSystemTrayAvailable();
  trayWatch_.setInterval(kTrayWatchMs);
  connect(&trayWatch_, &QTimer::timeout, this, [this] { watchForTray(); });
  trayWatch_.start();
}

SystemTrayIcon::~SystemTrayIcon() { icon_->hide(); }

void SystemTrayIcon::setIcon(int iconId, int tipId) {
  wanted_ = true;
  QImage image = appResources() ? appResources()->image(iconId) : QImage();
  icon_->setIcon(QIcon(QPixmap::fromImage(image)));
  // The tip is cut to 63 characters.
  icon_->setToolTip(resString(tipId).left(63));
  // Without a tray, the icon only becomes wanted; watchForTray later asks the owner to call
  // setIcon again.
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

void SystemTrayIcon::remove() {
  wanted_ = false;
  icon_->hide();
}

void SystemTrayIcon::setCommandEnabled(int commandId, bool enabled) {
  auto found = actions_.find(commandId);
  if (found != actions_.end()) found->second->setEnabled(enabled);
}

void SystemTrayIcon::watchForTray() {
  bool present = QSystemTrayIcon::isSystemTrayAvailable();
  // Fires only when the tray goes from absent to present and the icon was not removed, so a tray
  // that stays present does not add the icon again.
  if (present && !trayPresent_ && wanted_ && onTrayBack) onTrayBack();
  trayPresent_ = present;
}

}  // namespace lp
