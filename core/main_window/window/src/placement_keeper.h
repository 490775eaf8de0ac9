// Keeps the main window's placement up to date: read back as the window is set up, written as
// the window is maximised, minimised or restored (the window-state changes stand for the system
// commands) and as it closes.
#pragma once

#include "main_window/placement.h"

#include <QWidget>

namespace lp {

class PlacementKeeper {
 public:
  explicit PlacementKeeper(QWidget* window) : window_(window), placement_(screenInfo()) {}

  // Reads the stored placement; restored() answers it from then on.
  void Restore() { restored_ = placement_.RestoreWindowPlacement(); }
  const RestoredPlacement& restored() const { return restored_; }
  // Gives the window the restored frame. A frame too small for the window's minimum (kept under
  // an earlier, smaller one) grows to hold it beside the decoration, as far as the screen
  // allows: the placement lowers the minimum to whatever client the frame leaves.
  void PlaceRestored();

  // The window's state changed from old.
  void OnStateChange(Qt::WindowStates old);
  // Shows a minimised window again as it was before.
  void ShowAgain();
  // The window closes: its last placement is written.
  void OnClose();

 private:
  QWidget* window_;
  WindowPlacement placement_;
  RestoredPlacement restored_;
  bool wasMaximized_ = false;
};

}  // namespace lp
