/*
 * Merges a freshly parsed feed into a channel's known episodes and picks which ones to download.
 * SelectEpisodes saves the known items and parses the feed into the channel. It then either treats
 * a single-date feed as a republish and only carries old state over, or puts episodes with unknown
 * URLs ahead of the known ones. Auto delete trims through TrimEpisodes, and only new-status
 * episodes dated after every known one can be chosen.
 */
#include "feed_tray/select_episodes.h"

#include "feeds/rss_manager.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <set>
#include <strings.h>

namespace lp::feedtray {

using feeds::CRSSChannelInfo;
using feeds::ItemPtr;

namespace {

// Strips leading and trailing whitespace; an all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Dates are "yyyy/mm/dd hh:mm:ss" texts: a text comparison is a time order.
void sortNewestFirst(std::vector<ItemPtr>& items) {
  std::stable_sort(items.begin(), items.end(), [](const ItemPtr& a, const ItemPtr& b) {
    return a->itemPubDate > b->itemPubDate;
  });
}

// True when some known item is dated at or after date; an empty known list gives false.
bool anyKnownNotOlder(const std::vector<ItemPtr>& known, const std::string& date) {
  return std::any_of(known.begin(), known.end(),
                     [&](const ItemPtr& item) { return item->itemPubDate >= date; });
}

// Every fresh item carries one date (undated items before the first dated one count as equal).
bool allSameDate(const std::vector<ItemPtr>& fresh) {
  const std::string* common = nullptr;
  for (const auto& item : fresh) {
    if (!common) {
      if (!item->itemPubDate.empty()) common = &item->itemPubDate;
    } else if (item->itemPubDate != *common) {
      return false;
    }
  }
  return true;
}

// Fresh items matched by exact URL take over the old download state, and known items the feed no
// longer lists are appended so they are kept.
void refreshMerge(CRSSChannelInfo& channel, const std::vector<ItemPtr>& known,
                  const SelectionSettings& settings) {
  for (const auto& old : known) {
    auto same = std::find_if(channel.items.begin(), channel.items.end(),
                             [&](const ItemPtr& fresh) { return fresh->itemUrl == old->itemUrl; });
    if (same == channel.items.end()) {
      channel.items.push_back(old);
      continue;
    }
    auto& fresh = **same;
    // itemStatus is atomic, so the old value is loaded before it is stored.
    fresh.itemStatus = old->itemStatus.load();
    fresh.itemSize = old->itemSize;
    fresh.itemProtect = old->itemProtect;
    fresh.channelFolder = old->channelFolder;
    fresh.itemVideoPath = old->itemVideoPath;
    fresh.itemConvertPath = old->itemConvertPath;
    fresh.itemDownloadDate = old->itemDownloadDate;
  }
  if (settings.autoDelete != 0) TrimEpisodes(channel, settings.episodeNum);
}

}  // namespace

SelectionSettings SelectionSettings::read() {
  SelectionSettings settings;
  GetRssAddEpisode(&settings.addEpisode);
  GetRssAutoDelete(&settings.autoDelete);
  GetRssEpisodeNum(&settings.episodeNum);
  return settings;
}

void TrimEpisodes(CRSSChannelInfo& channel, uint32_t limit) {
  // A limit of 0 still keeps one item.
  limit = std::max<uint32_t>(limit, 1);
  sortNewestFirst(channel.items);
  std::vector<ItemPtr> kept;
  uint32_t counted = 0;
  for (const auto& item : channel.items) {
    int state = item->itemStatus;
    // Protected and converting items stay without counting toward the limit. With limit 2 and
    // unprotected items A, B, C sorted newest first, A and B stay, and C is dropped along with its
    // video file.
    if (item->itemProtect != 0 || state == feeds::kItemConvertingOld ||
        state == feeds::kItemTrayConverting) {
      kept.push_back(item);
      continue;
    }
    if (counted++ < limit) {
      kept.push_back(item);
    } else if (!item->itemVideoPath.empty()) {
      feeds::DeleteChannelFile(channel, item->itemVideoPath);
    }
  }
  channel.items.swap(kept);
}

int SelectEpisodes(CRSSChannelInfo& channel, const std::string& feedFile,
                   std::vector<ItemPtr>& downloads, const SelectionSettings& settings) {
  // Saved so that a failed parse can put the old list back.
  std::vector<ItemPtr> known = channel.items;
  if (channel.ParseRssFile(feedFile) != 0) {
    channel.items = known;
    return -1;
  }
  std::vector<ItemPtr> fresh = channel.items;
  // A feed whose items all share one date that some known item already reaches is taken as
  // republished: state is merged and nothing is downloaded.
  if (!fresh.empty() && allSameDate(fresh) && anyKnownNotOlder(known, fresh.front()->itemPubDate)) {
    refreshMerge(channel, known, settings);
    return -1;
  }
  std::vector<ItemPtr> added;
  std::set<std::string> oldDated;
  std::set<std::string> newer;
  for (const auto& item : fresh) {
    // URLs are compared trimmed here, unlike the exact match in refreshMerge.
    std::string url = trimmed(item->itemUrl);
    auto same = std::find_if(known.begin(), known.end(),
                             [&](const ItemPtr& old) { return trimmed(old->itemUrl) == url; });
    if (same != known.end()) {
      // A known episode's date only ever moves later.
      if (item->itemPubDate >= (*same)->itemPubDate) (*same)->itemPubDate = item->itemPubDate;
      continue;
    }
    item->channelFolder = channel.savedFolder;
    added.push_back(item);
    (anyKnownNotOlder(known, item->itemPubDate) ? oldDated : newer).insert(item->itemUrl);
  }
  // With no unknown URL, the known list comes back, trimmed when auto delete is set, and nothing
  // is downloaded.
  if (added.empty()) {
    channel.items = known;
    if (settings.autoDelete != 0) TrimEpisodes(channel, settings.episodeNum);
    return -1;
  }
  channel.items = added;
  channel.items.insert(channel.items.end(), known.begin(), known.end());
  if (settings.autoDelete != 0) TrimEpisodes(channel, settings.episodeNum);
  sortNewestFirst(channel.items);

  // A URL that lands in both sets, such as one listed twice with dates on either side, is never
  // chosen.
  auto chosen = [&](const ItemPtr& item) {
    return item->itemStatus == feeds::kItemNew && !oldDated.count(item->itemUrl) &&
           newer.count(item->itemUrl);
  };
  // Mode 0 downloads at most the newest new-status item, and only if that item is chosen; mode 1
  // downloads every chosen item; any other value downloads nothing.
  if (settings.addEpisode == 0) {
    ItemPtr newest;
    for (const auto& item : channel.items)
      if (item->itemStatus == feeds::kItemNew &&
          (!newest || item->itemPubDate > newest->itemPubDate))
        newest = item;
    if (newest && chosen(newest)) downloads.push_back(newest);
  } else if (settings.addEpisode == 1) {
    for (const auto& item : channel.items)
      if (chosen(item)) downloads.push_back(item);
  }
  // 0 is returned even when no download was added.
  return 0;
}

}  // namespace lp::feedtray
