// The feed panel's download queue: episodes the user appends to the video list are fetched
// one at a time on a worker thread into their channel folders and handed to the video list.
// The panel holds the "lp" claim of every channel with an episode queued or in transfer, and
// gives it back once none is left, so FeedTray never works on a channel under a download and
// a channel FeedTray holds gets nothing queued.
#pragma once

#include "feeds/rss_manager.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lp::feeds {

class EnclosureFetch;

class EnclosureDownloads {
 public:
  struct Hooks {
    // A downloaded enclosure for the video list; called on the worker (and on the calling
    // thread for an episode downloaded before). Returns once delivered or given up.
    std::function<void(const std::string& path)> handOver;
    // A message box (resource id, argument) on the UI thread, waited for: the failures of one
    // batch are shown one at a time. Returns when the box is closed, or at once when stop is
    // raised (the window closes).
    std::function<void(int resourceId, const std::string& argument, const std::atomic<bool>& stop)> showMessage;
  };

  EnclosureDownloads(CRSSMamager& store, Hooks hooks);
  // Stop().
  ~EnclosureDownloads();
  EnclosureDownloads(const EnclosureDownloads&) = delete;
  EnclosureDownloads& operator=(const EnclosureDownloads&) = delete;

  // The append command for items of channel: an episode whose enclosure is no video becomes
  // state 5; one in state 0, 5 or 6 is queued (state 1) once the channel is claimed (refused:
  // none of this channel's episodes is queued); one in state 2 whose file exists is handed
  // over again. Starts the worker when the queue had none. UI thread.
  void Append(const ChannelPtr& channel, const std::vector<ItemPtr>& items);

  // The cancel command: every given episode in state 1 goes back to state 0 and leaves the
  // queue (one in transfer drops its partial file); the claim goes back when no episode of the
  // channel is left. UI thread.
  void Cancel(const ChannelPtr& channel, const std::vector<ItemPtr>& items);

  // A worker runs (an episode is queued or in transfer).
  bool IsRunning() const { return store_.downloadQueue().IsWorkerRunning(); }

  // Ends the transfer, puts every queued episode back to state 0, joins the worker and gives
  // back every claim. Appends after it do nothing.
  void Stop();
  // Raised by Stop: the hand-over's wait ends with it.
  const std::atomic<bool>& stopFlag() const { return stopping_; }

  // One episode (state 1) into its channel folder: 0 done (state 2), 2 failed (state 6, no
  // file, itemVideoPath empty; message 292 when the server announced no length), 4 cancelled
  // (state 0).
  int DownloadEnclosure(const ItemPtr& item);

 private:
  void DownloadQueueThread();
  // Writes channel.xml when the channel is still in the store (checked under the list lock).
  void WriteIfListed(const ChannelPtr& channel);
  // Gives back the channel's claim when no episode of it is queued or in transfer.
  void ReleaseIfIdle(const ChannelPtr& channel);
  bool HasQueuedItemOf(const ChannelPtr& channel);

  CRSSMamager& store_;
  Hooks hooks_;
  std::atomic<bool> stopping_{false};
  // Claims, the current transfer and queue changes that decide a claim share this lock.
  std::mutex claimsMutex_;
  std::set<std::string> claimed_;  // userDefXmlName of each channel the panel holds
  ItemPtr current_;
  EnclosureFetch* currentFetch_ = nullptr;
  std::mutex threadMutex_;
  std::thread worker_;
};

}  // namespace lp::feeds
