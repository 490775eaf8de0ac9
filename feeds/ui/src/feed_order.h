// Sorting the store's channels and a channel's episodes by a column, and which way a column's
// sort mark points afterwards, without widgets. Each takes the list lock.
#pragma once

#include "feeds/rss_manager.h"

#include <QString>

#include <optional>

namespace lp::feed_ui {

// The episode list's sortable columns "ItemTitle", "State", "PubDate", "Long" as 0..3; -1 for
// any other.
int EpisodeColumnIndex(const QString& column);

// Channels by column (0 title, 1 last update), the greater first or, with !greaterFirst, that
// order reversed. False (nothing changed) when the store has no channel.
bool SortChannelRecords(feeds::CRSSMamager& store, int column, bool greaterFirst);
// Episodes of channel the same way; a column whose values are all equal is only reversed.
void SortEpisodeRecords(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel, int column, bool greaterFirst);

// Whether the mark of a sorted column points down (the first row greater than the last);
// nullopt, leaving the mark, with fewer than two records or an unknown column. An episode
// column of equal values flips the mark it has (markedDown).
std::optional<bool> EpisodeMarkDown(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel, int column,
                                    bool markedDown);
std::optional<bool> ChannelMarkDown(feeds::CRSSMamager& store, const QString& column);

}  // namespace lp::feed_ui
