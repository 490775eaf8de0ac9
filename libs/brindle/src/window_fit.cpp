#include "brindle/window_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace lp {

namespace {

QMargins frameMarginsOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

QRect availableAreaOf(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen ? screen->availableGeometry() : QRect();
}

constexpr const char* kKeeperName = "lp-frame-keeper";

// Watches a placed window until its decoration is known, then fits the client to the frame.
// One per window: a later placement replaces it.
class FrameKeeper : public QObject {
 public:
  FrameKeeper(QWidget* window, const QRect& frame) : QObject(window), window_(window), frame_(frame) {
    setObjectName(QLatin1String(kKeeperName));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == window_ && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
      const QMargins margins = frameMarginsOf(window_);
      if (!margins.isNull()) {
        window_->removeEventFilter(this);
        if (!window_->isMaximized() && !window_->isFullScreen()) {
          window_->resize(frame_.size().shrunkBy(margins).expandedTo(window_->minimumSize()));
          window_->move(frame_.topLeft());
        }
        deleteLater();
      }
    }
    return false;
  }

 private:
  QWidget* window_;
  QRect frame_;
};

}  // namespace

QRect FitFrameInArea(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  const QSize size = frame.size().boundedTo(area.size());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - size.width());
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - size.height());
  return QRect(QPoint(left, top), size);
}

void PlaceWindowFrame(QWidget* window, const QRect& frame) {
  const QMargins margins = frameMarginsOf(window);
  window->resize(frame.size().shrunkBy(margins));
  // A top-level window's position is that of its frame.
  window->move(frame.topLeft());
  delete window->findChild<QObject*>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly);
  if (margins.isNull()) new FrameKeeper(window, frame);
}

QRect NormalFrameGeometry(const QWidget* window) {
  return window->normalGeometry().marginsAdded(frameMarginsOf(window));
}

void KeepWindowOnScreen(QWidget* window) {
  if (window->isMaximized() || window->isFullScreen()) return;
  const QRect frame = window->frameGeometry();
  const QRect fitted = FitFrameInArea(frame, availableAreaOf(window));
  if (fitted != frame) PlaceWindowFrame(window, fitted);
}

}  // namespace lp
