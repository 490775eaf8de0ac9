/*
 * Turns the add dialog, the delete command and drops on the channel list into subscriptions and
 * removals in the store, and keeps the browser's shown channel and the view in step with each.
 * Temporary feed files that the store downloads or that the dialog returns are deleted once
 * subscribed or imported. Every dialog and question runs inside a FeedModalState. Drops are
 * guarded by the list's BeginDrop/EndDrop flag, so a second drop is refused while one is handled.
 */
#include "channel_subscriptions.h"

#include "feed_rows.h"
#include "feed_ui/feed_dialogs.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_parse.h"
#include "panel_texts.h"
#include "platform/local_path.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace lp::feed_ui {

using feeds::ChannelPtr;
using feeds::ItemPtr;

void ChannelSubscriptions::OnAddChannel() {
  if (!feedDialogs().addChannel) return;
  FeedModalState modal;
  // The flag is up only while the dialog call runs; isAddDialogRunning reads it.
  addDialogRunning_ = true;
  std::string feedFile, url;
  const bool ok = feedDialogs().addChannel(parts_.window.get(), parts_.store, feedFile, url);
  addDialogRunning_ = false;
  if (ok && !feedFile.empty()) {
    // The browser gets the index even when it is negative; only a valid index adds a row.
    const int index = parts_.store.SubscribeChannel(feedFile, url);
    parts_.browser.SetCurrent(index);
    if (index >= 0) parts_.browser.ShowNewChannel(index);
  }
  // The temporary file goes whenever a name came back, whether or not the subscription succeeded.
  if (!feedFile.empty()) parts_.store.DeleteStoreTempFile(feedFile);
  parts_.view.Repaint();
}

bool ChannelSubscriptions::FindAddChannelDialog() {
  // By class: the caption is a translated text.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("CRSSAddChannelURLDlg") && widget->isVisible()) return true;
  return false;
}

void ChannelSubscriptions::OnDeleteChannel() {
  parts_.window.StopItemTimer();
  const int row = parts_.view.selectedChannelRow();
  ChannelPtr channel = row >= 0 ? parts_.store.GetChannel(row) : nullptr;
  // The timer is restarted by hand here because Finish is not yet built.
  if (!channel) {
    parts_.window.StartItemTimer();
    return;
  }
  // Finish repaints and restarts the timer on every return below.
  struct Finish {
    FeedPanelView& view;
    const FeedWindowRef& window;
    ~Finish() {
      view.Repaint();
      window.StartItemTimer();
    }
  } finish{parts_.view, parts_.window};
  FeedModalState modal;
  std::string name;
  std::vector<std::string> downloads;
  {
    auto hold = parts_.store.channels().lock();
    // A busy episode refuses the delete without a message.
    if (HasBusyEpisode(*channel)) return;
    // A single protected episode refuses the whole channel.
    if (std::any_of(channel->items.begin(), channel->items.end(), [](const ItemPtr& i) { return i->itemProtect == 1; })) {
      parts_.messages.Ask(kProtectedChannel, QString(), lp::MB_ICONEXCLAMATION);
      return;
    }
    name = channel->name;
    // Video paths are copied under the lock so they can be taken off the video list after the
    // channel is gone.
    for (const ItemPtr& item : channel->items) downloads.push_back(item->itemVideoPath);
  }
  const std::string folder = parts_.store.GetRssFolder();
  // A channel refused by the kStateTest check is quietly kept.
  if (!parts_.store.SetChannelUpdatingState(folder, channel->userDefXmlName, feeds::kStateTest, false)) return;
  if (parts_.messages.Ask(kUnsubscribeQuestion, QString::fromStdString(name), lp::MB_YESNO | lp::MB_ICONEXCLAMATION) ==
      lp::IDYES) {
    // Yes deletes the files too, No unsubscribes and keeps them, Cancel stops with nothing
    // changed.
    const int answer = parts_.messages.Ask(kDeleteFilesQuestion, QString(), lp::MB_YESNOCANCEL | lp::MB_ICONEXCLAMATION);
    if (answer == lp::IDCANCEL) return;
    // The view row goes before the store entry, both at the same index.
    parts_.view.DeleteChannelRow(row);
    parts_.store.DeleteChannel(row, answer == lp::IDYES);
    if (answer == lp::IDYES) PanelWorkers::TakeDeletedOffVideoList(downloads);
    parts_.store.SaveChannelInfo(folder);
    // The previous channel is shown: current 2 becomes 1, current 0 stays 0.
    parts_.browser.SetCurrent(std::max(parts_.browser.current() - 1, 0));
    parts_.browser.SelectChannel(parts_.browser.current());
  }
  parts_.view.RepaintDescription();
  // Saved on every path that reaches here, including No to the first question.
  parts_.store.SaveChannelInfo(folder);
}

