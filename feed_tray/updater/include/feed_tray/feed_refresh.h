// The feeds part of an update run, on the update thread: each channel's feed is downloaded and
// merged while the channel is claimed ("updata"), the episodes chosen are added to the run's
// list, then the channels' pictures; a channel is written only under its claim. Episodes an
// interrupted run downloaded but did not convert join the list as they are, downloaded.
#pragma once

#include "feed_tray/run_journal.h"
#include "feed_tray/run_state.h"
#include "feeds/feed_settings.h"

namespace lp::feeds {
class CRSSChannelInfo;
class CRSSHttpGet;
}

namespace lp::feedtray {

class FeedRefresh {
 public:
  FeedRefresh(feeds::FeedSettings& settings, RunState& run) : settings_(settings), run_(run) {}

  // False when the feed folder is empty or cannot be made, or the store does not open. Stops
  // between channels once the run is idle.
  bool refresh();
  // Before a run: the downloads carried over to it.
  void carry(std::vector<RunJournal::Downloaded> carried) { carried_ = std::move(carried); }
  // Any thread: ends the feed download under way.
  void cancel();

 private:
  // The channel's carried-over episodes that are still downloaded join the run's list.
  void takeCarried(const feeds::CRSSChannelInfo& channel);

  feeds::FeedSettings& settings_;
  RunState& run_;
  std::vector<RunJournal::Downloaded> carried_;
  feeds::CRSSHttpGet* activeFeedGet_ = nullptr;  // guarded by the run's mutex
};

}  // namespace lp::feedtray
