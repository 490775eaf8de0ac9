/*
 * Reorders the store's channel list and a channel's episode list by a column, and tells which way
 * a column's sort mark should point, without touching widgets. The column reaches the records'
 * IsGreaterThan through the globals g_rssChannelSortColumn and g_rssItemSortColumn. Each sort
 * therefore sets its global under the list lock before it compares anything.
 */
#include "feed_order.h"

#include "feed_rows.h"

#include <QStringList>

#include <algorithm>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

int EpisodeColumnIndex(const QString& column) {
  static const QStringList columns{QStringLiteral("ItemTitle"), QStringLiteral("State"), QStringLiteral("PubDate"),
                                   QStringLiteral("Long")};
  return static_cast<int>(columns.indexOf(column));
}

bool SortChannelRecords(feeds::CRSSMamager& store, int column, bool greaterFirst) {
  auto hold = store.channels().lock();
  auto& list = store.channels().entries();
  if (list.empty()) return false;
  feeds::g_rssChannelSortColumn = column;
  // The list is sorted in a vector copy and assigned back. stable_sort keeps equal channels in
  // their earlier order.
  std::vector<ChannelPtr> order(list.begin(), list.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const ChannelPtr& a, const ChannelPtr& b) { return a->IsGreaterThan(*b); });
  // Ascending order is the greater-first order reversed, so equal channels also come out in
  // reverse.
  if (!greaterFirst) std::reverse(order.begin(), order.end());
  list.assign(order.begin(), order.end());
  return true;
}

void SortEpisodeRecords(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel, int column, bool greaterFirst) {
  auto hold = store.channels().lock();
  feeds::g_rssItemSortColumn = column;
  auto& items = channel.items;
  // When every value is equal, a sort would change nothing, so the call only reverses the list and
  // the order the user sees still flips.
  if (channel.IsColumnUniform(column)) {
    std::reverse(items.begin(), items.end());
    return;
  }
  std::stable_sort(items.begin(), items.end(), [](const ItemPtr& a, const ItemPtr& b) { return a->IsGreaterThan(*b); });
  if (!greaterFirst) std::reverse(items.begin(), items.end());
}

std::optional<bool> EpisodeMarkDown(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel, int column,
                                    bool markedDown) {
  if (column < 0) return std::nullopt;
  auto hold = store.channels().lock();
  if (channel.items.size() <= 1) return std::nullopt;
  // Equal values give no first-to-last answer, so the mark just flips from markedDown.
  if (channel.IsColumnUniform(column)) return !markedDown;
  auto& first = *channel.items.front();
  auto& last = *channel.items.back();
  switch (column) {
    // The case numbers follow EpisodeColumnIndex: 0 is the title, 1 the state text, 2 the
    // publication date and 3 the size. The size case's last < first is the same test as first >
    // last.
    case 0: return first.itemTitle > last.itemTitle;
    case 1: return ItemStateText(first) > ItemStateText(last);
    case 2: return first.itemPubDate > last.itemPubDate;
    default: return last.itemSize < first.itemSize;
  }
}

std::optional<bool> ChannelMarkDown(feeds::CRSSMamager& store, const QString& column) {
  auto hold = store.channels().lock();
  const auto& channels = store.channels().entries();
  if (channels.size() <= 1) return std::nullopt;
  const auto& first = *channels.front();
  const auto& last = *channels.back();
  if (column == QLatin1String("ChannelTitle")) return first.name > last.name;
  if (column == QLatin1String("ChannelLastUpdate")) return first.updateTime > last.updateTime;
  // A column other than title or last update reports false (not down) rather than nullopt.
  return false;
}

}  // namespace lp::feed_ui
