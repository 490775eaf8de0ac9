/*
 * Record helpers for feed items and channels: a table of item status texts shared between threads,
 * ordering by a column that two process-wide atomics choose, item access by position, and
 * formatting of the update time and of a channel file's relative path. IsGreaterThan reads the
 * sort column each time it is called, so a sort built on it needs the column stored before the
 * sort begins. Status texts are replaced and read under a single mutex, and readers get copies.
 */
#include "feeds/records.h"

#include <mutex>

namespace lp::feeds {

// Item columns are 0 title, 1 status text, 2 publication date and 3 size. Channel columns are 0
// name and 1 update time. Any other value makes IsGreaterThan false for every pair, so a stable
// sort leaves the order as it is.
std::atomic<int> g_rssItemSortColumn{0};
std::atomic<int> g_rssChannelSortColumn{0};

namespace {

std::mutex g_statusTextsMutex;
// Indexed by item status 0 to 8. Entries 7 and 8 repeat the texts of 1 and 4.
std::array<std::string, 9> g_statusTexts = {
    "New", "Downloading", "Downloaded", "Added to the video list", "Converting",
    "Not a video", "Download failed", "Downloading", "Converting"};

}  // namespace

// Status values outside 0 to 8 give 0. Statuses 7 and 8 share ids with 1 and 4, in step with the
// text table.
int RssItemStatusTextId(int status) {
  static const int kIds[] = {285, 286, 287, 288, 289, 290, 291, 286, 289};
  return status >= 0 && status <= 8 ? kIds[status] : 0;
}

void SetRssItemStatusTexts(const std::array<std::string, 9>& texts) {
  std::lock_guard lock(g_statusTextsMutex);
  g_statusTexts = texts;
}

// A copy is returned so the caller's string stays valid if SetRssItemStatusTexts runs afterwards.
std::string RssItemStatusText(int status) {
  if (status < 0 || status > 8) return {};
  std::lock_guard lock(g_statusTextsMutex);
  return g_statusTexts[status];
}

bool CRSSItemInfo::IsGreaterThan(const CRSSItemInfo& other) const {
  switch (g_rssItemSortColumn.load()) {
    case 0:
      return itemTitle > other.itemTitle;
    case 1:
      // Statuses are compared by their current texts, not their numbers, so this order changes
      // when the texts are replaced.
      return RssItemStatusText(itemStatus) > RssItemStatusText(other.itemStatus);
    case 2:
      return itemPubDate > other.itemPubDate;
    case 3:
      return itemSize > other.itemSize;
    default:
      return false;
  }
}

ItemPtr CRSSChannelInfo::GetItem(int position) const {
  if (position < 0 || position >= static_cast<int>(items.size())) return nullptr;
  return items[position];
}

void CRSSChannelInfo::DeleteAllItems() { items.clear(); }

// A position out of range is ignored. The result is 0 either way.
int CRSSChannelInfo::RemoveItemAt(int position) {
  if (position >= 0 && position < static_cast<int>(items.size()))
    items.erase(items.begin() + position);
  return 0;
}

bool CRSSChannelInfo::HasDownloadingItem() const {
  for (const auto& item : items)
    if (item->itemStatus == kItemDownloading) return true;
  return false;
}

// True only when every item holds the same value in the column. An empty list or a column outside
// 0 to 3 gives false. Example: two items with equal titles but different sizes give true for
// column 0 and false for column 3.
bool CRSSChannelInfo::IsColumnUniform(int column) const {
  if (items.empty() || column < 0 || column > 3) return false;
  const CRSSItemInfo& first = *items.front();
  for (const auto& item : items) {
    bool same = column == 0   ? item->itemTitle == first.itemTitle
                : column == 1 ? item->itemStatus == first.itemStatus
                : column == 2 ? item->itemPubDate == first.itemPubDate
                              : item->itemSize == first.itemSize;
    if (!same) return false;
  }
  return true;
}

bool CRSSChannelInfo::IsGreaterThan(const CRSSChannelInfo& other) const {
  switch (g_rssChannelSortColumn.load()) {
    case 0:
      return name > other.name;
    case 1:
      return updateTime > other.updateTime;
    default:
      return false;
  }
}

// Example: a now-text "day time" is stored as "day\n time", and the stored value is returned.
std::string CRSSChannelInfo::SetUpdateTimeNow() {
  // The stored update time breaks the line between date and time.
  std::string text = GetNowText();
  text.replace(text.find(' '), 1, "\n ");
  updateTime = text;
  return updateTime;
}

// Keeps the last two path parts, each with a leading slash, and accepts either kind of separator.
// Example: "/store/feedA/channel.xml" keeps the tail "/channel.xml", is cut to "/store/feedA" and
// gives "/feedA/channel.xml". A path with fewer than two separators, such as "feedA/channel.xml",
// gives an empty string.
std::string CRSSChannelInfo::GetRelativeXmlPath() const {
  std::string path = userDefXmlName;
  size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return {};
  std::string tail = "/" + path.substr(last + 1);
  path.resize(last);
  size_t before = path.find_last_of("/\\");
  if (before == std::string::npos) return {};
  return "/" + path.substr(before + 1) + tail;
}

}  // namespace lp::feeds
