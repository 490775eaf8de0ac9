/*
 * Connects the window to WindowPlacement. Restore must run before PlaceRestored, which places the
 * frame read back. OnStateChange turns each maximise, minimise or restore into a registry write.
 * wasMaximized_, recorded when the window is minimised, lets ShowAgain and OnClose bring back the
 * state the window had before.
 */
#include "placement_keeper.h"

#include "brindle/window_fit.h"

namespace lp {

void PlacementKeeper::PlaceRestored() {
  const QSize minimum = window_->minimumSize();
  // The size is first raised to the window's minimum, before the frame is checked against the
  // screens.
  restored_.normal.setSize(restored_.normal.size().expandedTo(minimum));
  restored_.normal = placement_.OnAScreen(restored_.normal);
  PlaceWindowFrame(window_, restored_.normal);
  // With the decoration known the client is the frame without it: the frame grows by what the
  // client lacks.
  const QSize missing = (minimum - window_->size()).expandedTo(QSize(0, 0));
  // Placing may leave the client short, for example a minimum of 640x480 with a client of 620x450
  // gives 20x30 missing. The minimum read earlier is set again, and the frame grows by the
  // shortfall and is placed once more.
  if (missing.isNull()) return;
  window_->setMinimumSize(minimum);
  restored_.normal = placement_.OnAScreen(QRect(restored_.normal.topLeft(), restored_.normal.size() + missing));
  PlaceWindowFrame(window_, restored_.normal);
}

void PlacementKeeper::OnStateChange(Qt::WindowStates old) {
  const bool wasMax = old & Qt::WindowMaximized;
  if (window_->isMaximized()) {
    placement_.OnMaximized(NormalFrameGeometry(window_));
  } else if (window_->isMinimized()) {
    wasMaximized_ = wasMax;
    placement_.OnMinimized(wasMax, NormalFrameGeometry(window_));
  } else if (old & (Qt::WindowMaximized | Qt::WindowMinimized)) {
    placement_.OnRestored(wasMax, NormalFrameGeometry(window_));
  }
}

void PlacementKeeper::ShowAgain() {
  if (!window_->isMinimized()) return;
  if (wasMaximized_) {
    window_->showMaximized();
  } else {
    window_->showNormal();
  }
}

void PlacementKeeper::OnClose() {
  const bool maximized = window_->isMaximized();
  const bool minimized = window_->isMinimized();
  // A window minimised from maximised is closed as maximised, so it reopens maximised.
  const bool keepMaximized = maximized || (minimized && wasMaximized_);
  const uint32_t state = maximized ? kShowMaximized : minimized ? kShowMinimized : kShowNormal;
  placement_.OnDestroy(keepMaximized, state, NormalFrameGeometry(window_));
}

}  // namespace lp
