// The decoration a test's window manager tells, for code that places windows.
#pragma once

#include "platform/frame_extents.h"

#include <QMargins>

namespace lp::test {

// A window manager that tells the decoration before a window is shown, as one that answers
// _NET_REQUEST_FRAME_EXTENTS does.
class ToldDecoration : public FrameExtentsSource {
 public:
  explicit ToldDecoration(const QMargins& told) : told_(told) { setFrameExtentsSource(this); }
  ~ToldDecoration() override { setFrameExtentsSource(nullptr); }
  bool canAsk() const override { return true; }
  std::optional<QMargins> frameExtents(QWindow&) override { return told_; }

 private:
  QMargins told_;
};

}  // namespace lp::test
