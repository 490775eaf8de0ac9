// The episode downloads of an update run, on the update thread: after a pause, the chosen
// episodes one at a time, each by a worker of its own that the update thread joins, while
// RSSDonwloading.txt reports the progress; then another pause. An episode whose URL or file
// holds a control character is refused (6), one that is not a video is marked 5.
#pragma once

#include "feed_tray/run_journal.h"
#include "feed_tray/run_state.h"
#include "feed_tray/timings.h"
#include "feeds/feed_settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lp::feeds {
class EnclosureFetch;
}

namespace lp::feedtray {

// A downloaded enclosure shorter than this, or of unknown length, counts as failed.
inline constexpr int64_t kMinimumEnclosureBytes = 2000;

class EpisodeDownloads {
 public:
  EpisodeDownloads(feeds::FeedSettings& settings, RunState& run, RunJournal& journal,
                   FeedTrayTimings timings)
      : settings_(settings), run_(run), journal_(journal), timings_(timings) {}

  // Downloads the run's episodes; stops once the run is idle.
  void DownloadEpisodes();
  // Any thread: asks every worker to stop and ends the transfer under way.
  void cancel();

 private:
  void DownloadEpisodeThread(std::shared_ptr<DownloadEntry> entry, std::string folder,
                             std::string base, std::string extension);

  feeds::FeedSettings& settings_;
  RunState& run_;
  RunJournal& journal_;
  FeedTrayTimings timings_;
  feeds::EnclosureFetch* activeFetch_ = nullptr;  // guarded by the run's mutex
};

}  // namespace lp::feedtray
