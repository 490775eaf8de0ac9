#include "feeds/channel_updates.h"

#include "feeds/rss_parse.h"

#include <algorithm>
#include <vector>

namespace lp::feeds {

ChannelUpdates::ChannelUpdates(CRSSMamager& store, std::function<void(int)> updated,
                               std::string failureText)
    : store_(store), updated_(std::move(updated)), failureText_(std::move(failureText)) {}

ChannelUpdates::~ChannelUpdates() { Stop(); }

void ChannelUpdates::UpdateOne(int index) {
  if (stopping_) return;
  ChannelPtr channel = store_.GetChannel(index);
  unsigned long turn;
  {
    std::lock_guard gate(gateMutex_);
    turn = nextTurn_++;
  }
  Start([this, channel, index, turn] { UpdateOneThread(channel, index, turn); });
}

void ChannelUpdates::UpdateAll() {
  if (stopping_) return;
  Start([this] { UpdateAllThread(); });
}

void ChannelUpdates::Start(std::function<void()> work) {
  std::lock_guard threads(threadsMutex_);
  // Threads that ended are joined here, so the list stays short.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (*it->second) {
      it->first.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  ++running_;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, ended, work = std::move(work)] {
    work();
    --running_;
    *ended = true;
  });
  threads_.emplace_back(std::move(thread), ended);
}

void ChannelUpdates::Stop() {
  stopping_ = true;
  {
    std::lock_guard downloads(downloadsMutex_);
    for (CRSSHttpGet* get : downloads_) get->Cancel();
  }
  {
    std::lock_guard gate(gateMutex_);
    gateChanged_.notify_all();
  }
  std::lock_guard threads(threadsMutex_);
  for (auto& [thread, ended] : threads_) thread.join();
  threads_.clear();
}

int ChannelUpdates::Download(const std::string& url, const std::string& target, int64_t limit) {
  CRSSHttpGet get(store_.settings());
  {
    std::lock_guard downloads(downloadsMutex_);
    if (stopping_) return kHttpCancelled;
    downloads_.insert(&get);
  }
  int result = get.Download(url, target, limit);
  std::lock_guard downloads(downloadsMutex_);
  downloads_.erase(&get);
  return result;
}

bool ChannelUpdates::IsListed(const ChannelPtr& channel) {
  const auto& listed = store_.channels().entries();
  return std::find(listed.begin(), listed.end(), channel) != listed.end();
}

