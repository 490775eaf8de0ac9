// The decoration a window manager will put around a top-level window, asked of it before the
// window is first shown. A window given the client of a stored frame from its first map keeps
// that frame, also when it is mapped maximised: the window manager restores it to the client
// it was mapped with.
#pragma once

#include <QMargins>

#include <cstddef>
#include <cstdint>
#include <optional>

class QWindow;

namespace lp {

class FrameExtentsSource {
 public:
  virtual ~FrameExtentsSource() = default;
  // Whether asking may tell anything here (a window manager of the X Window System).
  virtual bool canAsk() const = 0;
  // The decoration of `window` in its normal state, in the window's device-independent pixels;
  // nothing when the window manager does not tell it in time. Makes the native window; ask
  // before the window is shown.
  virtual std::optional<QMargins> frameExtents(QWindow& window) = 0;
};

// The source in use: the window manager's (asked on X11 only), or the one a test installed.
FrameExtentsSource& frameExtentsSource();
// Installs `source` (a test's); nullptr puts the platform's back.
void setFrameExtentsSource(FrameExtentsSource* source);

// _NET_FRAME_EXTENTS as read (left, right, top, bottom; device pixels) to a window's margins at
// `ratio` device pixels per pixel; nothing unless it is exactly four plausible extents.
std::optional<QMargins> FrameExtentsFromProperty(const uint32_t* values, size_t count, double ratio);

}  // namespace lp
