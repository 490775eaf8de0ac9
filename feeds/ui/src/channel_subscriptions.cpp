#include "channel_subscriptions.h"

#include "feed_rows.h"
#include "feed_ui/feed_dialogs.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_parse.h"
#include "panel_texts.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

namespace {

constexpr int kDeleteFilesQuestion = 104;
constexpr int kUnsubscribeQuestion = 298;
constexpr int kNotOpml = 340;
constexpr int kProtectedChannel = 352;
constexpr int kUnusableUrl = 292;
constexpr int kSubscribed = 293;
constexpr int kNotRss = 294;

}  // namespace

void ChannelSubscriptions::OnAddChannel() {
  if (!feedDialogs().addChannel) return;
  FeedModalState modal;
  addDialogRunning_ = true;
  std::string feedFile, url;
  const bool ok = feedDialogs().addChannel(window_.get(), store_, feedFile, url);
  addDialogRunning_ = false;
  if (ok && !feedFile.empty()) {
    const int index = store_.SubscribeChannel(feedFile, url);
    browser_.SetCurrent(index);
    if (index >= 0) browser_.ShowNewChannel(index);
  }
  if (!feedFile.empty()) store_.DeleteStoreTempFile(feedFile);
  view_.Repaint();
}

bool ChannelSubscriptions::FindAddChannelDialog() {
  // By class: the caption is a translated text.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("CRSSAddChannelURLDlg") && widget->isVisible()) return true;
  return false;
}

void ChannelSubscriptions::OnDeleteChannel() {
  window_.StopItemTimer();
  const int row = view_.selectedChannelRow();
  ChannelPtr channel = row >= 0 ? store_.GetChannel(row) : nullptr;
  if (!channel) {
    window_.StartItemTimer();
    return;
  }
  struct Finish {
    FeedPanelView& view;
    const FeedWindowRef& window;
    ~Finish() {
      view.Repaint();
      window.StartItemTimer();
    }
  } finish{view_, window_};
  FeedModalState modal;
  std::string name;
  {
    auto hold = store_.channels().lock();
    if (HasBusyEpisode(*channel)) return;
    if (std::any_of(channel->items.begin(), channel->items.end(), [](const ItemPtr& i) { return i->itemProtect == 1; })) {
      messages_.Ask(kProtectedChannel, QString(), lp::MB_ICONEXCLAMATION);
      return;
    }
    name = channel->name;
  }
  const std::string folder = store_.GetRssFolder();
  if (!store_.SetChannelUpdatingState(folder, channel->userDefXmlName, feeds::kStateTest, false)) return;
  if (messages_.Ask(kUnsubscribeQuestion, QString::fromStdString(name), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) ==
      lp::IDYES) {
    const int answer = messages_.Ask(kDeleteFilesQuestion, QString(), lp::MB_YESNOCANCEL | lp::MB_ICONEXCLAMATION);
    if (answer == lp::IDCANCEL) return;
    view_.DeleteChannelRow(row);
    store_.DeleteChannel(row, answer == lp::IDYES);
    store_.SaveChannelInfo(folder);
    browser_.SetCurrent(std::max(browser_.current() - 1, 0));
    browser_.SelectChannel(browser_.current());
  }
  view_.RepaintDescription();
  store_.SaveChannelInfo(folder);
}

void ChannelSubscriptions::ImportOpmlFile(const std::string& path) {
  const int oldCount = workers_.ImportOpmlFile(path);
  // Stopped: the panel may be going.
  if (oldCount < 0) return;
  browser_.AddChannelRowsFrom(oldCount);
}

int ChannelSubscriptions::OnChannelListDrop(const QMimeData* data) {
  CPnItemRSSViewerPanel::CListView* list = view_.channelList();
  if (!list || !data || !list->BeginDrop()) return 0;
  struct EndDrop {
    CPnItemRSSViewerPanel::CListView* list;
    ~EndDrop() { list->EndDrop(); }
  } endDrop{list};
  FeedModalState modal;
  // Local files count only as a file list; a file drag's text is the same files.
  QStringList files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (!files.isEmpty()) {
    list->SetSelectAll(false);
    for (const QString& file : files) {
      const std::string path = file.toStdString();
      if (QString::fromStdString(feeds::CRSSMamager::SniffFeedFileType(path)).compare(QLatin1String(".opml"), Qt::CaseInsensitive) == 0)
        ImportOpmlFile(path);
      else
        messages_.Ask(kNotOpml, file, lp::MB_ICONEXCLAMATION);
    }
    return 1;
  }
  if (!data->hasText()) return 1;
  QString text = data->text();
  text = text.left(text.indexOf(QLatin1Char('\r')));
  text = text.left(text.indexOf(QLatin1Char('\n')));
  const std::string address = text.toStdString();
  if (store_.IsSubscribed(address)) {
    messages_.Ask(kSubscribed, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    return 0;
  }
  return subscribeDroppedAddress(address);
}

int ChannelSubscriptions::subscribeDroppedAddress(const std::string& address) {
  // The feed goes to a temporary file of the store, never to a name made from the address.
  int download = feeds::kHttpFailed;
  const std::string file = store_.DownloadFeedFile(address, feeds::kTypedFeedLimit, &download);
  if (file.empty()) {
    if (download == feeds::kHttpTooLarge)
      messages_.Ask(kNotRss, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    else
      messages_.Ask(kUnusableUrl, QString::fromStdString(ShortUrl(address, download == feeds::kHttpFailed)),
                    lp::MB_ICONEXCLAMATION);
    return 0;
  }
  const std::string kind = feeds::CRSSMamager::SniffFeedFileType(file);
  // An RSS root of another version is no feed of ours, as for an address typed.
  if (kind == ".xml" && feeds::IsRssVersion(file, "2.0")) {
    const int index = store_.SubscribeChannel(file, address);
    store_.DeleteStoreTempFile(file);
    if (index < 0) return 0;
    browser_.ShowNewChannel(index);
    return 1;
  }
  if (kind == ".opml") {
    ImportOpmlFile(file);
    store_.DeleteStoreTempFile(file);
    return 1;
  }
  store_.DeleteStoreTempFile(file);
  messages_.Ask(kNotRss, QString::fromStdString(ShortUrl(address)), lp::MB_ICONEXCLAMATION);
  return 0;
}

}  // namespace lp::feed_ui
