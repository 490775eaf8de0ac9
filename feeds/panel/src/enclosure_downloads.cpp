/*
 * Downloads the enclosures of chosen episodes one at a time, on a worker thread that drains the
 * store's download queue. Append marks playable episodes as downloading, claims their channel in
 * the store and starts the worker. Cancel and Stop reset episodes and cancel the running fetch.
 * claimsMutex_ guards the claimed paths, the current episode and the current fetch. ReleaseIfIdle
 * drops a channel's claim once none of its episodes is current or queued, and finished files go to
 * the handOver hook.
 */
#include "feeds/enclosure_downloads.h"

#include "feeds/enclosure_fetch.h"
#include "feeds/feed_names.h"

#include <sys/stat.h>

#include <algorithm>

namespace lp::feeds {

namespace {

// False for an empty path and for anything other than an existing regular file.
bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ownerPath(const ItemPtr& item) {
  ChannelPtr owner = item->owner.lock();
  return owner ? owner->userDefXmlName : std::string();
}

// Keeps the episode's size and percentage current and checks the answer: no announced
// length ends the download before any body.
class ItemObserver : public DownloadObserver {
 public:
  ItemObserver(CRSSItemInfo& item, CMutexList<ChannelPtr>& channels)
      : item_(item), channels_(channels) {}

  // A negative length means none was announced: the transfer ends and the flag is kept for
  // DownloadEnclosure's message. Otherwise the size is stored, and the transfer goes on only while
  // the episode is still downloading, so a cancel made during the wait for headers takes effect
  // here.
  bool onHeaders(int64_t announced) override {
    if (announced < 0) {
      noLength_ = true;
      return false;
    }
    expected_ = announced;
    {
      auto hold = channels_.lock();
      item_.itemSize = announced;
    }
    return item_.itemStatus == kItemDownloading;
  }

  bool onBlock(int64_t received) override {
    if (item_.itemStatus != kItemDownloading) return false;
    // With 2000 bytes announced and 500 received the episode shows 25. An announced length of 0
    // shows 100, and a body longer than announced is capped at 100.
    float percent = expected_ > 0 ? static_cast<float>(received * 100.0 / expected_) : 100.0f;
    item_.itemDownloadedPercent = std::min(percent, 100.0f);
    return true;
  }

  bool noLength() const { return noLength_; }

