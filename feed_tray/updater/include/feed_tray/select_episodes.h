// Episode selection of an update run: the freshly downloaded feed is merged into the channel's
// known episodes, old episodes beyond the kept number are dropped with their files, the
// channel is sorted newest first, and the new episodes to download are chosen.
#pragma once

#include "feeds/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lp::feedtray {

struct SelectionSettings {
  uint32_t addEpisode = 0;   // RSS_ADD_EPISODE: 0 the newest new episode, 1 all new ones
  uint32_t autoDelete = 0;   // RSS_AUTO_DELETE: not 0 keeps only episodeNum episodes
  uint32_t episodeNum = 5;   // RSS_EPISODE_NUM; 0 counts as 1, the settings page's minimum
  static SelectionSettings read();
};

// Merges feedFile into channel and appends the chosen episodes (which stay in the channel's
// list) to downloads. 0 when new episodes were merged in, -1 when nothing new was taken (the
// feed does not parse, is a same-date feed, or holds no new episode).
int SelectEpisodes(feeds::CRSSChannelInfo& channel, const std::string& feedFile,
                   std::vector<feeds::ItemPtr>& downloads, const SelectionSettings& settings);

// Keeps the limit newest unprotected episodes (protected ones and those in states 4 and 8 stay
// and do not count); the others are dropped and their files deleted. The list ends sorted
// newest first.
void TrimEpisodes(feeds::CRSSChannelInfo& channel, uint32_t limit);

}  // namespace lp::feedtray
