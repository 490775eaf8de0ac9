// What the feed window's lists show of the store, without widgets: the rows of the channel and
// episode lists, the episode state and size texts, and the rules on busy and protected episodes.
#pragma once

#include "feeds/rss_manager.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace lp::feed_ui {

// The state column: the state's text, with the percentage while downloading or converting (a
// negative percentage is reset to 0 in the record).
QString ItemStateText(feeds::CRSSItemInfo& item);
// The size column: whole KiB with the unit; empty up to 1 KiB.
QString ItemSizeText(int64_t size);

struct ChannelRow {
  std::string name;
  std::string lastUpdate;
};
// The channel list's rows, from channel first on; takes the list lock.
std::vector<ChannelRow> ChannelRows(feeds::CRSSMamager& store, int first = 0);

struct EpisodeRow {
  std::string title;
  std::string date;
  QString state;
  QString size;
  bool locked;
};
// The episode list's rows of channel; takes the list lock. With autoDelete, of the downloaded
// episodes that are not protected only the first keep stay: the others leave the record.
std::vector<EpisodeRow> KeepShownEpisodes(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel,
                                          bool autoDelete, uint32_t keep);

// An episode of channel is busy (IsBusyEpisodeState); the caller holds the list lock.
bool HasBusyEpisode(const feeds::CRSSChannelInfo& channel);
// The protection toggle: a protected episode is freed, a downloaded or listed one protected,
// any other left as it is (false). locked: the protection it now has.
bool ToggleProtection(feeds::CRSSItemInfo& item, bool& locked);

}  // namespace lp::feed_ui
