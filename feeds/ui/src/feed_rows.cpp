/*
 * Turns store records into the text rows the feed lists show, and applies the episode rules: the
 * state and size texts, the auto-delete trimming of downloaded episodes, the busy test and the
 * protection toggle. The functions that read the shared lists take the store's list lock
 * themselves. HasBusyEpisode is the exception: its caller holds the lock.
 */
#include "feed_rows.h"

#include "panel_texts.h"

#include <algorithm>

namespace lp::feed_ui {

namespace {

QString withProgress(const QString& text, float percent) {
  const int whole = static_cast<int>(percent);
  // Zero shows the bare text. Otherwise the percentage is truncated: 42.7 gives "text 42%", and
  // 0.5 still gives "text 0%" because percent is not zero.
  if (whole == 0 && percent == 0) return text;
  return QStringLiteral("%1 %2%").arg(text).arg(whole);
}

}  // namespace

QString ItemStateText(feeds::CRSSItemInfo& item) {
  const int status = item.itemStatus;
  switch (status) {
    case feeds::kItemDownloading:
    case feeds::kItemTrayDownloading:
      // A downloading item with a negative percentage is reset to 0 in the record itself. A
      // converting item is reset when its value truncates to 0 or below, so 0.4 becomes 0 as well.
      if (item.itemDownloadedPercent < 0) item.itemDownloadedPercent = 0;
      return withProgress(lp::resString(kDownloadingText), item.itemDownloadedPercent);
    case feeds::kItemConvertingOld:
    case feeds::kItemTrayConverting:
      if (static_cast<int>(item.itemDownloadedPercent) <= 0) item.itemDownloadedPercent = 0;
      return withProgress(lp::resString(kConvertingText), item.itemDownloadedPercent);
    default:
      // States outside 0 to 8 have no text and show an empty cell.
      if (status < 0 || status > 8) return {};
      return lp::resString(feeds::RssItemStatusTextId(status));
  }
}

QString ItemSizeText(int64_t size) {
  // Sizes up to 1024 bytes show nothing. Larger sizes round down to whole KiB: 1536 gives "1"
  // followed by the trimmed unit text.
  if (size <= 1024) return {};
  return QStringLiteral("%1 %2").arg(static_cast<int>(size / 1024)).arg(lp::resString(kKiloBytesText).trimmed());
}

std::vector<ChannelRow> ChannelRows(feeds::CRSSMamager& store, int first) {
  std::vector<ChannelRow> rows;
  auto hold = store.channels().lock();
  int index = 0;
  for (const feeds::ChannelPtr& channel : store.channels().entries())
    if (index++ >= first) rows.push_back({channel->name, channel->updateTime});
  return rows;
}

std::vector<EpisodeRow> KeepShownEpisodes(feeds::CRSSMamager& store, feeds::CRSSChannelInfo& channel,
                                          bool autoDelete, uint32_t keep) {
  std::vector<EpisodeRow> rows;
  auto hold = store.channels().lock();
  if (channel.items.empty()) return rows;
  std::vector<feeds::ItemPtr> kept;
  uint32_t counted = 0;
  for (const feeds::ItemPtr& item : channel.items) {
    // Only with autoDelete, and only unprotected downloaded episodes count against keep. For
    // example, keep 2 with four such episodes keeps the first two in list order and drops the
    // other two; every other episode stays.
    if (!item->itemProtect && item->itemStatus == feeds::kItemDownloaded && autoDelete) {
      if (counted >= keep) continue;
      ++counted;
    }
    // The date column is the first 10 characters of the publication date.
    rows.push_back({item->itemTitle, QString::fromStdString(item->itemPubDate).left(10).toStdString(),
                    ItemStateText(*item), ItemSizeText(item->itemSize), item->itemProtect > 0});
    kept.push_back(item);
  }
  // The dropped episodes leave channel.items here, under the lock, so the rows and the record stay
  // aligned by index.
  channel.items = std::move(kept);
  return rows;
}

bool HasBusyEpisode(const feeds::CRSSChannelInfo& channel) {
  return std::any_of(channel.items.begin(), channel.items.end(),
                     [](const feeds::ItemPtr& item) { return IsBusyEpisodeState(item->itemStatus); });
}

bool ToggleProtection(feeds::CRSSItemInfo& item, bool& locked) {
  const int status = item.itemStatus;
  locked = false;
  if (item.itemProtect) {
    item.itemProtect = 0;
  } else if (status == feeds::kItemDownloaded || status == feeds::kItemAddedToList) {
    item.itemProtect = 1;
    locked = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace lp::feed_ui
