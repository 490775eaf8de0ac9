// The feed panel's commands: updates, the download queue, deleting episodes and channels, the
// information dialogs, subscribing by dialog or drop, and the OPML import.
#include "brindle/file_picker.h"
#include "feed_dialogs/feed_dialogs.h"
#include "feed_dialogs/opml_export.h"
#include "feed_ui/feed_dialogs.h"
#include "feed_ui/rss_manager_dlg.h"
#include "feed_ui/rss_viewer_panel.h"
#include "feeds/enclosure_fetch.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_parse.h"
#include "panel_texts.h"
#include "settings_dialog/settings_dialog.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

using lp::feeds::ChannelPtr;
using lp::feeds::ItemPtr;
using namespace lp::feed_ui;

namespace {

// Ids of the texts and questions passed to resString or ask below.
constexpr int kUpdatingText = 284;
constexpr int kDeleteItemsQuestion = 103;
constexpr int kDeleteFilesQuestion = 104;
constexpr int kUnsubscribeQuestion = 298;
constexpr int kNotOpml = 340;
constexpr int kProtectedChannel = 352;
constexpr int kProtectedKept = 353;
constexpr int kUnusableUrl = 292;
constexpr int kSubscribed = 293;
constexpr int kNotRss = 294;

// True only for an existing regular file. An empty path is refused before stat runs.
bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FeedDialogs lp::feed_ui::MakeFeedDialogs() {
  FeedDialogs dialogs;
  // The feed file and URL are written back whatever the answer. Only the returned flag decides
  // whether to subscribe.
  dialogs.addChannel = [](QWidget* parent, lp::feeds::CRSSMamager& store, std::string& feedFile, std::string& url) {
    CRSSAddChannelURLDlg dialog(parent, &store);
    const bool ok = dialog.DoModal() == lp::IDOK;
    feedFile = dialog.GetFeedFile();
    url = dialog.GetUrl();
    return ok;
  };
  dialogs.channelIntro = [](QWidget* parent, const lp::feeds::CRSSChannelInfo& channel) {
    // The dialog is filled now and shown later by the returned function, whose captured shared_ptr
    // keeps it alive. This lets a caller fill it under the list lock and show it after releasing
    // the lock.
    auto dialog = std::make_shared<CRSSChannelIntroDlg>(parent);
    dialog->SetChannel(channel);
    return std::function<void()>([dialog] { dialog->DoModal(); });
  };
  dialogs.itemProperties = [](QWidget* parent, const lp::feeds::CRSSItemInfo& item) {
    auto dialog = std::make_shared<CRSSItemPropertyDlg>(parent);
    dialog->SetItem(item);
    return std::function<void()>([dialog] { dialog->DoModal(); });
  };
  dialogs.exportOpml = [](QWidget* window, lp::feeds::CRSSMamager& store) { lp::feeds::ExportOpmlFile(window, store); };
  dialogs.pickOpmlFile = [](QWidget* window) {
    QString path;
    // An empty string means the picker was cancelled.
    if (!lp::filePicker().chooseOpenFile(window, QStringLiteral("OPML FILE (*.opml);;All files (*)"), path)) return std::string();
    return path.toStdString();
  };
  dialogs.feedSettings = [](QWidget* window) {
    CPnSettingDlg settings(3, window);
    return settings.DoModal() == lp::IDOK;
  };
  return dialogs;
}

FeedDialogs& lp::feed_ui::feedDialogs() {
  // One table for the whole process, empty until assigned. The commands below check each hook
  // before calling it.
  static FeedDialogs dialogs;
  return dialogs;
}

// Maps the item list's selected rows to the channel's items by index, under the list lock. It
// stops at the first row with no item, so the result holds only the rows before that one.
std::vector<ItemPtr> CPnItemRSSViewerPanel::selectedItems(const ChannelPtr& channel) const {
  std::vector<ItemPtr> items;
  CItemListView* list = GetItemListView();
  if (!list || !channel) return items;
  auto hold = m_pRssManager->channels().lock();
  for (int row : list->GetSelectedElementIndices()) {
    ItemPtr item = channel->GetItem(row);
    if (!item) break;
    items.push_back(item);
  }
  return items;
}

// --- updates and downloads ----------------------------------------------------------------------

void CPnItemRSSViewerPanel::UpdateAllChannels() {
  // With no channels, the button and texts stay as they are, but UpdateAll is still called.
  if (m_pRssManager->GetChannelCount() > 0) {
    if (CPnItemButton* button = GetUpdateButton()) button->SetEnable(false);
    if (CListView* list = GetChannelListView())
      for (int i = 0; i < list->GetElementCount(); ++i)
        list->GetElement(i)->SetText(QStringLiteral("ChannelLastUpdate"), lp::resString(kUpdatingText));
  }
  update();
  m_pUpdates->UpdateAll();
}

void CPnItemRSSViewerPanel::UpdateSelectedChannel() {
  CListView* list = GetChannelListView();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  // Nothing is updated when no channel row is selected.
  if (row < 0) return;
  if (CPnItemButton* button = GetUpdateButton()) button->SetEnable(false);
  list->GetElement(row)->SetText(QStringLiteral("ChannelLastUpdate"), lp::resString(kUpdatingText));
  update();
  // The row index is passed as the channel index; ShowChannelIntro and OnDeleteChannel use list
  // rows and store channels in the same order.
  m_pUpdates->UpdateOne(row);
}

void CPnItemRSSViewerPanel::AppendVideoToList() {
  CItemListView* items = GetItemListView();
  if (!items || items->GetSelectedCount() == 0) return;
  ChannelPtr channel = m_pRssManager->GetChannel(CommandChannelIndex());
  if (!channel) return;
  m_pDownloads->Append(channel, selectedItems(channel));
}

void CPnItemRSSViewerPanel::CancelItemDownload() {
  CItemListView* items = GetItemListView();
  if (!items || items->GetSelectedCount() == 0) return;
  ChannelPtr channel = m_pRssManager->GetChannel(CommandChannelIndex());
  if (!channel) return;
  m_pDownloads->Cancel(channel, selectedItems(channel));
}

// --- episodes -----------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::DeleteSelectedItems() {
  ChannelPtr channel = m_pRssManager->GetChannel(CommandChannelIndex());
  CItemListView* list = GetItemListView();
  // The channel's own XML file must exist, because the change is written back to it at the end.
  if (!channel || !list || list->GetSelectedCount() == 0 || !isFile(channel->userDefXmlName)) return;
  std::vector<int> rows = list->GetSelectedElementIndices();
  // The first pass only counts. Protected episodes count as deletable here and are named only
  // after the question.
  int deletable = 0;
  {
    auto hold = m_pRssManager->channels().lock();
    for (int row : rows)
      if (ItemPtr item = channel->GetItem(row); item && !IsBusyEpisodeState(item->itemStatus)) ++deletable;
  }
  // When the answer is No, or nothing is deletable, the command only repaints.
  if (deletable == 0 || ask(kDeleteItemsQuestion, QString(), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) != lp::IDYES) {
    update();
    return;
  }
  // Rows are sorted and walked from the highest down, so removing one element doesn't shift the
  // rows still to come. For example, with rows {2, 5}, row 5 goes first and row 2 is still row 2.
  std::sort(rows.begin(), rows.end());
  std::string protectedTitles;
  {
    auto hold = m_pRssManager->channels().lock();
    // The lock was released while the question was open, so each episode is looked up and checked
    // again.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      ItemPtr item = channel->GetItem(*row);
      if (!item) continue;
      if (item->itemProtect) {
        protectedTitles += item->itemTitle + "\n";
        continue;
      }
      if (IsBusyEpisodeState(item->itemStatus)) continue;
      // Only the episode's own file: a numbered name may belong to another episode.
      lp::feeds::DeleteChannelFile(*channel, item->itemVideoPath);
      // The list element and the record are removed at the same index to keep them aligned.
      list->DeleteElement(*row);
      channel->RemoveItemAt(*row);
    }
    // The XML is written only if CommandChannelIndex still names this same channel.
    if (m_pRssManager->GetChannel(CommandChannelIndex()) == channel) channel->WriteChannelXml(channel->userDefXmlName);
  }
  // One notice covers all protected episodes; protectedTitles is used only to test whether there
  // were any.
  if (!protectedTitles.empty()) ask(kProtectedKept, QString(), lp::MB_ICONEXCLAMATION);
  update();
}

