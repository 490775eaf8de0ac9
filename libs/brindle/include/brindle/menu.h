// The toolkit's skinned popup menu: a QMenu filled from menu entries of a resource bundle.
#pragma once

#include "platform/resources.h"

#include <QMenu>

#include <vector>

class BrindleMenu : public QMenu {
  Q_OBJECT

 public:
  explicit BrindleMenu(QWidget* parent = nullptr);
  // Fills the menu with the entries (their state included); each command carries its id.
  void Attach(const std::vector<lp::MenuEntry>& entries);
  // Shows the menu at a global point (negative coordinates raised to 0) and waits for the
  // choice: the chosen command id, 0 when the menu was closed without one.
  int TrackPopupMenu(QPoint globalPoint);
  // The same for a context menu, which opens on a press: the release of that press chooses
  // nothing, even over an item the pointer was dragged to (after a modal dialog the menu may
  // open under a pointer it believes has moved). Only a press and release inside the menu, or
  // the keyboard, chooses.
  int TrackContextMenu(QPoint globalPoint);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool waitingForPress_ = false;  // a context menu no button was pressed in yet
};
