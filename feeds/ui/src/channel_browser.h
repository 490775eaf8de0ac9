// The channel list and the episode list over the store: which channel is shown and which one a
// command means, filling both lists, clicks on a channel, sorting by a column, the protection
// toggle and the buttons' states. The rows and rules come from feed_rows and feed_order.
#pragma once

#include "feed_panel_view.h"
#include "feed_window_ref.h"
#include "feeds/rss_manager.h"

#include <QString>

#include <string>
#include <vector>

class CItem;

namespace lp::feed_ui {

class ChannelBrowser {
 public:
  ChannelBrowser(feeds::CRSSMamager& store, FeedPanelView& view, const FeedWindowRef& window)
      : store_(store), view_(view), window_(window) {}

  // The shown channel (the last one clicked or made current).
  int current() const { return current_; }
  void SetCurrent(int index) { current_ = index; }
  // The channel a command means: the selected row, else the shown channel.
  int CommandChannelIndex() const;
  // Before a command of the channel list: with no selection, a shown channel past the list
  // becomes the first.
  void KeepCurrentInRange();
  // The selected row becomes the shown channel; false when none is selected.
  bool TakeSelectedAsCurrent();

  // Selects index and shows its texts, picture and episodes (nothing when the store is empty).
  void SelectChannel(int index);
  // Rebuilds the channel list from the store, then shows the current channel.
  void RefreshChannelList();
  // Lists the episodes of channel index.
  void FillItemList(int index);
  // Adds the row of a new channel index and shows it.
  void ShowNewChannel(int index);
  // Adds the rows of channels first on and shows the last.
  void AddChannelRowsFrom(int first);

  void OnChannelClick();
  // After an update: the lists again from memory (the texts' timer held meanwhile).
  void RefreshAfterUpdate();
  // FeedTray changed the store: every channel it does not hold is read again.
  void ReloadChannelsFromStore();
  // A showing: reread clears and loads the store again; the lists are rebuilt either way.
  void ReloadOrRefresh(bool reread);
  // The settings page moved the feed folder: the store loads there; the lists follow when
  // the window is shown.
  void ReloadFrom(const std::string& folder);

  // A click on a column header of either list.
  void OnColumnClick(const QString& column);
  // The "ProtectedFlg" command: point is where the episode row was clicked.
  void ToggleItemProtection(const QString& point, CItem* sender);

  bool IsSelectedChannelBusy() const;
  void UpdateButtonStates();
  // The records of the selected episode rows of channel.
  std::vector<feeds::ItemPtr> SelectedItems(const feeds::ChannelPtr& channel) const;

 private:
  void sortChannels(int column);
  void sortItems(int column);
  void updateItemSortMark(const QString& column);
  void updateChannelSortMark(const QString& column);

  feeds::CRSSMamager& store_;
  FeedPanelView& view_;
  const FeedWindowRef& window_;
  int current_ = 0;
  // One direction for both lists, flipped by each sort.
  bool greaterFirst_ = false;
};

}  // namespace lp::feed_ui