void ChannelSubscriptions::ImportOpmlFile(const std::string& path) {
  // The workers return the channel count from before the import, negative when stopped.
  const int oldCount = parts_.workers.ImportOpmlFile(path);
  // Stopped: the panel may be going.
  if (oldCount < 0) return;
  parts_.browser.AddChannelRowsFrom(oldCount);
}

int ChannelSubscriptions::OnChannelListDrop(const QMimeData* data) {
  CPnItemRSSViewerPanel::CListView* list = parts_.view.channelList();
  // Refused when there is no list or data, or a drop is already being handled.
  if (!list || !data || !list->BeginDrop()) return 0;
  struct EndDrop {
    CPnItemRSSViewerPanel::CListView* list;
    ~EndDrop() { list->EndDrop(); }
  } endDrop{list};
  FeedModalState modal;
  // Local files count only as a file list; a file drag's text is the same files.
  QStringList files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << lp::localpath::fromFileUrl(url);
  if (!files.isEmpty()) {
    list->SetSelectAll(false);
    for (const QString& file : files) {
      const std::string path = lp::localpath::toBytes(file);
      // The type comes from sniffing the file, not from its name.
      if (QString::fromStdString(feeds::CRSSMamager::SniffFeedFileType(path)).compare(QLatin1String(".opml"), Qt::CaseInsensitive) == 0)
        ImportOpmlFile(path);
      else
        parts_.messages.Ask(kNotOpml, lp::localpath::shown(file), lp::MB_ICONEXCLAMATION);
    }
    // A file drop is taken even when none of the files was OPML.
    return 1;
  }
  // A drop with neither local files nor text is still taken.
  if (!data->hasText()) return 1;
  QString text = data->text();
  text = text.left(text.indexOf(QLatin1Char('\r')));
  text = text.left(text.indexOf(QLatin1Char('\n')));
  const std::string address = text.toStdString();
  if (parts_.store.IsSubscribed(address)) {
    parts_.messages.Ask(kSubscribed, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    return 0;
  }
  return subscribeDroppedAddress(address);
}

int ChannelSubscriptions::subscribeDroppedAddress(const std::string& address) {
  // The feed goes to a temporary file of the store, never to a name made from the address.
  int download = feeds::kHttpFailed;
  const std::string file = parts_.store.DownloadFeedFile(address, feeds::kTypedFeedLimit, &download);
  if (file.empty()) {
    // A file too large is reported as no RSS with the full address; other failures show a
    // shortened address, told whether the failure was kHttpFailed.
    if (download == feeds::kHttpTooLarge)
      parts_.messages.Ask(kNotRss, QString::fromStdString(address), lp::MB_ICONEXCLAMATION);
    else
      parts_.messages.Ask(kUnusableUrl, QString::fromStdString(ShortUrl(address, download == feeds::kHttpFailed)),
                    lp::MB_ICONEXCLAMATION);
    return 0;
  }
  const std::string kind = feeds::CRSSMamager::SniffFeedFileType(file);
  // An RSS root of another version is no feed of ours, as for an address typed.
  if (kind == ".xml" && feeds::IsRssVersion(file, "2.0")) {
    const int index = parts_.store.SubscribeChannel(file, address);
    // The temporary file is deleted whether or not the subscription succeeded.
    parts_.store.DeleteStoreTempFile(file);
    if (index < 0) return 0;
    parts_.browser.ShowNewChannel(index);
    return 1;
  }
  if (kind == ".opml") {
    ImportOpmlFile(file);
    parts_.store.DeleteStoreTempFile(file);
    return 1;
  }
  parts_.store.DeleteStoreTempFile(file);
  parts_.messages.Ask(kNotRss, QString::fromStdString(ShortUrl(address)), lp::MB_ICONEXCLAMATION);
  return 0;
}

}  // namespace lp::feed_ui
