// What the main window's pick-up thread does with FeedTray's status records: FeedTray's view
// of an episode is copied into the main program's store, so the feed window shows FeedTray's
// downloads and conversions and the main program's later writes do not undo them. The panel
// owns it and hands it to the pick-up thread; once the panel detaches it, it does nothing.
#pragma once

#include "feeds/rss_manager.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace lp::feeds {

class FeedPickUp {
 public:
  explicit FeedPickUp(CRSSMamager& store) : store_(&store) {}

  // The store is going: waits for a running call; later calls do nothing.
  void Detach();

  // Each call walks the store under the list lock and then writes the channels it changed
  // (never one FeedTray holds). Pick-up thread.
  //
  // FeedTray stopped a run: its downloads (7) go back to 0, its conversions (8) to 2.
  void ResetBackgroundItemStates();
  // A progress record: in each channel whose folder ends in the record's channel number, the
  // first episode of that enclosure URL takes the state (0 outside 0..8; an episode in the
  // video list keeps 3), the percentage, the video path and a size above 0.
  void ApplyItemProgress(const std::string& url, int channelNumber, int state, float percent,
                         const std::string& videoPath, int64_t size);
  // Every episode of that enclosure URL is in the video list (3) as convertedPath.
  void MarkItemConverted(const std::string& url, const std::string& convertedPath);
  // A downloaded file FeedTray did not convert: true when an episode has it as its video.
  bool FindItemByVideoPath(const std::string& videoPath);

 private:
  std::mutex mutex_;
  CRSSMamager* store_;
};

}  // namespace lp::feeds