 private:
  CRSSItemInfo& item_;
  CMutexList<ChannelPtr>& channels_;
  int64_t expected_ = 0;
  bool noLength_ = false;
};

}  // namespace

EnclosureDownloads::EnclosureDownloads(CRSSMamager& store, Hooks hooks)
    : store_(store), hooks_(std::move(hooks)) {}

EnclosureDownloads::~EnclosureDownloads() { Stop(); }

void EnclosureDownloads::Append(const ChannelPtr& channel, const std::vector<ItemPtr>& items) {
  if (stopping_ || !channel) return;
  std::vector<ItemPtr> toQueue;
  std::vector<std::string> handOvers;
  std::string channelPath;
  {
    auto hold = store_.channels().lock();
    channelPath = channel->userDefXmlName;
    for (const ItemPtr& item : items) {
      if (!item) continue;
      if (!IsVideoExtension(GetUrlExtension(item->itemUrl))) {
        item->itemStatus = kItemNotVideo;
        continue;
      }
      int status = item->itemStatus;
      // New, not-video and failed episodes are queued, so an episode once marked not-video is
      // queued again if its URL now has a video extension. A downloaded episode whose file still
      // exists is handed over instead.
      if (status == kItemNew || status == kItemNotVideo || status == kItemFailed)
        toQueue.push_back(item);
      else if (status == kItemDownloaded && isFile(item->itemVideoPath))
        handOvers.push_back(item->itemVideoPath);
    }
  }
  bool startWorker = false;
  if (!toQueue.empty()) {
    std::lock_guard claims(claimsMutex_);
    // The channel is claimed in the store only once; if the claim is refused, nothing is queued
    // and each episode keeps its status.
    bool held = claimed_.count(channelPath) != 0;
    if (!held && store_.SetChannelUpdatingState(store_.GetRssFolder(), channelPath,
                                                kStateClaimLp, false)) {
      claimed_.insert(channelPath);
      held = true;
    }
    if (held) {
      for (const ItemPtr& item : toQueue) {
        item->itemDownloadedPercent = 0;
        item->itemStatus = kItemDownloading;
        if (store_.downloadQueue().Insert(item)) startWorker = true;
      }
    }
  }
  if (hooks_.handOver)
    for (const std::string& path : handOvers) hooks_.handOver(path);
  if (startWorker) {
    // Assigning to a joinable std::thread calls std::terminate, so the finished worker is joined
    // first.
    std::lock_guard thread(threadMutex_);
    // The previous worker found the queue empty and is returning.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread(&EnclosureDownloads::DownloadQueueThread, this);
  }
}

void EnclosureDownloads::Cancel(const ChannelPtr& channel, const std::vector<ItemPtr>& items) {
  if (!channel) return;
  {
    std::lock_guard claims(claimsMutex_);
    for (const ItemPtr& item : items) {
      // Only downloading episodes are reset to new at 0 percent and taken out of the queue; any of
      // them may be the one being fetched.
      if (!item || item->itemStatus != kItemDownloading) continue;
      item->itemStatus = kItemNew;
      item->itemDownloadedPercent = 0;
      store_.downloadQueue().Remove(item);
      // Also while the server sends nothing.
      if (item == current_ && currentFetch_) currentFetch_->Cancel();
    }
  }
  ReleaseIfIdle(channel);
}

void EnclosureDownloads::Stop() {
  // Set first, so Append refuses new work and the fetch's stillWanted check ends the running
  // download.
  stopping_ = true;
  {
    std::lock_guard claims(claimsMutex_);
    if (currentFetch_) currentFetch_->Cancel();
    auto& queue = store_.downloadQueue();
    auto hold = queue.lock();
    for (const ItemPtr& item : queue.entries()) {
      if (item->itemStatus != kItemDownloading) continue;
      item->itemStatus = kItemNew;
      item->itemDownloadedPercent = 0;
    }
    queue.RemoveAll();
  }
  {
    std::lock_guard thread(threadMutex_);
    // Joined outside claimsMutex_, because the worker takes that mutex around each episode and
    // could not finish otherwise.
    if (worker_.joinable()) worker_.join();
  }
  std::lock_guard claims(claimsMutex_);
  for (const std::string& path : claimed_)
    store_.SetChannelUpdatingState(store_.GetRssFolder(), path, kStateFreeLp, false);
  claimed_.clear();
}

int EnclosureDownloads::DownloadEnclosure(const ItemPtr& item) {
  ChannelPtr channel = item->owner.lock();
  std::string url;
  std::string feedUrl;
  std::string folder;
  std::string base;
  {
    auto hold = store_.channels().lock();
    // Trailing whitespace is cut from the stored URL itself. A URL of only whitespace becomes
    // empty, as npos + 1 wraps to 0.
    item->itemUrl.erase(item->itemUrl.find_last_not_of(" \t\r\n") + 1);
    url = item->itemUrl;
    folder = channel ? channel->savedFolder : std::string();
    feedUrl = channel ? channel->url : std::string();
    base = MakeItemFileBaseName(item->itemTitle);
  }
  auto finish = [&](int status, int result) {
    item->itemDownloadedPercent = status == kItemDownloaded ? 100.0f : 0.0f;
    item->itemStatus = status;
    return result;
  };
  if (folder.empty()) return finish(kItemFailed, kHttpFailed);

  ItemObserver observer(*item, store_.channels());
  EnclosureFetch fetch(store_.settings(), &observer);
  {
    // Registered under claimsMutex_ so Cancel and Stop can reach it. A cancel that came earlier is
    // caught by checking the status and stopping_ here.
    std::lock_guard claims(claimsMutex_);
    currentFetch_ = &fetch;
    if (stopping_ || item->itemStatus != kItemDownloading) fetch.Cancel();
  }
  std::string finalPath;
  // Asked once the body is in: an episode no longer wanted, or one whose channel left the list, is
  // reported as cancelled.
  int result = fetch.Fetch(url, feedUrl, folder, base, GetUrlExtension(url), finalPath, [&] {
    if (stopping_ || item->itemStatus != kItemDownloading) return false;
    auto hold = store_.channels().lock();
    const auto& listed = store_.channels().entries();
    return std::find(listed.begin(), listed.end(), channel) != listed.end();
  });
  {
    std::lock_guard claims(claimsMutex_);
    // Cleared before fetch goes out of scope, so no cancel reaches a destroyed object.
    currentFetch_ = nullptr;
  }
  {
    auto hold = store_.channels().lock();
    if (result == kHttpDone) {
      item->itemVideoPath = finalPath;
      item->itemDownloadDate = GetNowText();
    } else {
      item->itemVideoPath.clear();
    }
  }
  if (result == kHttpDone) {
    finish(kItemDownloaded, kHttpDone);
    if (hooks_.handOver) hooks_.handOver(finalPath);
    return kHttpDone;
  }
  // Told only when the server never answered or sent no length; other failures end silently.
  if (observer.noLength() || (result == kHttpFailed && fetch.lastFailure() == HttpFailure::kConnecting)) {
    if (hooks_.showMessage) hooks_.showMessage(292, ShownUrl(url), stopping_);
    return finish(kItemFailed, kHttpFailed);
  }
  // A cancel by Stop or Cancel puts the episode back to new. A refusal because the channel left
  // the list marks it failed, like any other failure.
  if (result == kHttpCancelled && (stopping_ || item->itemStatus != kItemDownloading))
    return finish(kItemNew, kHttpCancelled);
  return finish(kItemFailed, kHttpFailed);
}

void EnclosureDownloads::DownloadQueueThread() {
  auto& queue = store_.downloadQueue();
  while (ItemPtr item = queue.GetNext()) {
    ChannelPtr channel = item->owner.lock();
    {
      std::lock_guard claims(claimsMutex_);
      current_ = item;
    }
    // An episode cancelled while it was queued is not fetched and counts as cancelled.
    int result = item->itemStatus == kItemDownloading ? DownloadEnclosure(item) : kHttpCancelled;
    queue.Remove(item);
    // The reset status of a cancelled episode is written to its channel file.
    if (result == kHttpCancelled && channel) WriteIfListed(channel);
    {
      std::lock_guard claims(claimsMutex_);
      current_.reset();
    }
    // Called after current_ is cleared, so the channel no longer looks busy.
    if (channel) ReleaseIfIdle(channel);
  }
}

void EnclosureDownloads::WriteIfListed(const ChannelPtr& channel) {
  auto hold = store_.channels().lock();
  const auto& listed = store_.channels().entries();
  if (std::find(listed.begin(), listed.end(), channel) == listed.end()) return;
  channel->WriteChannelXml(channel->userDefXmlName);
}

bool EnclosureDownloads::HasQueuedItemOf(const ChannelPtr& channel) {
  auto& queue = store_.downloadQueue();
  auto hold = queue.lock();
  return std::any_of(queue.entries().begin(), queue.entries().end(), [&](const ItemPtr& item) {
    return ownerPath(item) == channel->userDefXmlName;
  });
}

void EnclosureDownloads::ReleaseIfIdle(const ChannelPtr& channel) {
  std::lock_guard claims(claimsMutex_);
  const std::string& path = channel->userDefXmlName;
  if (!claimed_.count(path)) return;
  if (current_ && ownerPath(current_) == path) return;
  if (HasQueuedItemOf(channel)) return;
  store_.SetChannelUpdatingState(store_.GetRssFolder(), path, kStateFreeLp, false);
  claimed_.erase(path);
}

}  // namespace lp::feeds