void CPnItemRSSViewerPanel::ShowChannelIntro() {
  CListView* list = GetChannelListView();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  if (row < 0) return;
  ChannelPtr channel = m_pRssManager->GetChannel(row);
  if (!channel || !feedDialogs().channelIntro) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = m_pRssManager->channels().lock();
    // The hook copies what it needs from the channel while the lock is held. The returned function
    // runs the dialog after the lock is released, so the modal loop does not hold the list lock.
    show = feedDialogs().channelIntro(GetFeedWindow(), *channel);
  }
  if (show) show();
}

void CPnItemRSSViewerPanel::ShowItemProperties() {
  CItemListView* list = GetItemListView();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  if (row < 0) return;
  // The episode comes from m_nCurrentChannel, not from the channel list's selection, with the item
  // list's selected row as its index.
  ChannelPtr channel = m_pRssManager->GetChannel(m_nCurrentChannel);
  if (!channel || !feedDialogs().itemProperties) return;
  FeedModalState modal;
  std::function<void()> show;
  {
    auto hold = m_pRssManager->channels().lock();
    if (ItemPtr item = channel->GetItem(row)) show = feedDialogs().itemProperties(GetFeedWindow(), *item);
  }
  if (show) show();
}

void CPnItemRSSViewerPanel::OpenChannelLink() {
  CListView* list = GetChannelListView();
  // m_nCurrentChannel must be a row of the channel list. The link is copied under the lock and
  // opened after the lock is released.
  if (!list || m_nCurrentChannel < 0 || m_nCurrentChannel >= list->GetElementCount()) return;
  ChannelPtr channel = m_pRssManager->GetChannel(m_nCurrentChannel);
  if (!channel) return;
  std::string link;
  {
    auto hold = m_pRssManager->channels().lock();
    link = channel->link;
  }
  OpenWebUrl(link);
}

