/*
 * Keeps the shown channel index current_ and turns clicks, reloads, column sorts and the
 * protection toggle into calls on the store and the view, always showing a channel through
 * SelectChannel, which sets the store's current channel and refills the episode list. A channel's
 * fields and episodes are read or changed under the store's channels() lock, and texts are copied
 * out so the view is called after the lock is released. Clicks, episode sorts and reloads stop the
 * window's item timer while the lists change. Both lists share one sort direction, flipped by each
 * successful sort.
 */
#include "channel_browser.h"

#include "feed_order.h"
#include "feed_rows.h"
#include "panel_texts.h"
#include "settings/settings_store.h"

#include <QStringList>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

// --- the shown channel --------------------------------------------------------------------------

int ChannelBrowser::CommandChannelIndex() const {
  // A selected row wins over the shown channel: with nothing selected (-1) and current_ 3, the
  // result is 3.
  const int selected = view_.selectedChannelRow();
  return selected >= 0 ? selected : current_;
}

void ChannelBrowser::KeepCurrentInRange() {
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  // Only with no selection: with 4 rows and current_ 7, current_ becomes 0; a negative current_
  // also becomes 0.
  if (list && list->GetSelectedCount() == 0 && (current_ < 0 || current_ > list->GetElementCount())) current_ = 0;
}

bool ChannelBrowser::TakeSelectedAsCurrent() {
  const int selected = view_.selectedChannelRow();
  if (selected < 0) return false;
  current_ = selected;
  return true;
}

void ChannelBrowser::SelectChannel(int index) {
  // A negative index is clamped to 0 before the row is selected.
  if (index < 0) index = 0;
  view_.SelectChannelRow(index);
  // With an empty store the row selection is still made, but the texts are cleared and the store's
  // current channel is left unset.
  if (store_.GetChannelCount() == 0) {
    view_.ClearShownChannel();
    return;
  }
  store_.SetCurrentChannel(index);
  if (ChannelPtr channel = store_.GetChannel(index)) {
    std::string name, description;
    {
      // Name and description are copied under the lock so ShowChannelTexts runs without holding
      // it.
      auto hold = store_.channels().lock();
      name = channel->name;
      description = channel->description;
    }
    view_.ShowChannelTexts(name, description);
  }
  const std::string image = store_.GetCurrentChannelImage();
  // An image path ending in '/' is passed as an empty string, so no picture is shown.
  view_.ShowChannelImage(!image.empty() && image.back() == '/' ? std::string() : image);
  FillItemList(index);
  view_.Repaint();
}

void ChannelBrowser::RefreshChannelList() {
  // The rows are rebuilt only when the channel list exists; the current channel is shown either
  // way.
  if (view_.channelList()) view_.SetChannelRows(ChannelRows(store_));
  SelectChannel(current_);
  view_.UpdateEmptyComment();
}

void ChannelBrowser::FillItemList(int index) {
  // The settings are read into 0 and 5 as starting values; KeepShownEpisodes gets auto-delete as a
  // flag (only the value 1 turns it on) and the number of episodes to keep.
  uint32_t autoDelete = 0, keep = 5;
  GetRssAutoDelete(&autoDelete);
  GetRssEpisodeNum(&keep);
  ChannelPtr channel = store_.GetChannel(index);
  // An unknown index returns before the clear, so the old episode rows stay.
  if (!channel) return;
  view_.ClearEpisodes();
  view_.AddEpisodeRows(KeepShownEpisodes(store_, *channel, autoDelete == 1, keep));
}

void ChannelBrowser::ShowNewChannel(int index) {
  ChannelPtr channel = store_.GetChannel(index);
  if (!channel) return;
  // Only the new row is appended; the list is not rebuilt.
  view_.AddChannelRow({channel->name, channel->updateTime});
  current_ = index;
  view_.ScrollChannelIntoView(index);
  SelectChannel(index);
}

// first is the channel count before an import: with 3 channels and 2 added, rows 3 and 4 are
// appended and current_ becomes 4, the last row.
void ChannelBrowser::AddChannelRowsFrom(int first) {
  for (const ChannelRow& row : ChannelRows(store_, first)) view_.AddChannelRow(row);
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  if (!list || list->GetElementCount() == 0) return;
  current_ = list->GetElementCount() - 1;
  view_.ScrollChannelIntoView(current_);
  SelectChannel(current_);
}

