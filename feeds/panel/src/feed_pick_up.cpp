/*
 * Copies status records into the main store. Each public call takes mutex_ and does nothing once
 * Detach has cleared the store. Changes go through walk, which edits episodes under the
 * channel-list lock and then writes the changed channels. Because Detach takes the same mutex, it
 * waits for a running call to finish.
 */
#include "feeds/feed_pick_up.h"

#include <cstdlib>
#include <functional>

namespace lp::feeds {

namespace {

// The number FeedTray writes for a channel: the last four characters of its folder.
int channelNumber(const CRSSChannelInfo& channel) {
  const std::string& folder = channel.savedFolder;
  // A folder ending in 0012 gives 12. A folder shorter than four characters is read whole, and
  // non-digits give 0.
  return std::atoi(folder.substr(folder.size() < 4 ? 0 : folder.size() - 4).c_str());
}

// Runs change over every channel under the list lock, then writes what changed.
void walk(CRSSMamager& store, const std::function<void(CRSSChannelInfo&)>& change) {
  auto hold = store.channels().lock();
  // An exception from change ends the walk, yet whatever changed so far is still written under the
  // lock.
  try {
    for (const ChannelPtr& channel : store.channels().entries()) change(*channel);
  } catch (...) {
  }
  store.WriteChangedChannels();
}

}  // namespace

void FeedPickUp::Detach() {
  std::lock_guard hold(mutex_);
  store_ = nullptr;
}

void FeedPickUp::ResetBackgroundItemStates() {
  std::lock_guard hold(mutex_);
  if (!store_) return;
  walk(*store_, [](CRSSChannelInfo& channel) {
    for (const ItemPtr& item : channel.items) {
      int status = item->itemStatus;
      if (status != kItemTrayDownloading && status != kItemTrayConverting) continue;
      item->itemStatus = status == kItemTrayDownloading ? kItemNew : kItemDownloaded;
      item->itemDownloadedPercent = 0;
    }
  });
}

void FeedPickUp::ApplyItemProgress(const std::string& url, int number, int state, float percent,
                                   const std::string& videoPath, int64_t size) {
  std::lock_guard hold(mutex_);
  if (!store_) return;
  walk(*store_, [&](CRSSChannelInfo& channel) {
    // Channels are matched by number only, so every channel sharing that number is searched.
    if (channelNumber(channel) != number) return;
    for (const ItemPtr& item : channel.items) {
      if (item->itemUrl != url) continue;
      if (item->itemStatus != kItemAddedToList)
        item->itemStatus = state >= kItemNew && state <= kItemTrayConverting ? state : kItemNew;
      item->itemDownloadedPercent = percent;
      item->itemVideoPath = videoPath;
      if (size > 0) item->itemSize = size;
      return;
    }
  });
}

void FeedPickUp::MarkItemConverted(const std::string& url, const std::string& convertedPath) {
  std::lock_guard hold(mutex_);
  if (!store_) return;
  walk(*store_, [&](CRSSChannelInfo& channel) {
    for (const ItemPtr& item : channel.items) {
      // Unlike progress records, no channel number narrows this search.
      if (item->itemUrl != url) continue;
      item->itemStatus = kItemAddedToList;
      item->itemConvertPath = convertedPath;
    }
  });
}

bool FeedPickUp::FindItemByVideoPath(const std::string& videoPath) {
  std::lock_guard hold(mutex_);
  if (!store_) return false;
  // This call only reads, so nothing is written afterwards.
  auto listLock = store_->channels().lock();
  for (const ChannelPtr& channel : store_->channels().entries())
    for (const ItemPtr& item : channel->items)
      if (item->itemVideoPath == videoPath) return true;
  return false;
}

}  // namespace lp::feeds
