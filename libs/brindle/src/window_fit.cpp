#include "brindle/window_fit.h"

#include "platform/frame_extents.h"
#include "platform/registry.h"

#include <QEvent>
#include <QVariant>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace lp {

namespace {

constexpr const char* kNormalMarginsProperty = "lp-normal-frame-margins";
constexpr const char* kMaximizedMarginsProperty = "lp-maximized-frame-margins";

bool isNormalState(const QWidget* window) {
  return !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

bool isMapped(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle && handle->isVisible();
}

// The decoration of the window in its normal state. A window manager may decorate a maximised
// window less (no borders): its margins then do not tell the normal frame, and the last ones
// seen in the normal state are used. Those of the maximised state are kept as well: just after
// a restore the window may still report them.
QMargins frameMarginsOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  const QMargins margins = handle ? handle->frameMargins() : QMargins();
  auto* writable = const_cast<QWidget*>(window);
  if (isNormalState(window) && isMapped(window)) {
    if (!margins.isNull()) writable->setProperty(kNormalMarginsProperty, QVariant::fromValue(margins));
    return margins;
  }
  if (window->isMaximized() && isMapped(window) && !margins.isNull())
    writable->setProperty(kMaximizedMarginsProperty, QVariant::fromValue(margins));
  const QVariant normal = window->property(kNormalMarginsProperty);
  return normal.isValid() ? normal.value<QMargins>() : margins;
}

QRect availableAreaOf(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen ? screen->availableGeometry() : QRect();
}

constexpr const char* kKeeperName = "lp-frame-keeper";
constexpr const char* kWatchName = "lp-decoration-watch";

// The frame must fit its screen, so a minimum size the client with its decoration would not
// leave room for is lowered to that client (a minimum bounded by the screen, at 2x, say).
void lowerMinimumTo(QWidget* window, const QSize& client) {
  window->setMinimumSize(window->minimumSize().boundedTo(client));
}

// Watches a window placed before its decoration was known until it is shown in its normal
// state with the decoration known, then fits the client to the frame. Until then the frame it
// keeps is the window's normal frame: a window maximised before the window manager decorated
// it would otherwise be restored, and stored, a frame larger at each start. One per window: a
// later placement replaces it.
class FrameKeeper : public QObject {
 public:
  FrameKeeper(QWidget* window, const QRect& frame) : QObject(window), window_(window), frame_(frame) {
    setObjectName(QLatin1String(kKeeperName));
    window->installEventFilter(this);
  }
  const QRect& frame() const { return frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // A window the manager decorates without moving its frame (one as large as the screen)
    // gets no Move or Resize then: its first paint or activation tells as well.
    // Restored from maximised, the window may learn of its new decoration only after the
    // restore's state change and resize: margins that are still the maximised ones place the
    // client provisionally, until new margins are known or the window manager has given the
    // window the provisional size (it decorated the window before, so a manager that
    // decorates both states alike is then served by the provisional placement).
    if (watched != window_ ||
        (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show && type != QEvent::WindowStateChange &&
         type != QEvent::Paint && type != QEvent::WindowActivate))
      return false;
    const QMargins margins = frameMarginsOf(window_);
    if (margins.isNull() || !window_->isVisible() || !isNormalState(window_)) return false;
    if (placing_) return false;
    const QSize client = ClientSizeOfFrame(frame_.size(), margins);
    const bool provisionalSizeTaken = type == QEvent::Resize && window_->size() == provisionalClient_;
    if (margins == window_->property(kMaximizedMarginsProperty).value<QMargins>() && !provisionalSizeTaken) {
      provisionalClient_ = client;
    } else {
      window_->removeEventFilter(this);
      deleteLater();
      setObjectName(QString());
    }
    placing_ = true;
    lowerMinimumTo(window_, client);
    window_->resize(client);
    window_->move(frame_.topLeft());
    placing_ = false;
    return false;
  }

 private:
  QWidget* window_;
  QRect frame_;
  QSize provisionalClient_;
  bool placing_ = false;
};

const FrameKeeper* keeperOf(const QWidget* window) {
  return window->findChild<FrameKeeper*>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly);
}

