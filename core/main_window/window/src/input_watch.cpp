/*
 * Sees every key press, key release, mouse press and mouse move on a widget before the widget
 * does. Each such event is first offered to the active window's menu bar. Only if the bar does not
 * take it and the widget belongs to the main window does it set the activity flag that
 * TakeActivity reads and clears. F1 also opens the help.
 */
#include "input_watch.h"

#include "appstate/app_state.h"
#include "help/html_help.h"
#include "menubar/menu_bar.h"
#include "stage_glue/stage_custom.h"
#include "stage_pages.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace lp {

namespace {

// The window an event is for, when it is a widget of ours.
QWidget* windowOf(QObject* object) {
  return object && object->isWidgetType() ? static_cast<QWidget*>(object)->window() : nullptr;
}

}  // namespace

void InputWatch::Install() { qApp->installEventFilter(this); }

void InputWatch::Remove() {
  if (qApp) qApp->removeEventFilter(this);
}

bool InputWatch::offerToMenuBar(QObject* watched, QEvent* event) {
  if (!g_MainDialogRunning.load() || !window_->isEnabled() || !pages_.stage()) return false;
  CPnStage* stage = pages_.stage();
  QString name = QStringLiteral("MenuBar");
  FeedManagerWindow* feed = pages_.feed();
  QWidget* active = QApplication::activeWindow();
  // With the feed manager window active instead, its stage and its own menu-bar name are searched.
  if (active != window_ && feed && feed->window() == active) {
    stage = feed->stage();
    name = QStringLiteral("RSSMenuBar");
  }
  if (!stage) return false;
  auto* bar = stage->Search<CPnItemMenuBar>(name, QStringLiteral("CPnItemMenuBar"));
  return bar && bar->TranslateMenuKey(watched, event);
}

bool InputWatch::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease ||
                     type == QEvent::MouseButtonPress || type == QEvent::MouseMove;
  if (!input || !watched->isWidgetType()) return false;
  // A key travels up the parents while nobody takes it: look at it once.
  const ulong stamp = static_cast<QInputEvent*>(event)->timestamp();
  // Pointer and timestamp are compared together because a later event may be allocated at an
  // address already seen.
  if (event == lastFiltered_ && stamp == lastFilteredTime_) return false;
  lastFiltered_ = event;
  lastFilteredTime_ = stamp;
  if (offerToMenuBar(watched, event)) return true;
  if (windowOf(watched) != window_) return false;
  switch (type) {
    case QEvent::KeyPress: {
      activity_ = true;
      // F1 is still passed on: the widget receives the key after the help opens.
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        CMyHtmlHelp help;
        help.DisplayTopic(QLatin1String(kHelpTopicWhat));
        help.HelpContext(kHelpContextWhat);
      }
      return false;
    }
    case QEvent::MouseMove: {
      const QPoint pos = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // A move reported at the same global position, as right after a click, is not counted as
      // activity.
      if (pos != lastMouse_) {
        lastMouse_ = pos;
        activity_ = true;
      }
      return false;
    }
    case QEvent::MouseButtonPress:
      lastMouse_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      activity_ = true;
      return false;
    default:
      return false;
  }
}

}  // namespace lp
