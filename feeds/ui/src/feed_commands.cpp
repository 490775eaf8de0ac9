#include "feed_commands.h"

#include "feed_ui/feed_dialogs.h"
#include "panel_texts.h"
#include "stage_glue/stage_custom.h"

#include <sys/stat.h>

#include <algorithm>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

namespace {

constexpr int kDeleteItemsQuestion = 103;
constexpr int kProtectedKept = 353;

bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// --- updates and downloads ----------------------------------------------------------------------

void FeedCommands::UpdateAllChannels() {
  if (store_.GetChannelCount() > 0) {
    if (CPnItemButton* button = view_.updateButton()) button->SetEnable(false);
    view_.MarkChannelsUpdating(-1);
  }
  view_.Repaint();
  workers_.UpdateAll();
}

void FeedCommands::UpdateSelectedChannel() {
  const int row = view_.selectedChannelRow();
  if (row < 0) return;
  if (CPnItemButton* button = view_.updateButton()) button->SetEnable(false);
  view_.MarkChannelsUpdating(row);
  view_.Repaint();
  workers_.UpdateOne(row);
}

void FeedCommands::AppendVideoToList() {
  CPnItemRSSViewerPanel::CItemListView* items = view_.itemList();
  if (!items || items->GetSelectedCount() == 0) return;
  ChannelPtr channel = store_.GetChannel(browser_.CommandChannelIndex());
  if (!channel) return;
  workers_.Append(channel, browser_.SelectedItems(channel));
}

void FeedCommands::CancelItemDownload() {
  CPnItemRSSViewerPanel::CItemListView* items = view_.itemList();
  if (!items || items->GetSelectedCount() == 0) return;
  ChannelPtr channel = store_.GetChannel(browser_.CommandChannelIndex());
  if (!channel) return;
  workers_.Cancel(channel, browser_.SelectedItems(channel));
}

// --- episodes -----------------------------------------------------------------------------------

void FeedCommands::DeleteSelectedItems() {
  ChannelPtr channel = store_.GetChannel(browser_.CommandChannelIndex());
  CPnItemRSSViewerPanel::CItemListView* list = view_.itemList();
  if (!channel || !list || list->GetSelectedCount() == 0 || !isFile(channel->userDefXmlName)) return;
  std::vector<int> rows = list->GetSelectedElementIndices();
  int deletable = 0;
  {
    auto hold = store_.channels().lock();
    for (int row : rows)
      if (ItemPtr item = channel->GetItem(row); item && !IsBusyEpisodeState(item->itemStatus)) ++deletable;
  }
  if (deletable == 0 ||
      messages_.Ask(kDeleteItemsQuestion, QString(), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) != lp::IDYES) {
    view_.Repaint();
    return;
  }
  std::sort(rows.begin(), rows.end());
  std::string protectedTitles;
  {
    auto hold = store_.channels().lock();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      ItemPtr item = channel->GetItem(*row);
      if (!item) continue;
      if (item->itemProtect) {
        protectedTitles += item->itemTitle + "\n";
        continue;
      }
      if (IsBusyEpisodeState(item->itemStatus)) continue;
      // Only the episode's own file: a numbered name may belong to another episode.
      feeds::DeleteChannelFile(*channel, item->itemVideoPath);
      list->DeleteElement(*row);
      channel->RemoveItemAt(*row);
    }
    if (store_.GetChannel(browser_.CommandChannelIndex()) == channel) channel->WriteChannelXml(channel->userDefXmlName);
  }
  if (!protectedTitles.empty()) messages_.Ask(kProtectedKept, QString(), lp::MB_ICONEXCLAMATION);
  view_.Repaint();
}

// --- information dialogs and links --------------------------------------------------------------

void FeedCommands::ShowChannelIntro() {
  const int row = view_.selectedChannelRow();
  if (row < 0) return;
  ChannelPtr channel = store_.GetChannel(row);
  if (!channel || !feedDialogs().channelIntro) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = store_.channels().lock();
    show = feedDialogs().channelIntro(window_.get(), *channel);
  }
  if (show) show();
}

void FeedCommands::ShowItemProperties() {
  CPnItemRSSViewerPanel::CItemListView* list = view_.itemList();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  if (row < 0) return;
  ChannelPtr channel = store_.GetChannel(browser_.current());
  if (!channel || !feedDialogs().itemProperties) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = store_.channels().lock();
    if (ItemPtr item = channel->GetItem(row)) show = feedDialogs().itemProperties(window_.get(), *item);
  }
  if (show) show();
}

void FeedCommands::OpenChannelLink() {
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  const int current = browser_.current();
  if (!list || current < 0 || current >= list->GetElementCount()) return;
  ChannelPtr channel = store_.GetChannel(current);
  if (!channel) return;
  std::string link;
  {
    auto hold = store_.channels().lock();
    link = channel->link;
  }
  OpenWebUrl(link);
}

void FeedCommands::OpenFeedDirectory() { OpenWebUrl(FeedDirectoryAddress()); }

}  // namespace lp::feed_ui