void ChannelBrowser::OnChannelClick() {
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  if (!list) return;
  const int selected = list->GetSelectedElementIndex();
  // A click on no row re-selects the shown channel, so the list keeps a selection.
  if (selected < 0) {
    list->SetElementSelect(current_, true);
    return;
  }
  // Clicking the shown channel again does nothing, not even a timer restart.
  if (selected == current_) return;
  current_ = selected;
  // The item timer is held while the episode list is refilled for the new channel.
  window_.StopItemTimer();
  SelectChannel(selected);
  window_.StartItemTimer();
}

// --- reloads ------------------------------------------------------------------------------------

void ChannelBrowser::RefreshAfterUpdate() {
  window_.StopItemTimer();
  if (store_.GetChannelCount() == 0) return;
  RefreshChannelList();
  window_.StartItemTimer();
}

void ChannelBrowser::ReloadChannelsFromStore() {
  window_.StopItemTimer();
  {
    // The lock is held over the whole loop; an exception ends the remaining channels silently, and
    // the refresh below still runs.
    auto hold = store_.channels().lock();
    try {
      const std::string folder = store_.GetRssFolder();
      for (const ChannelPtr& channel : store_.channels().entries()) {
        // A channel refused by the kStateTest check is skipped and keeps its episodes in memory.
        if (!store_.SetChannelUpdatingState(folder, channel->userDefXmlName, feeds::kStateTest, false)) continue;
        channel->DeleteAllItems();
        channel->ReadChannelXml(channel->userDefXmlName, folder);
      }
    } catch (...) {
    }
  }
  // The list may have changed, so the first channel is shown.
  current_ = 0;
  RefreshChannelList();
  window_.StartItemTimer();
}

void ChannelBrowser::ReloadOrRefresh(bool reread) {
  if (reread) {
    store_.ClearChannels();
    store_.ReloadChannelInfo();
  }
  RefreshChannelList();
}

void ChannelBrowser::ReloadFrom(const std::string& folder) {
  store_.ClearChannels();
  // The folder is set between the clear and the reload so ReloadChannelInfo reads from the new
  // folder.
  store_.SetRssFolder(folder);
  store_.ReloadChannelInfo();
  current_ = 0;
  // The lists are rebuilt only when the window exists and is visible.
  if (window_.get() && window_.get()->isVisible()) RefreshChannelList();
}

// --- sorting ------------------------------------------------------------------------------------

void ChannelBrowser::OnColumnClick(const QString& column) {
  CPnItemRSSViewerPanel::CListView* channels = view_.channelList();
  CPnItemRSSViewerPanel::CItemListView* items = view_.itemList();
  CItemListViewColumnInfo info;
  // The column must belong to one of the two lists; episode columns are tried first, and only the
  // two named channel columns sort channels.
  const bool channelList = channels && channels->GetColumnInfo(column, info);
  if (!channelList && !(items && items->GetColumnInfo(column, info))) return;
  if (const int at = EpisodeColumnIndex(column); at >= 0) {
    sortItems(at);
    updateItemSortMark(column);
  } else if (column == QLatin1String("ChannelLastUpdate") || column == QLatin1String("ChannelTitle")) {
    // ChannelLastUpdate sorts by column 1, ChannelTitle by column 0.
    sortChannels(column == QLatin1String("ChannelLastUpdate") ? 1 : 0);
    updateChannelSortMark(column);
  }
}

void ChannelBrowser::sortChannels(int column) {
  // A failed sort saves nothing and leaves the direction unflipped; a successful one saves the new
  // channel order to the folder.
  if (!SortChannelRecords(store_, column, greaterFirst_)) return;
  store_.SaveChannelInfo(store_.GetRssFolder());
  RefreshChannelList();
  // The direction is shared: starting from false, a channel sort uses false and the next sort of
  // either list uses true.
  greaterFirst_ = !greaterFirst_;
}

void ChannelBrowser::sortItems(int column) {
  CPnItemRSSViewerPanel::CListView* channels = view_.channelList();
  if (!channels || channels->GetElementCount() == 0) return;
  const int index = CommandChannelIndex();
  ChannelPtr channel = store_.GetChannel(index);
  if (!channel) return;
  window_.StopItemTimer();
  SortEpisodeRecords(store_, *channel, column, greaterFirst_);
  // The rows are refilled after the records are sorted so they follow the new order.
  FillItemList(index);
  greaterFirst_ = !greaterFirst_;
  window_.StartItemTimer();
}

namespace {

QString markMode(bool down) { return down ? QStringLiteral("CheckDown") : QStringLiteral("CheckUp"); }

}  // namespace