void CPnItemRSSViewerPanel::OpenFeedDirectory() { OpenWebUrl(FeedDirectoryAddress()); }

bool CPnItemRSSViewerPanel::FindAddChannelDialog() {
  // By class: the caption is a translated text.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("CRSSAddChannelURLDlg") && widget->isVisible()) return true;
  return false;
}

// --- channels -----------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::OnAddChannel() {
  if (!feedDialogs().addChannel) return;
  FeedModalState modal;
  // True only for as long as the add-channel dialog runs.
  m_bAddDialogRunning = true;
  std::string feedFile, url;
  const bool ok = feedDialogs().addChannel(GetFeedWindow(), *m_pRssManager, feedFile, url);
  m_bAddDialogRunning = false;
  // A cancelled dialog, or one with no feed file, subscribes nothing, but any temporary feed file
  // is still removed below.
  if (ok && !feedFile.empty()) {
    // SubscribeChannel gives the new channel's index, or a negative value on failure.
    // m_nCurrentChannel takes the result either way.
    m_nCurrentChannel = m_pRssManager->SubscribeChannel(feedFile, url);
    if (m_nCurrentChannel >= 0) {
      if (ChannelPtr channel = m_pRssManager->GetChannel(m_nCurrentChannel)) {
        AddChannelElement(channel->name, channel->updateTime);
        ScrollChannelIntoView(m_nCurrentChannel);
        SelectChannel(m_nCurrentChannel);
      }
    }
  }
  // The store's temporary copy of the feed is deleted once it has been read, and also when the
  // dialog was cancelled.
  if (!feedFile.empty()) m_pRssManager->DeleteStoreTempFile(feedFile);
  update();
}

