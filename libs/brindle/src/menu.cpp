/*
 * Builds the skinned popup menus from resource menu entries and runs them modally, returning the
 * id of the chosen command. Attach clears the menu and rebuilds the whole tree recursively,
 * styling each submenu the same way. TrackContextMenu sets waitingForPress_ for the length of the
 * popup, so releases are swallowed until a press happens inside the menu.
 */
#include "brindle/menu.h"

#include <QMouseEvent>

namespace {

// The look shared by every popup of the program: light face, the skin's dark blue selection.
constexpr const char* kMenuStyle =
    "QMenu { background: #F7F6F4; border: 1px solid #8C8178; padding: 2px; }"
    "QMenu::item { padding: 4px 24px 4px 22px; color: #22272D; }"
    "QMenu::item:selected { background: #3C4E62; color: white; }"
    "QMenu::item:disabled { color: #A39C95; }"
    "QMenu::separator { height: 1px; background: #CFC8C1; margin: 3px 6px; }";

void addEntries(QMenu& menu, const std::vector<lp::MenuEntry>& entries) {
  for (const auto& entry : entries) {
    // An entry becomes a submenu when it is marked popup or has children; a popup with no children
    // gives an empty submenu.
    if (entry.popup || !entry.children.empty()) {
      QMenu* sub = menu.addMenu(entry.text);
      sub->setStyleSheet(QLatin1String(kMenuStyle));
      addEntries(*sub, entry.children);
    } else if (entry.separator || entry.id == 0) {
      menu.addSeparator();
    } else {
      QAction* action = menu.addAction(entry.text);
      action->setData(entry.id);
      action->setEnabled(entry.enabled);
      // Only checked entries are made checkable; unchecked ones stay plain actions with no check
      // mark.
      if (entry.checked) {
        action->setCheckable(true);
        action->setChecked(true);
      }
    }
  }
}

}  // namespace

BrindleMenu::BrindleMenu(QWidget* parent) : QMenu(parent) {
  setStyleSheet(QLatin1String(kMenuStyle));
}

void BrindleMenu::Attach(const std::vector<lp::MenuEntry>& entries) {
  clear();
  addEntries(*this, entries);
}

int BrindleMenu::TrackPopupMenu(QPoint globalPoint) {
  QAction* chosen = exec(QPoint(std::max(0, globalPoint.x()), std::max(0, globalPoint.y())));
  // exec gives null when the menu is dismissed; that case, and an action that carries no data,
  // both return 0.
  return chosen ? chosen->data().toInt() : 0;
}

int BrindleMenu::TrackContextMenu(QPoint globalPoint) {
  waitingForPress_ = true;
  const int chosen = TrackPopupMenu(globalPoint);
  // Cleared once exec returns, so a later TrackPopupMenu on the same menu handles releases
  // normally.
  waitingForPress_ = false;
  return chosen;
}

void BrindleMenu::mousePressEvent(QMouseEvent* event) {
  // A press inside the menu ends the wait, so the release that follows it chooses as usual.
  waitingForPress_ = false;
  QMenu::mousePressEvent(event);
}

void BrindleMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (waitingForPress_) {
    // The release is accepted and goes no further, so the menu stays open and nothing is chosen.
    event->accept();
    return;
  }
  QMenu::mouseReleaseEvent(event);
}
