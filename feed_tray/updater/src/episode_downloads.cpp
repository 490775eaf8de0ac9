/*
 * Downloads the run's chosen episodes one at a time on the update thread. Each video enclosure
 * gets a worker thread that fetches it, while the calling thread waits on the run's condition
 * variable and rewrites the downloading status file every report period until the worker ends or
 * the run goes idle. The observer refuses answers that announce too few bytes and keeps the item's
 * size and percentage current. The worker records the result in the item and the journal. cancel()
 * reaches both the entries and the fetch in flight through activeFetch_, which is set and cleared
 * only under the run's mutex.
 */
#include "feed_tray/episode_downloads.h"

#include "feeds/enclosure_fetch.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "handover/handover.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace lp::feedtray {

namespace {

// Strips trailing whitespace only: a URL ending in a carriage return and newline loses both, while
// leading blanks stay.
std::string trimmedRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Checks an enclosure answer and keeps the episode's size and percentage current.
class EnclosureObserver : public feeds::DownloadObserver {
 public:
  EnclosureObserver(DownloadEntry& entry, std::mutex& runMutex) : entry_(entry), mutex_(runMutex) {}
  // Runs once the headers give the announced length. Below kMinimumEnclosureBytes the fetch is
  // refused and refused_ is set, so the worker can tell a refusal from a cancel.
  bool onHeaders(int64_t announced) override {
    if (announced < kMinimumEnclosureBytes) {
      refused_ = true;
      return false;
    }
    length_ = announced;
    std::lock_guard lock(mutex_);
    entry_.item->itemSize = announced;
    return !entry_.cancel;
  }
  bool onBlock(int64_t received) override {
    if (entry_.cancel) return false;
    // Percentage of the announced length, capped at 100 for a body longer than announced: 30 MB
    // received of 120 MB announced gives 25.
    float percent = static_cast<float>(static_cast<double>(received) * 100.0 /
                                       static_cast<double>(length_));
    entry_.item->itemDownloadedPercent = std::min(percent, 100.0f);
    return true;
  }
  bool refused() const { return refused_; }

 private:
  DownloadEntry& entry_;
  std::mutex& mutex_;
  // Starts at 1, so a block that arrives before any headers divides by one, not by zero.
  int64_t length_ = 1;
  bool refused_ = false;
};

}  // namespace

void EpisodeDownloads::DownloadEpisodes() {
  // Nothing is downloaded unless this opening pause returns true; a second pause of the same
  // length follows the downloads.
  if (run_.pause(timings_.downloadPauseMs)) {
    DownloadEntries entries = run_.entries();
    for (const auto& entry : entries) {
      if (run_.idle()) break;
      auto& item = *entry->item;
      // An episode carried over from an interrupted run is downloaded already.
      if (item.itemStatus == feeds::kItemDownloaded) continue;
      std::string folder;
      std::string base;
      std::string extension;
      {
        std::lock_guard lock(run_.mutex);
        // The URL is trimmed under the lock before the extension, base name and first free target
        // path are derived from it. A control character in the URL or the target refuses the
        // episode, and it is marked failed below.
        item.itemUrl = trimmedRight(item.itemUrl);
        extension = feeds::GetUrlExtension(item.itemUrl);
        base = feeds::MakeItemFileBaseName(item.itemTitle);
        folder = item.channelFolder;
        std::string target = feeds::FirstFreeEnclosurePath(folder, base, extension);
        entry->refused = HasControlCharacter(item.itemUrl) || HasControlCharacter(target);
        if (!entry->refused && feeds::IsVideoExtension(extension)) item.itemVideoPath = target;
      }
      if (entry->refused) {
        item.itemStatus = feeds::kItemFailed;
        continue;
      }
      // A non-video enclosure is marked kItemNotVideo and is never fetched.
      if (!feeds::IsVideoExtension(extension)) {
        item.itemStatus = feeds::kItemNotVideo;
        continue;
      }
      item.itemStatus = feeds::kItemTrayDownloading;
      // Set before the thread starts, so the wait below cannot see false before the worker has
      // begun.
      entry->workerRunning = true;
      std::thread worker(&EpisodeDownloads::DownloadEpisodeThread, this, entry, folder, base,
                         extension);
      while (true) {
        {
          std::unique_lock lock(run_.mutex);
          // Wakes after reportMs, or sooner when the run goes idle or the worker ends and calls
          // wake(). The status file is written once more after the worker ends, so its last
          // percentage shows.
          run_.woken.wait_for(lock, std::chrono::milliseconds(timings_.reportMs), [&] {
            return run_.idle() || !entry->workerRunning;
          });
        }
        if (run_.idle()) break;
        {
          std::lock_guard lock(run_.mutex);
          handover::WriteStatusFile(StatusFilePath(kDownloadingFile), DownloadingText(run_.downloads));
        }
        if (!entry->workerRunning) break;
      }
      // Joined also when the run went idle: the fetch's continue callback then returns false.
      worker.join();
    }
    run_.pause(timings_.downloadPauseMs);
  }
}

void EpisodeDownloads::DownloadEpisodeThread(std::shared_ptr<DownloadEntry> entry,
                                             std::string folder, std::string base,
                                             std::string extension) {
  auto& item = *entry->item;
  EnclosureObserver observer(*entry, run_.mutex);
  feeds::EnclosureFetch fetch(settings_, &observer);
  std::string url;
  std::string feedUrl;
  {
    std::lock_guard lock(run_.mutex);
    url = item.itemUrl;
    if (auto channel = item.owner.lock()) feedUrl = channel->url;
    // Published under the run's mutex so that cancel() can reach the fetch. A cancel that set the
    // flag before this point is caught by the check just after.
    activeFetch_ = &fetch;
  }
  if (entry->cancel) fetch.Cancel();
  std::string temporary;
  std::string finalPath;
  int result = fetch.Fetch(
      url, feedUrl, folder, base, extension, finalPath, [&] { return !entry->cancel && !run_.idle(); },
      [&](const std::string& path) {
        temporary = path;
        // Each temporary file the fetch names is journaled at once, so that a crash leaves it
        // findable; it leaves the journal after the fetch.
        journal_.add(RunJournal::kTemporary, path);
      });
  if (result == feeds::kHttpDone) journal_.addDownloaded(url, finalPath);
  {
    std::lock_guard lock(run_.mutex);
    activeFetch_ = nullptr;
    if (result == feeds::kHttpDone) {
      item.itemVideoPath = finalPath;
      item.itemDownloadDate = feeds::GetNowText();
      item.itemDownloadedPercent = 100;
      item.itemStatus = feeds::kItemDownloaded;
    } else {
      item.itemVideoPath.clear();
      item.itemDownloadedPercent = 0;
      // A cancel caused by the observer refusing a short answer counts as failed; only a real
      // cancel returns the episode to kItemNew.
      bool cancelled = result == feeds::kHttpCancelled && !observer.refused();
      item.itemStatus = cancelled ? feeds::kItemNew : feeds::kItemFailed;
    }
  }
  if (!temporary.empty()) journal_.remove(RunJournal::kTemporary, temporary);
  // Cleared only after the item and journal are updated; wake() then ends the waiting loop at
  // once.
  entry->workerRunning = false;
  run_.wake();
}

// Every entry is flagged, so workers not yet started cancel their fetch at once, and the fetch in
// flight is cancelled directly.
void EpisodeDownloads::cancel() {
  std::lock_guard lock(run_.mutex);
  for (const auto& entry : run_.downloads) entry->cancel = true;
  if (activeFetch_) activeFetch_->Cancel();
}

}  // namespace lp::feedtray