void CPnItemRSSViewerPanel::OnDeleteChannel() {
  // The item timer is stopped for the whole command. Once a channel is found, Finish repaints and
  // restarts the timer on every return.
  stopItemTimer();
  CListView* list = GetChannelListView();
  const int row = list ? list->GetSelectedElementIndex() : -1;
  ChannelPtr channel = row >= 0 ? m_pRssManager->GetChannel(row) : nullptr;
  if (!channel) {
    startItemTimer();
    return;
  }
  struct Finish {
    CPnItemRSSViewerPanel* panel;
    ~Finish() {
      panel->update();
      panel->startItemTimer();
    }
  } finish{this};
  FeedModalState modal;
  std::string name;
  {
    auto hold = m_pRssManager->channels().lock();
    // A channel with a busy episode is not removed, and the command returns without a message.
    if (std::any_of(channel->items.begin(), channel->items.end(), [](const ItemPtr& i) { return IsBusyEpisodeState(i->itemStatus); }))
      return;
    // A channel counts as protected only when one of its episodes has itemProtect equal to exactly
    // 1.
    if (std::any_of(channel->items.begin(), channel->items.end(), [](const ItemPtr& i) { return i->itemProtect == 1; })) {
      ask(kProtectedChannel, QString(), lp::MB_ICONEXCLAMATION);
      return;
    }
    name = channel->name;
  }
  const std::string folder = m_pRssManager->GetRssFolder();
  // The store's updating-state test must pass before anything is asked. On false, the command ends
  // without a message.
  if (!m_pRssManager->SetChannelUpdatingState(folder, channel->userDefXmlName, lp::feeds::kStateTest, false)) return;
  if (ask(kUnsubscribeQuestion, QString::fromStdString(name), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) == lp::IDYES) {
    // Yes also deletes the channel's files, No keeps them, and Cancel stops before anything is
    // removed.
    const int answer = ask(kDeleteFilesQuestion, QString(), lp::MB_YESNOCANCEL | lp::MB_ICONEXCLAMATION);
    if (answer == lp::IDCANCEL) return;
    // The row and the channel are removed at the same index.
    DeleteChannelElement(row);
    m_pRssManager->DeleteChannel(row, answer == lp::IDYES);
    m_pRssManager->SaveChannelInfo(folder);
    // The current index steps back by one and stays at 0 or above: 3 becomes 2, and 0 stays 0.
    if (m_nCurrentChannel > 0) --m_nCurrentChannel;
    if (m_nCurrentChannel < 0) m_nCurrentChannel = 0;
    SelectChannel(m_nCurrentChannel);
  }
  if (m_pDescription) m_pDescription->update();
  // Saved on every path that reaches this line, including when the unsubscribe was declined; after
  // a deletion it is the second save.
  m_pRssManager->SaveChannelInfo(folder);
}

// Copies the names and update times of channels from firstChannel on while holding the lock,
// creates the elements after releasing it, then selects the last row.
void CPnItemRSSViewerPanel::addRowsFrom(int firstChannel) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto hold = m_pRssManager->channels().lock();
    int index = 0;
    for (const ChannelPtr& channel : m_pRssManager->channels().entries())
      if (index++ >= firstChannel) rows.emplace_back(channel->name, channel->updateTime);
  }
  for (const auto& [name, update] : rows) AddChannelElement(name, update);
  CListView* list = GetChannelListView();
  if (list && list->GetElementCount() > 0) {
    // The last row is selected even when no rows were added.
    m_nCurrentChannel = list->GetElementCount() - 1;
    ScrollChannelIntoView(m_nCurrentChannel);
    SelectChannel(m_nCurrentChannel);
  }
}

void CPnItemRSSViewerPanel::ImportOpmlFile(const std::string& path) {
  // The import runner is created on first use and kept for later imports.
  if (!m_pImport) m_pImport = std::make_unique<lp::feeds::OpmlImportRun>(*m_pRssManager, GetFeedWindow());
  // The returned count is the number of channels before the import, so the new channels start at
  // that index.
  const int oldCount = m_pImport->ImportOpmlFile(path);
  // Stopped: the panel may be going.
  if (oldCount < 0) return;
  addRowsFrom(oldCount);
}