// The decoration a window not mapped yet (not shown, or in its show event) will get: the normal
// one seen or told before, else the window manager's answer now, kept as its normal one, else
// the one a platform that decorates windows itself reports already; nothing when none tells.
std::optional<QMargins> decorationBeforeShow(QWidget* window) {
  if (isMapped(window)) return std::nullopt;
  const QVariant seen = window->property(kNormalMarginsProperty);
  if (seen.isValid()) return seen.value<QMargins>();
  FrameExtentsSource& source = frameExtentsSource();
  if (source.canAsk()) {
    window->winId();
    QWindow* handle = window->windowHandle();
    const std::optional<QMargins> told = handle ? source.frameExtents(*handle) : std::nullopt;
    if (told && !told->isNull()) window->setProperty(kNormalMarginsProperty, QVariant::fromValue(*told));
    if (told) return told;
  }
  const QWindow* handle = window->windowHandle();
  const QMargins reported = handle ? handle->frameMargins() : QMargins();
  if (reported.isNull()) return std::nullopt;
  return reported;
}

// The decoration of a window in its normal state, before or after it is mapped; nothing while
// it is not known.
std::optional<QMargins> decorationOf(QWidget* window) {
  if (const std::optional<QMargins> before = decorationBeforeShow(window)) return before;
  const QMargins margins = frameMarginsOf(window);
  if (margins.isNull()) return std::nullopt;
  return margins;
}

// Keeps a window whose decoration was not known when it was fitted on its screen once it is:
// a client that fits may not with a title bar. One per window.
class DecorationWatch : public QObject {
 public:
  explicit DecorationWatch(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QLatin1String(kWatchName));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched != window_ || (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint &&
                               type != QEvent::WindowActivate))
      return false;
    if (!window_->isVisible() || frameMarginsOf(window_).isNull()) return false;
    window_->removeEventFilter(this);
    deleteLater();
    setObjectName(QString());
    KeepWindowOnScreen(window_);
    return false;
  }

 private:
  QWidget* window_;
};

const QObject* watchOf(const QWidget* window) {
  return window->findChild<QObject*>(QLatin1String(kWatchName), Qt::FindDirectChildrenOnly);
}

}  // namespace

QRect FitFrameInArea(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  const QSize size = frame.size().boundedTo(area.size());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - size.width());
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - size.height());
  return QRect(QPoint(left, top), size);
}

int StoredWindowEdge(uint32_t stored) {
  constexpr int kLimit = 1 << 24;
  return reg::numberInRange(stored, -kLimit, kLimit);
}

QSize ClientSizeOfFrame(const QSize& frame, const QMargins& margins) { return frame.shrunkBy(margins); }

QRect FrameOfNormalClient(const QRect& normal, const QMargins& margins) { return normal.marginsAdded(margins); }

FrameRequest FrameRequestFor(const QRect& frame, const QMargins& known) {
  if (known.isNull()) return {frame.size(), frame.topLeft(), true};
  return {ClientSizeOfFrame(frame.size(), known), frame.topLeft() + QPoint(known.left(), known.top()), false};
}

void ForgetFramePlacement(QWidget* window) { delete keeperOf(window); }

void PlaceWindowFrame(QWidget* window, const QRect& frame) {
  ForgetFramePlacement(window);
  const QMargins margins = frameMarginsOf(window);
  std::optional<QMargins> known;
  if (!margins.isNull() && isNormalState(window) && isMapped(window)) {
    known = margins;
  } else {
    // Before the native window is made, a move is the frame's position (north-west gravity):
    // where the window manager does not tell the decoration, the window is made so.
    window->resize(frame.size());
    window->move(frame.topLeft());
    known = decorationBeforeShow(window);
  }
  if (!known) {
    new FrameKeeper(window, frame);
    return;
  }
  const FrameRequest request = FrameRequestFor(frame, *known);
  lowerMinimumTo(window, request.client);
  // The client's own rectangle, beside the decoration (static gravity).
  window->setGeometry(QRect(request.position, request.client));
}

QRect NormalFrameGeometry(const QWidget* window) {
  if (const FrameKeeper* keeper = keeperOf(window)) return keeper->frame();
  return FrameOfNormalClient(window->normalGeometry(), frameMarginsOf(window));
}

void KeepWindowOnScreen(QWidget* window) {
  if (window->isMaximized() || window->isFullScreen()) return;
  const std::optional<QMargins> decoration = decorationOf(window);
  const QRect frame = FrameOfNormalClient(window->geometry(), decoration.value_or(QMargins()));
  const QRect fitted = FitFrameInArea(frame, availableAreaOf(window));
  if (fitted != frame) {
    PlaceWindowFrame(window, fitted);
  } else if (!decoration && !keeperOf(window) && !watchOf(window)) {
    // The client fits, but its decoration, told by no one, may not: look again once it is known.
    new DecorationWatch(window);
  }
}

}  // namespace lp
