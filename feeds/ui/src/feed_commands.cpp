/*
 * Runs the panel's commands on channels and episodes: update requests passed to the workers,
 * appending and cancelling downloads of selected episodes, deleting episodes with their files, and
 * the information dialogs and web links. Episode records are read and changed under the store's
 * channels() lock; dialogs are built under it and shown after it is released. The channel a
 * command acts on comes from the browser's CommandChannelIndex, except for item properties and the
 * channel link, which use the shown channel.
 */
#include "feed_commands.h"

#include "feed_ui/feed_dialogs.h"
#include "main_window/seams.h"
#include "panel_texts.h"
#include "settings_dialog/settings_dialog.h"
#include "settings_pages/page_state.h"
#include "stage_glue/stage_custom.h"

#include <sys/stat.h>

#include <algorithm>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

namespace {

bool isFile(const std::string& path) {
  struct stat st {};
  // True only for an existing regular file; an empty path is false without calling stat.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// --- updates and downloads ----------------------------------------------------------------------

void FeedCommands::UpdateAllChannels() {
  // With no channels the button stays enabled, but the workers still get UpdateAll.
  if (parts_.store.GetChannelCount() > 0) {
    if (CPnItemButton* button = parts_.view.updateButton()) button->SetEnable(false);
    // -1 marks every channel row as updating.
    parts_.view.MarkChannelsUpdating(-1);
  }
  parts_.view.Repaint();
  parts_.workers.UpdateAll();
}

void FeedCommands::UpdateSelectedChannel() {
  const int row = parts_.view.selectedChannelRow();
  if (row < 0) return;
  if (CPnItemButton* button = parts_.view.updateButton()) button->SetEnable(false);
  parts_.view.MarkChannelsUpdating(row);
  parts_.view.Repaint();
  parts_.workers.UpdateOne(row);
}

void FeedCommands::AppendVideoToList() {
  std::vector<ItemPtr> items;
  // Nothing happens when no episode is selected or the channel is unknown.
  if (ChannelPtr channel = selectedEpisodes(items)) parts_.workers.Append(channel, items);
}

void FeedCommands::CancelItemDownload() {
  std::vector<ItemPtr> items;
  if (ChannelPtr channel = selectedEpisodes(items)) parts_.workers.Cancel(channel, items);
}

ChannelPtr FeedCommands::selectedEpisodes(std::vector<ItemPtr>& items) const {
  CPnItemRSSViewerPanel::CItemListView* list = parts_.view.itemList();
  if (!list || list->GetSelectedCount() == 0) return nullptr;
  ChannelPtr channel = parts_.store.GetChannel(parts_.browser.CommandChannelIndex());
  if (channel) items = parts_.browser.SelectedItems(channel);
  return channel;
}

// --- episodes -----------------------------------------------------------------------------------

void FeedCommands::DeleteSelectedItems() {
  ChannelPtr channel = parts_.store.GetChannel(parts_.browser.CommandChannelIndex());
  CPnItemRSSViewerPanel::CItemListView* list = parts_.view.itemList();
  // The channel's XML must exist as a regular file before anything is deleted.
  if (!channel || !list || list->GetSelectedCount() == 0 || !isFile(channel->userDefXmlName)) return;
  std::vector<int> rows = list->GetSelectedElementIndices();
  int deletable = 0;
  {
    auto hold = parts_.store.channels().lock();
    // Deletable episodes are counted first so the question is asked only when there is at least
    // one.
    for (int row : rows)
      if (ItemPtr item = channel->GetItem(row); item && !IsBusyEpisodeState(item->itemStatus)) ++deletable;
  }
  if (deletable == 0 ||
      parts_.messages.Ask(kDeleteItemsQuestion, QString(), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) != lp::IDYES) {
    parts_.view.Repaint();
    return;
  }
  // Rows are sorted and walked from the highest down so a removal does not shift rows still to
  // remove: 5 and 2 become 2, 5 and are removed as 5, then 2.
  std::sort(rows.begin(), rows.end());
  std::string protectedTitles;
  std::vector<std::string> deletedFiles;
  {
    auto hold = parts_.store.channels().lock();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      ItemPtr item = channel->GetItem(*row);
      if (!item) continue;
      // Protected episodes are kept and their titles collected; busy ones are skipped silently.
      if (item->itemProtect) {
        protectedTitles += item->itemTitle + "\n";
        continue;
      }
      if (IsBusyEpisodeState(item->itemStatus)) continue;
      // Only the episode's own file: a numbered name may belong to another episode.
      if (feeds::DeleteChannelFile(*channel, item->itemVideoPath)) deletedFiles.push_back(item->itemVideoPath);
      // The view row and the record go at the same index, keeping the list and the channel
      // aligned.
      list->DeleteElement(*row);
      channel->RemoveItemAt(*row);
    }
    // The channel is written only while it is still the one at the command index.
    if (parts_.store.GetChannel(parts_.browser.CommandChannelIndex()) == channel) channel->WriteChannelXml(channel->userDefXmlName);
  }
  PanelWorkers::TakeDeletedOffVideoList(deletedFiles);
  if (!protectedTitles.empty()) parts_.messages.Ask(kProtectedKept, QString(), lp::MB_ICONEXCLAMATION);
  parts_.view.Repaint();
}

// --- information dialogs and links --------------------------------------------------------------

void FeedCommands::ShowChannelIntro() {
  const int row = parts_.view.selectedChannelRow();
  if (row < 0) return;
  ChannelPtr channel = parts_.store.GetChannel(row);
  if (!channel || !feedDialogs().channelIntro) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = parts_.store.channels().lock();
    // The dialog is built under the lock and shown after it is released, so the modal run does not
    // hold the lock.
    show = feedDialogs().channelIntro(parts_.window.get(), *channel);
  }
  if (show) show();
}

void FeedCommands::ShowItemProperties() {
  CPnItemRSSViewerPanel::CItemListView* list = parts_.view.itemList();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  if (row < 0) return;
  // The properties use the shown channel, not the command index.
  ChannelPtr channel = parts_.store.GetChannel(parts_.browser.current());
  if (!channel || !feedDialogs().itemProperties) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = parts_.store.channels().lock();
    if (ItemPtr item = channel->GetItem(row)) show = feedDialogs().itemProperties(parts_.window.get(), *item);
  }
  if (show) show();
}

void FeedCommands::OpenChannelLink() {
  CPnItemRSSViewerPanel::CListView* list = parts_.view.channelList();
  const int current = parts_.browser.current();
  // The shown channel must be inside the list's rows.
  if (!list || current < 0 || current >= list->GetElementCount()) return;
  ChannelPtr channel = parts_.store.GetChannel(current);
  if (!channel) return;
  std::string link;
  {
    auto hold = parts_.store.channels().lock();
    link = channel->link;
  }
  if (!link.empty()) settings_pages::openWebAddress(settings_dialog::pageContext(parts_.window.get()), link);
}

void FeedCommands::OpenFeedDirectory() {
  const std::string address = FeedDirectoryAddress();
  if (!address.empty()) settings_pages::openWebAddress(settings_dialog::pageContext(parts_.window.get()), address);
}

}  // namespace lp::feed_ui
