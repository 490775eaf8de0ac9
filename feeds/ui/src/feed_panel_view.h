// The feed panel's widgets: its named children, the description box laid over the
// "ChannelDescription" anchor, and the rows of both lists. It shows what it is given and reads
// nothing of the store.
#pragma once

#include "feed_rows.h"
#include "feed_ui/rss_viewer_panel.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <string>
#include <vector>

namespace lp::feed_ui {

class FeedPanelView {
 public:
  explicit FeedPanelView(CPnItemRSSViewerPanel& panel) : panel_(panel) {}

  CPnItemRSSViewerPanel::CListView* channelList() const;
  CPnItemRSSViewerPanel::CItemListView* itemList() const;
  CPnItemTextBox* channelTitle() const;
  CPnItemTextBox* disableComment() const;
  CPnItemButton* updateButton() const;
  QPlainTextEdit* descriptionBox() const { return description_; }
  int selectedChannelRow() const;
  int selectedChannelCount() const;

  // Makes the description box (once) and sets both lists up.
  void Init();
  // Keeps the description box under its anchor.
  void LayoutDescriptionBox();
  void Repaint() { panel_.update(); }
  void RepaintDescription();

  // --- channel list ---
  void SetChannelRows(const std::vector<ChannelRow>& rows);
  void AddChannelRow(const ChannelRow& row);
  void DeleteChannelRow(int row);
  // Shows the "updating" text as the last update of row (-1: of every row).
  void MarkChannelsUpdating(int row);
  void SelectChannelRow(int row);
  // Scrolls row (-1: the selected one) into view.
  void ScrollChannelIntoView(int row);
  // The comment shown over an empty channel list.
  void UpdateEmptyComment();
  // Enables the channel buttons: delete for a selection, update for a non-empty list, neither
  // while busy.
  void EnableChannelButtons(bool busy);

  // --- the shown channel ---
  void ShowChannelTexts(const std::string& name, const std::string& description);
  // A picture file; "" hides it, as does one that does not load.
  void ShowChannelImage(const std::string& path);
  // No channel: empty texts, no picture, no episodes.
  void ClearShownChannel();

  // --- episode list ---
  void ClearEpisodes();
  void AddEpisodeRows(const std::vector<EpisodeRow>& rows);
  bool SetItemLockIcon(int row, bool locked);
  void EnableEpisodeButtons(bool enable);

 private:
  CPnItemRSSViewerPanel& panel_;
  QPointer<QPlainTextEdit> description_;
  // The text the description box holds, as given to it.
  QString shownDescription_;
  QRect layout_;
};

}  // namespace lp::feed_ui