void ChannelBrowser::updateItemSortMark(const QString& column) {
  CPnItemRSSViewerPanel::CItemListView* list = view_.itemList();
  ChannelPtr channel = store_.GetChannel(CommandChannelIndex());
  // With one row or none the mark is left as it is.
  if (!list || !channel || list->GetElementCount() <= 1) return;
  const bool markedDown = list->GetColumnMode(column) == QLatin1String("CheckDown");
  // EpisodeMarkDown gets the current mark; when it returns no value, the mark stays.
  if (const auto down = EpisodeMarkDown(store_, *channel, EpisodeColumnIndex(column), markedDown))
    list->SetColumnMode(column, markMode(*down));
}

void ChannelBrowser::updateChannelSortMark(const QString& column) {
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  if (!list || list->GetElementCount() <= 1) return;
  // The mark changes only when ChannelMarkDown returns a value.
  if (const auto down = ChannelMarkDown(store_, column)) list->SetColumnMode(column, markMode(*down));
}

// --- protection and buttons ---------------------------------------------------------------------

void ChannelBrowser::ToggleItemProtection(const QString& point, CItem* sender) {
  if (!sender) return;
  // point is "x,y": "12,7" gives x 12 and y 7; a point outside 0..35 by 0..30 or not in two parts
  // is ignored.
  const QStringList parts = point.split(QLatin1Char(','));
  if (parts.size() != 2) return;
  const int x = parts[0].toInt(), y = parts[1].toInt();
  if (x < 0 || x > 35 || y < 0 || y > 30) return;
  CPnItemRSSViewerPanel::CItemListView* items = view_.itemList();
  CPnItemRSSViewerPanel::CListView* channels = view_.channelList();
  if (!items || !channels) return;
  QString column;
  // The column is the last visible one whose range [left, right) holds x.
  for (const CItemListViewColumnInfo& info : items->GetColumnInfo())
    if (info.visible && x >= info.left && x < info.right) column = info.name;
  // With no channel selected, the shown channel is re-selected so CommandChannelIndex and the
  // episode row refer to the same channel.
  if (channels->GetSelectedElementIndex() < 0) channels->SetElementSelect(current_, true);
  const int row = items->GetSelectedElementIndex();
  if (row < 0) return;
  ChannelPtr channel = store_.GetChannel(CommandChannelIndex());
  if (!channel) return;
  bool locked = false;
  {
    auto hold = store_.channels().lock();
    ItemPtr item = channel->GetItem(row);
    // ToggleProtection reports the new state in locked; a false result ends here with nothing
    // written.
    if (!item || !ToggleProtection(*item, locked)) return;
    // The whole channel is written: a stored position may no longer be this item's.
    if (column == QLatin1String("Icon") && store_.GetChannel(CommandChannelIndex()) == channel)
      channel->WriteChannelXml(channel->userDefXmlName);
  }
  // The icon is updated after the lock is released, only for a click on the Icon column.
  if (column == QLatin1String("Icon")) view_.SetItemLockIcon(row, locked);
}

bool ChannelBrowser::IsSelectedChannelBusy() const {
  const int selected = view_.selectedChannelRow();
  if (selected < 0) return false;
  ChannelPtr channel = store_.GetChannel(selected);
  if (!channel) return false;
  // The lock is taken after GetChannel and held while the episodes are checked.
  auto hold = store_.channels().lock();
  return HasBusyEpisode(*channel);
}

void ChannelBrowser::UpdateButtonStates() {
  view_.EnableChannelButtons(IsSelectedChannelBusy());
  CPnItemRSSViewerPanel::CItemListView* items = view_.itemList();
  if (!items) return;
  bool enable = false;
  if (const int row = items->GetSelectedElementIndex(); row >= 0) {
    // The episode row is looked up in the shown channel, not in CommandChannelIndex.
    ChannelPtr channel = store_.GetChannel(current_);
    auto hold = store_.channels().lock();
    ItemPtr item = channel ? channel->GetItem(row) : nullptr;
    // A row with no record still enables the episode buttons.
    enable = !item || !IsBusyEpisodeState(item->itemStatus);
  }
  view_.EnableEpisodeButtons(enable);
}

std::vector<ItemPtr> ChannelBrowser::SelectedItems(const ChannelPtr& channel) const {
  std::vector<ItemPtr> items;
  CPnItemRSSViewerPanel::CItemListView* list = view_.itemList();
  if (!list || !channel) return items;
  auto hold = store_.channels().lock();
  for (int row : list->GetSelectedElementIndices()) {
    ItemPtr item = channel->GetItem(row);
    // The first row with no record ends the list, so rows after it are not returned.
    if (!item) break;
    items.push_back(item);
  }
  return items;
}

}  // namespace lp::feed_ui
