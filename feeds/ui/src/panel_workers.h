// The feed panel's workers and their wiring: channel updates (each end posted to the feed
// window), the download queue (its files handed to the video list, its messages to the panel's
// boxes) and the OPML import. Made at construction; Stop cancels and joins them, Restart makes
// fresh ones. No widgets: the commands that mark the lists first call these.
#pragma once

#include "feed_dialogs/opml_import_run.h"
#include "feed_window_ref.h"
#include "feeds/channel_updates.h"
#include "feeds/enclosure_downloads.h"
#include "panel_messages.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace lp::feed_ui {

class PanelWorkers {
 public:
  // receiver: the panel, to which updates post their end.
  PanelWorkers(feeds::CRSSMamager& store, QObject& receiver, const FeedWindowRef& window,
               PanelMessages& messages);
  // Each worker cancels and joins itself as it goes.
  ~PanelWorkers() = default;
  PanelWorkers(const PanelWorkers&) = delete;
  PanelWorkers& operator=(const PanelWorkers&) = delete;

  // Cancels and joins the update and download workers (queued episodes go back to state 0,
  // claims are given back); a running import is stopped and refuses later ones.
  void Stop();
  // Stop, then fresh workers for the next showing.
  void Restart();

  void UpdateAll() { updates_->UpdateAll(); }
  void UpdateOne(int channel) { updates_->UpdateOne(channel); }
  void Append(const feeds::ChannelPtr& channel, const std::vector<feeds::ItemPtr>& items) {
    downloads_->Append(channel, items);
  }
  void Cancel(const feeds::ChannelPtr& channel, const std::vector<feeds::ItemPtr>& items) {
    downloads_->Cancel(channel, items);
  }
  // OpmlImportRun::ImportOpmlFile with the feed window disabled: the channel count before the
  // import, or -1 (refused or stopped: the caller then touches nothing of its own).
  int ImportOpmlFile(const std::string& path);

  // An update, a download or an import runs.
  bool IsWorking() const;
  // No worker runs and no episode is queued: the store may be read again.
  bool IsIdle() const;
  // For the settings page: working, FeedTray updating, or an episode in state 1.
  bool IsBusy() const;

  // The episodes in state 1 for the close question; true when there is one.
  bool CollectDownloadingItems();
  std::vector<feeds::ItemPtr>& workList() { return workList_; }

  // Takes each of these files that is gone off the main window's video list, so the list
  // never offers a download the feed window deleted.
  static void TakeDeletedOffVideoList(const std::vector<std::string>& files);

 private:
  void make();
  // Hands a downloaded file to the video list.
  void handOver(const std::string& path);

  feeds::CRSSMamager& store_;
  QObject& receiver_;
  const FeedWindowRef& window_;
  PanelMessages& messages_;
  std::unique_ptr<feeds::ChannelUpdates> updates_;
  std::unique_ptr<feeds::EnclosureDownloads> downloads_;
  std::unique_ptr<feeds::OpmlImportRun> import_;
  // A stopped import stays alive while its call may still be returning.
  std::vector<std::unique_ptr<feeds::OpmlImportRun>> retiredImports_;
  std::vector<feeds::ItemPtr> workList_;
};

}  // namespace lp::feed_ui