ChannelUpdates::Outcome ChannelUpdates::Refresh(const ChannelPtr& channel, bool single) {
  std::string url;
  std::string feedFile;
  std::string channelXml;
  {
    auto hold = store_.channels().lock();
    if (!IsListed(channel)) return Outcome::Skipped;
    url = channel->url;
    feedFile = channel->rssFileName;
    channelXml = channel->userDefXmlName;
  }
  CheckChannelState claim(store_.GetRssFolder(), channelXml, &store_);
  if (!claim.Claim()) return Outcome::Skipped;
  int result = Download(url, feedFile, -1);
  if (result == kHttpCancelled && stopping_) return Outcome::Cancelled;
  bool isRss = result == kHttpDone && IsRssVersion(feedFile, "2.0");

  // Under the list lock only the merge and the making of the text: the disk work (write,
  // sync, rename, the feed file's unlink) comes after its release, the write under the
  // channel's own write order, so the window never waits on the disk either.
  Outcome outcome;
  ChannelXmlText text;
  CRSSChannelInfo leftover;  // holds the folder of the feed file deleted after the lock
  {
    auto hold = store_.channels().lock();
    // Deleted or re-read meanwhile: this record is no longer the store's.
    if (!IsListed(channel)) return Outcome::Skipped;
    if (result != kHttpDone || !isRss) {
      channel->updateTime = failureText_;
      if (result == kHttpDone) return Outcome::Failed;
      outcome = Outcome::Failed;
      text = channel->PrepareChannelXml(channelXml);
    } else if (channel->RefreshChannel(feedFile) == -1) {
      if (single) channel->updateTime = failureText_;
      outcome = Outcome::Refused;
      text = channel->PrepareChannelXml(channelXml);
    } else {
      // channel.xml is replaced by the atomic write, never deleted first; the record is read
      // back from the text that file gets.
      outcome = Outcome::Refreshed;
      text = channel->PrepareChannelXml(channelXml);
      channel->DeleteAllItems();
      if (text.path.empty())  // a record that may not replace its file: read as it stands
        channel->ReadChannelXml(channelXml, store_.GetRssFolder());
      else
        channel->ReadChannelXmlText(text, store_.GetRssFolder());
      if (!single) leftover.savedFolder = channel->savedFolder;
    }
  }
  int stored = channel->StoreChannelXml(text);
  bool refreshed = outcome == Outcome::Refreshed;
  // A refreshed record already counts as stored; one that was not written goes back to what
  // its file holds.
  if ((stored == 0 && !refreshed) || (stored < 0 && refreshed && !text.path.empty())) {
    auto hold = store_.channels().lock();
    if (IsListed(channel)) {
      if (refreshed) {
        channel->DeleteAllItems();
        channel->ReadChannelXml(channelXml, store_.GetRssFolder());
      } else {
        channel->MarkWritten(text);
      }
    }
  }
  if (!leftover.savedFolder.empty()) DeleteChannelFile(leftover, feedFile);
  if (refreshed && single) FetchPicture(channel);
  return outcome;
}

void ChannelUpdates::FetchPicture(const ChannelPtr& channel) {
  // Downloaded into a scratch record without the list lock; the old picture stays until the
  // new one replaces it.
  CRSSChannelInfo scratch;
  {
    auto hold = store_.channels().lock();
    scratch.image = channel->image;
    scratch.savedFolder = channel->savedFolder;
  }
  if (stopping_) return;
  if (DownloadChannelImage(scratch, store_.settings()) != kHttpDone) return;
  auto hold = store_.channels().lock();
  if (IsListed(channel)) channel->image.imageName = scratch.image.imageName;
}

void ChannelUpdates::UpdateOneThread(ChannelPtr channel, int index, unsigned long turn) {
  {
    std::unique_lock gate(gateMutex_);
    gateChanged_.wait(gate, [&] { return stopping_ || servingTurn_ == turn; });
  }
  bool post = false;
  if (channel && !stopping_) {
    try {
      Outcome outcome = Refresh(channel, true);
      post = outcome != Outcome::Skipped && outcome != Outcome::Cancelled;
      if (outcome != Outcome::Cancelled) {
        auto hold = store_.channels().lock();
        if (IsListed(channel)) DeleteChannelFile(*channel, channel->rssFileName);
      }
    } catch (...) {
      post = true;
    }
  }
  if (post && updated_ && !stopping_) updated_(index);
  std::lock_guard gate(gateMutex_);
  ++servingTurn_;
  gateChanged_.notify_all();
}

void ChannelUpdates::UpdateAllThread() {
  std::vector<ChannelPtr> channels;
  {
    auto hold = store_.channels().lock();
    channels.assign(store_.channels().entries().begin(), store_.channels().entries().end());
  }
  try {
    for (const ChannelPtr& channel : channels) {
      if (stopping_) break;
      Refresh(channel, false);
    }
    for (const ChannelPtr& channel : channels) {
      if (stopping_) break;
      std::string channelXml;
      {
        auto hold = store_.channels().lock();
        if (!IsListed(channel) || channel->updateTime == failureText_) continue;
        channelXml = channel->userDefXmlName;
      }
      CheckChannelState claim(store_.GetRssFolder(), channelXml, &store_);
      if (claim.Claim()) FetchPicture(channel);
    }
  } catch (...) {
  }
  if (updated_ && !stopping_) updated_(-1);
}

}  // namespace lp::feeds
