// The feed window the panel sits in, as the panel's collaborators reach it: the parent of their
// boxes and dialogs and the owner of the episode-text timer. Null until the window sets itself,
// and again once it is gone.
#pragma once

#include "feed_ui/rss_manager_dlg.h"

#include <QPointer>

namespace lp::feed_ui {

class FeedWindowRef {
 public:
  void Set(CPnItemRSSManagerDlg* window) { window_ = window; }
  CPnItemRSSManagerDlg* get() const { return window_.data(); }
  // The episode texts' timer is held while a list is rebuilt under it.
  void StopItemTimer() const {
    if (window_) window_->itemTimer().stop();
  }
  void StartItemTimer() const {
    if (window_) window_->itemTimer().start(kItemTimerMs);
  }

 private:
  QPointer<CPnItemRSSManagerDlg> window_;
};

}  // namespace lp::feed_ui
