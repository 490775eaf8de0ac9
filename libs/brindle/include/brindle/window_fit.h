// Windows that fit: a top-level window's frame (title bar and borders included) kept inside the
// available area of its screen (the screen without panels and docks).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace lp {

// frame moved, and where it is larger than area shrunk, so that it lies wholly inside area.
// An empty area changes nothing.
QRect FitFrameInArea(const QRect& frame, const QRect& area);

// The frame/client arithmetic: the client of a frame, and the frame of a normal client (a
// top-level window's position is that of its frame).
QSize ClientSizeOfFrame(const QSize& frame, const QMargins& margins);
QRect FrameOfNormalClient(const QRect& normal, const QMargins& margins);

// Places a top-level window so that its frame is `frame`. A window manager decorates a window
// only once it is shown, so until then the frame is taken as the client area; once the window
// is shown in its normal state with its decoration known the client is shrunk, once, so that
// the frame keeps to `frame` (a window shown maximised first waits for its restore).
void PlaceWindowFrame(QWidget* window, const QRect& frame);

// The window's normal (not maximised) rectangle with its frame, as PlaceWindowFrame takes it:
// while a placement waits for the decoration, the frame it was given.
QRect NormalFrameGeometry(const QWidget* window);

// Moves (and shrinks where needed) a shown window whose frame leaves its screen's available
// area back inside it.
void KeepWindowOnScreen(QWidget* window);

}  // namespace lp
