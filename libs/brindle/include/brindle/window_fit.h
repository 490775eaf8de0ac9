// Windows that fit: a top-level window's frame (title bar and borders included) kept inside the
// available area of its screen (the screen without panels and docks).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <cstdint>

class QWidget;

namespace lp {

// frame moved, and where it is larger than area shrunk, so that it lies wholly inside area.
// An empty area changes nothing.
QRect FitFrameInArea(const QRect& frame, const QRect& area);

// A window edge (left, top, right, bottom) as a placement store holds it, brought within
// 2^24 pixels either side of the origin, far beyond any screen: the frame of four of them and its
// fit inside a screen stay in an int whatever the store holds.
int StoredWindowEdge(uint32_t stored);

// The frame/client arithmetic: the client of a frame, and the frame of a normal client (a
// top-level window's position is that of its frame).
QSize ClientSizeOfFrame(const QSize& frame, const QMargins& margins);
QRect FrameOfNormalClient(const QRect& normal, const QMargins& margins);

// How a window is asked for a frame: the client's size and a position. With the decoration
// known the position goes to the client beside it (static gravity); not known, it is the
// frame's own top-left (north-west gravity), so the window manager puts the title bar at the
// frame's top whenever and however it decorates the window, and the client takes the whole
// frame until the decoration is known.
struct FrameRequest {
  QSize client;
  QPoint position;
  bool positionIsFrame = true;
};
// The request for `frame` with the decoration known (null margins: not known yet).
FrameRequest FrameRequestFor(const QRect& frame, const QMargins& known);

// Places a top-level window so that its frame is `frame`. A window not mapped yet is given the
// client of `frame` at once where the window manager tells its decoration beforehand (X11
// window managers that answer _NET_REQUEST_FRAME_EXTENTS): a window then shown maximised is
// restored to that frame from its first restore. Where it does not tell, the frame is taken as
// the client area until the window is shown in its normal state with its decoration known, and
// the client is then shrunk, once, so that the frame keeps to `frame` (a window shown
// maximised first waits for its restore). Place a window before its native window is made
// (winId(), a transient child): Qt takes the position of a window made earlier as its
// client's (static gravity), beside a decoration not yet known, and its title bar would start
// above `frame` until the window manager tells it.
void PlaceWindowFrame(QWidget* window, const QRect& frame);

// Drops a placement of PlaceWindowFrame still waiting for the decoration, so that a geometry
// given to the window after it holds.
void ForgetFramePlacement(QWidget* window);

// The window's normal (not maximised) rectangle with its frame, as PlaceWindowFrame takes it:
// while a placement waits for the decoration, the frame it was given.
QRect NormalFrameGeometry(const QWidget* window);

// Moves (and shrinks where needed) a shown window whose frame leaves its screen's available
// area back inside it. Called from its show event, before the window is mapped, the frame is the
// client with the decoration the window manager tells beforehand, so that a first placement
// fits with its title bar; where nobody tells it, the client is kept inside at once and the
// whole frame once the decoration is known.
void KeepWindowOnScreen(QWidget* window);

}  // namespace lp
