// The feed panel's message boxes, parented to the feed window: the store's and the workers'
// messages (shown at once on the UI thread; from a worker posted to the panel and dropped when
// the window closed meanwhile) and the questions of the panel's commands.
#pragma once

#include "feed_window_ref.h"
#include "feeds/rss_manager.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <string>

namespace lp::feed_ui {

class PanelMessages : public feeds::FeedMessageSink {
 public:
  // receiver: the panel, on whose thread posted boxes run and with which they go.
  PanelMessages(QObject& receiver, const FeedWindowRef& window) : receiver_(receiver), window_(window) {}

  // From any thread.
  void ShowFeedMessage(int resourceId, const std::string& argument) override;
  // The same, returning once the box is closed; from a worker the wait ends early when stop is
  // raised (the box is then dropped, or left to the UI thread if already up).
  void ShowFeedMessageAndWait(int resourceId, const std::string& argument, const std::atomic<bool>& stop);
  // Posted to the UI thread even from it: shown once the caller's work (a window's show) is done.
  void Post(int resourceId, const std::string& argument);
  // Boxes posted before now are dropped.
  void ForgetPosted() { ++generation_; }
  // The box of resource text resourceId with its argument; the button pressed.
  int Ask(int resourceId, const QString& argument, unsigned flags) const;

 private:
  QObject& receiver_;
  const FeedWindowRef& window_;
  std::atomic<unsigned> generation_{0};
};

}  // namespace lp::feed_ui