int CPnItemRSSViewerPanel::OnChannelListDrop(const QMimeData* data) {
  CListView* list = GetChannelListView();
  // One drop at a time: a drop that arrives while another is being handled returns 0 at once.
  if (!list || !data || !list->BeginDrop()) return 0;
  // EndDrop runs on every return once BeginDrop has succeeded.
  struct EndDrop {
    CListView* list;
    ~EndDrop() { list->EndDrop(); }
  } endDrop{list};
  FeedModalState modal;
  // Local files count only as a file list; a file drag's text is the same files.
  QStringList files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  // When there is any local file, the drop is handled as files only and returns 1 even if none of
  // them was OPML.
  if (!files.isEmpty()) {
    list->SetSelectAll(false);
    for (const QString& file : files) {
      const std::string path = file.toStdString();
      // The sniffed type is compared with ".opml" ignoring case; each non-OPML file gets its own
      // message.
      if (QString::fromStdString(lp::feeds::CRSSMamager::SniffFeedFileType(path)).compare(QLatin1String(".opml"), Qt::CaseInsensitive) == 0)
        ImportOpmlFile(path);
      else
        ask(kNotOpml, file, lp::MB_ICONEXCLAMATION);
    }
    return 1;
  }
  // Data with neither files nor text still counts as handled and returns 1.
  if (!data->hasText()) return 1;
  QString text = data->text();
  // Only the first line counts: the text is cut at the first CR, then at the first LF. indexOf
  // gives -1 when there is none, and left(-1) keeps the whole string. For example,
  // "addr1\r\naddr2" becomes "addr1".
  text = text.left(text.indexOf(QLatin1Char('\r')));
  text = text.left(text.indexOf(QLatin1Char('\n')));
  const std::string address = text.toStdString();
  // An address that is already subscribed is reported and not downloaded again.
  if (m_pRssManager->IsSubscribed(address)) {
    ask(kSubscribed, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    return 0;
  }
  int result = 0;
  subscribeDroppedAddress(address, result);
  return result;
}

void CPnItemRSSViewerPanel::subscribeDroppedAddress(const std::string& address, int& result) {
  // The feed goes to a temporary file of the store, never to a name made from the address.
  int download = lp::feeds::kHttpFailed;
  // On failure the file name is empty and download holds the outcome. Its starting value,
  // kHttpFailed, remains unless DownloadFeedFile sets another.
  const std::string file = m_pRssManager->DownloadFeedFile(address, lp::feeds::kTypedFeedLimit, &download);
  if (file.empty()) {
    // A response that is too large gets the not-RSS message. Any other failure gets the
    // unusable-address message with the shortened address.
    if (download == lp::feeds::kHttpTooLarge)
      ask(kNotRss, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    else
      ask(kUnusableUrl, QString::fromStdString(ShortUrl(address, download == lp::feeds::kHttpFailed)),
          lp::MB_ICONEXCLAMATION);
    return;
  }
  const std::string kind = lp::feeds::CRSSMamager::SniffFeedFileType(file);
  // An RSS root of another version is no feed of ours, as for an address typed.
  if (kind == ".xml" && lp::feeds::IsRssVersion(file, "2.0")) {
    // The temporary file is deleted right after subscribing, whatever the result.
    const int index = m_pRssManager->SubscribeChannel(file, address);
    m_pRssManager->DeleteStoreTempFile(file);
    if (index < 0) return;
    if (ChannelPtr channel = m_pRssManager->GetChannel(index)) {
      AddChannelElement(channel->name, channel->updateTime);
      m_nCurrentChannel = index;
      ScrollChannelIntoView(index);
      SelectChannel(index);
    }
    // result becomes 1 only once the channel is subscribed; a negative index leaves it at 0.
    result = 1;
  } else if (kind == ".opml") {
    // The temporary OPML file is imported first and then removed.
    ImportOpmlFile(file);
    m_pRssManager->DeleteStoreTempFile(file);
    result = 1;
  } else {
    // Any other type is deleted and reported as not RSS, and result stays 0.
    m_pRssManager->DeleteStoreTempFile(file);
    ask(kNotRss, QString::fromStdString(ShortUrl(address)), lp::MB_ICONEXCLAMATION);
  }
}
