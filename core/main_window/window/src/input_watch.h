// The main window's one application event filter, standing for both of its message pre-filters:
// a key goes first to the menu bar of the active window (the main window's or the feed manager
// window's); on the main window's own widgets keys and the mouse count as the user's activity,
// and F1 opens the help.
#pragma once

#include <QObject>
#include <QPoint>

#include <atomic>

class QWidget;

namespace lp {

class StagePages;

class InputWatch : public QObject {
 public:
  InputWatch(QWidget* window, const StagePages& pages) : window_(window), pages_(pages) {}
  ~InputWatch() override { Remove(); }

  void Install();
  void Remove();
  // Whether the user pressed a key or moved or clicked the mouse since the last call; clears it.
  bool TakeActivity() { return activity_.exchange(false); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool offerToMenuBar(QObject* watched, QEvent* event);

  QWidget* window_;
  const StagePages& pages_;
  std::atomic<bool> activity_{false};
  QPoint lastMouse_;
  const QEvent* lastFiltered_ = nullptr;
  ulong lastFilteredTime_ = 0;
};

}  // namespace lp
