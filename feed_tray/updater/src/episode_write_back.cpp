/*
 * Writes the run's episode states back into the stored channels. A channel is claimed only when
 * one of its items matches a run entry by URL; each matching item then takes a mapped state, the
 * video path, the conversion output and a percentage, and the channel is written if it changed.
 * The run's own entries in tray states are reset only after every channel was handled.
 */
#include "feed_tray/episode_write_back.h"

#include "feeds/rss_manager.h"

#include <algorithm>

namespace lp::feedtray {

using feeds::ChannelPtr;
using feeds::CheckChannelState;
using feeds::CRSSMamager;
using feeds::FeedRole;

namespace {

// The stored state of an episode after this run, and what the run's own entry becomes.
struct StateChange {
  int stored;
  int entry;  // -1: unchanged
};
// Maps a run state to a stored one. kItemDownloading goes back to kItemNew and kItemConvertingOld
// is stored as kItemDownloaded. The two tray states are stored as they are while the run's entry
// drops to new or downloaded; any unlisted state is stored as kItemTrayDownloading.
StateChange writeBackState(int state) {
  switch (state) {
    case feeds::kItemDownloading: return {feeds::kItemNew, -1};
    case feeds::kItemDownloaded: return {feeds::kItemDownloaded, -1};
    case feeds::kItemConvertingOld: return {feeds::kItemDownloaded, -1};
    case feeds::kItemNotVideo: return {feeds::kItemNotVideo, -1};
    case feeds::kItemFailed: return {feeds::kItemFailed, -1};
    case feeds::kItemTrayDownloading: return {feeds::kItemTrayDownloading, feeds::kItemNew};
    case feeds::kItemTrayConverting: return {feeds::kItemTrayConverting, feeds::kItemDownloaded};
    default: return {feeds::kItemTrayDownloading, -1};
  }
}

}  // namespace

void WriteBackEpisodeStates(feeds::FeedSettings& settings, RunState& run) {
  // Any exception ends the write-back silently, with later channels left as stored and no entry
  // change applied.
  try {
    CRSSMamager manager(FeedRole::FeedTray, settings);
    DownloadEntries entries = run.entries();
    // Collected and applied after the loop, so an entry matching items in several channels writes
    // the same mapped state to each.
    std::vector<std::pair<std::shared_ptr<DownloadEntry>, int>> entryChanges;
    for (int index = 0; index < manager.GetChannelCount(); ++index) {
      ChannelPtr channel = manager.GetChannel(index);
      if (!channel) continue;
      auto matches = [&](const feeds::ItemPtr& stored) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
          return entry->item->itemUrl == stored->itemUrl;
        });
      };
      // A channel with no matching item is never claimed.
      if (std::none_of(channel->items.begin(), channel->items.end(), matches)) continue;
      CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
      // A channel whose claim fails keeps its stored states untouched.
      if (!claim.Claim()) continue;
      {
        std::lock_guard lock(run.mutex);
        for (const auto& stored : channel->items) {
          for (const auto& entry : entries) {
            const auto& own = *entry->item;
            if (own.itemUrl != stored->itemUrl) continue;
            StateChange change = writeBackState(own.itemStatus);
            stored->itemStatus = change.stored;
            stored->itemVideoPath = own.itemVideoPath;
            if (entry->converted) stored->itemConvertPath = entry->output;
            // A stored tray state always gets percentage zero; any other state copies the run's
            // percentage.
            stored->itemDownloadedPercent =
                change.stored == feeds::kItemTrayDownloading || change.stored == feeds::kItemTrayConverting
                    ? 0.0f
                    : own.itemDownloadedPercent.load();
            if (change.entry >= 0) entryChanges.emplace_back(entry, change.entry);
          }
        }
      }
      if (channel->IsChangedSinceStored()) channel->WriteChannelXml(channel->userDefXmlName);
    }
    manager.ClearChannels();  // nothing unclaimed is written by the manager's close
    for (auto& [entry, state] : entryChanges) {
      entry->item->itemStatus = state;
      entry->item->itemDownloadedPercent = 0;
    }
  } catch (...) {
  }
}

}  // namespace lp::feedtray
