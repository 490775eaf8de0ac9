// The feed panel's handle for the main window's pick-up thread: FeedTray's status records go to
// the store through it, and a reload request to the feed window. Once the panel detaches it,
// every call does nothing.
#pragma once

#include "feeds/feed_pick_up.h"
#include "feed_ui/rss_manager_dlg.h"
#include "handover_polling/handover_polling.h"

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace lp::feed_ui {

class PickUpHandle : public lp::handover::FeedPickUp {
 public:
  // reload runs on receiver's thread; receiver outlives the handle's attachment.
  PickUpHandle(feeds::CRSSMamager& store, QObject* receiver, std::function<void()> reload)
      : pickUp_(store), receiver_(receiver), reload_(std::move(reload)) {}

  void Detach();

  void ResetBackgroundItemStates() override { pickUp_.ResetBackgroundItemStates(); }
  void ApplyItemProgress(const std::string& url, int channel, int state, float percent,
                         const std::string& videoPath, long long size) override {
    pickUp_.ApplyItemProgress(url, channel, state, percent, videoPath, size);
  }
  void MarkItemConverted(const std::string& convertedPath, const std::string& url) override {
    pickUp_.MarkItemConverted(url, convertedPath);
  }
  void FindItemByVideoPath(const std::string& path) override { pickUp_.FindItemByVideoPath(path); }
  // Posts the reload (0x465); nothing once detached.
  void RequestReload() override;

 private:
  feeds::FeedPickUp pickUp_;
  std::mutex mutex_;
  QObject* receiver_;
  std::function<void()> reload_;
};

// Makes handle the one CurrentPickUp answers (null: none).
void SetCurrentPickUp(std::shared_ptr<PickUpHandle> handle);

}  // namespace lp::feed_ui
