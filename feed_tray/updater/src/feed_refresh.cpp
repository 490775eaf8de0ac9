/*
 * Refreshes every stored channel on the update thread in three passes, each channel touched only
 * while claimed. First each feed is fetched and, for an RSS 2.0 file, its chosen episodes join the
 * run's downloads together with any carried-over ones. Then channel pictures are fetched, and
 * finally anything still changed is written. The fetch in flight sits in activeFeedGet_ under the
 * run's mutex so that cancel() from another thread can reach it, and an idle run ends the first
 * two passes early.
 */
#include "feed_tray/feed_refresh.h"

#include "feed_tray/select_episodes.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
#include "feeds/rss_parse.h"

#include <algorithm>
#include <filesystem>

namespace lp::feedtray {

using feeds::ChannelPtr;
using feeds::CheckChannelState;
using feeds::CRSSMamager;
using feeds::FeedRole;

bool FeedRefresh::refresh() {
  std::string folder = settings_.rssFolder();
  // Returns false, with no entries added, when the feed folder is unset or cannot be created, or
  // when the manager has none.
  if (folder.empty() || !CRSSMamager::CreateRssFolder(folder)) return false;
  CRSSMamager manager(FeedRole::FeedTray, settings_);
  if (manager.GetRssFolder().empty()) return false;
  SelectionSettings selection = SelectionSettings::read();
  // Collected once, so that all three passes walk the same channels.
  std::vector<ChannelPtr> channels;
  for (int index = 0; index < manager.GetChannelCount(); ++index)
    if (auto channel = manager.GetChannel(index)) channels.push_back(channel);

  // Feeds: each channel refreshed and written while it is claimed.
  for (const auto& channel : channels) {
    if (run_.idle()) break;
    CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
    if (!claim.Claim()) continue;
    feeds::CRSSHttpGet get(settings_);
    {
      std::lock_guard lock(run_.mutex);
      activeFeedGet_ = &get;
    }
    // Catches a stop that came before the fetch was published, so the download returns at once.
    if (run_.idle()) get.Cancel();
    int result = get.Download(channel->url, channel->rssFileName);
    {
      std::lock_guard lock(run_.mutex);
      activeFeedGet_ = nullptr;
    }
    // Episodes are selected only after a completed fetch of a version 2.0 file, and the fetched
    // file is deleted afterwards.
    if (result == feeds::kHttpDone && feeds::IsRssVersion(channel->rssFileName, "2.0")) {
      std::vector<feeds::ItemPtr> chosen;
      SelectEpisodes(*channel, channel->rssFileName, chosen, selection);
      feeds::DeleteChannelFile(*channel, channel->rssFileName);
      std::lock_guard lock(run_.mutex);
      for (auto& item : chosen) run_.downloads.push_back(std::make_shared<DownloadEntry>(item));
    }
    // Carried episodes are taken whether or not the feed fetch succeeded.
    takeCarried(*channel);
    if (channel->IsChangedSinceStored()) channel->WriteChannelXml(channel->userDefXmlName);
  }
  // Pictures.
  for (const auto& channel : channels) {
    if (run_.idle()) break;
    if (channel->image.imageUrl.empty()) continue;
    CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
    if (!claim.Claim()) continue;
    feeds::DownloadChannelImage(*channel, settings_);
    if (channel->IsChangedSinceStored()) channel->WriteChannelXml(channel->userDefXmlName);
  }
  // Whatever is still unwritten is written only under a claim.
  for (const auto& channel : channels) {
    if (!channel->IsChangedSinceStored()) continue;
    CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
    if (claim.Claim()) channel->WriteChannelXml(channel->userDefXmlName);
  }
  // The manager's close must not write a channel unclaimed: the run keeps its episodes.
  manager.ClearChannels();
  return true;
}

// Adds each item the carried list names by both URL and file, provided it is still kItemDownloaded
// and its file is still a regular file. Items already in the run, compared by pointer, are not
// added twice.
void FeedRefresh::takeCarried(const feeds::CRSSChannelInfo& channel) {
  std::lock_guard lock(run_.mutex);
  for (const auto& item : channel.items) {
    bool carried = std::any_of(carried_.begin(), carried_.end(), [&](const RunJournal::Downloaded& download) {
      return download.url == item->itemUrl && download.file == item->itemVideoPath;
    });
    std::error_code error;
    if (!carried || item->itemStatus != feeds::kItemDownloaded ||
        !std::filesystem::is_regular_file(item->itemVideoPath, error))
      continue;
    if (std::none_of(run_.downloads.begin(), run_.downloads.end(),
                     [&](const auto& entry) { return entry->item == item; }))
      run_.downloads.push_back(std::make_shared<DownloadEntry>(item));
  }
}

void FeedRefresh::cancel() {
  std::lock_guard lock(run_.mutex);
  if (activeFeedGet_) activeFeedGet_->Cancel();
}

}  // namespace lp::feedtray
