// The feed panel's update threads: one refreshes a single channel, one refreshes them all.
// Each refresh claims its channel ("lp"), downloads the feed without the channel-list lock and
// takes the lock only to merge, make the channel's text and read the channel back from it; the
// text goes to disk after the lock is released, so the window waits neither on the network
// nor on the disk. A channel no longer in the store is never written.
#pragma once

#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace lp::feeds {

class ChannelUpdates {
 public:
  // updated: the end of an update thread (the channel's index at its start, or -1 after all
  // channels); called on the worker, to be posted to the feed window. failureText replaces a
  // channel's updateTime when its update fails.
  ChannelUpdates(CRSSMamager& store, std::function<void(int index)> updated,
                 std::string failureText);
  // Stop().
  ~ChannelUpdates();
  ChannelUpdates(const ChannelUpdates&) = delete;
  ChannelUpdates& operator=(const ChannelUpdates&) = delete;

  // Refreshes the channel at index (taken now) and then its picture; single updates run one
  // at a time, in the order they were asked.
  void UpdateOne(int index);
  // Refreshes every channel, then the pictures of those that did not fail.
  void UpdateAll();

  bool IsRunning() const { return running_ > 0; }
  // Ends the running downloads (a channel under refresh stays as it was), joins every thread.
  // Updates asked after it do nothing.
  void Stop();

 private:
  enum class Outcome { Skipped, Failed, Refused, Refreshed, Cancelled };
  // The common core: claim, download unlocked, merge under the list lock, write after it (a
  // single update then fetches the picture under the same claim).
  Outcome Refresh(const ChannelPtr& channel, bool single);
  void FetchPicture(const ChannelPtr& channel);
  bool IsListed(const ChannelPtr& channel);
  void UpdateOneThread(ChannelPtr channel, int index, unsigned long turn);
  void UpdateAllThread();
  void Start(std::function<void()> work);
  // Runs a download that Stop can end.
  int Download(const std::string& url, const std::string& target, int64_t limit);

  CRSSMamager& store_;
  std::function<void(int)> updated_;
  std::string failureText_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};
  // The update gate: single updates take turns.
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  unsigned long nextTurn_ = 0;
  unsigned long servingTurn_ = 0;
  // Downloads in progress, so Stop can end them.
  std::mutex downloadsMutex_;
  std::set<CRSSHttpGet*> downloads_;
  std::mutex threadsMutex_;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;  // with "ended"
};

}  // namespace lp::feeds
