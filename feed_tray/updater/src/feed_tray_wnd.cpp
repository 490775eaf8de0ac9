#include "feed_tray/feed_tray_wnd.h"

#include "feed_tray/select_episodes.h"
#include "feeds/enclosure_fetch.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
#include "feeds/rss_parse.h"
#include "handover/handover.h"
#include "platform/named_object.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"
#include "video/model/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lp::feedtray {

using feeds::ChannelPtr;
using feeds::CheckChannelState;
using feeds::CRSSMamager;
using feeds::FeedRole;

namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

void removeStatusFiles() {
  for (const char* name : {kAutoUpdateFile, kVideoNameFile, kDownloadingFile, kVideoUrlFile})
    ::unlink(StatusFilePath(name).c_str());
}

bool addToVideoList() {
  uint32_t value = 0;
  GetRssAddToLList(&value);
  return value != 0;
}

std::string trimmedRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The stored state of an episode after this run, and what the run's own entry becomes.
struct StateChange {
  int stored;
  int entry;  // -1: unchanged
};
StateChange writeBackState(int state) {
  switch (state) {
    case feeds::kItemDownloading: return {feeds::kItemNew, -1};
    case feeds::kItemDownloaded: return {feeds::kItemDownloaded, -1};
    case feeds::kItemConvertingOld: return {feeds::kItemDownloaded, -1};
    case feeds::kItemNotVideo: return {feeds::kItemNotVideo, -1};
    case feeds::kItemFailed: return {feeds::kItemFailed, -1};
    case feeds::kItemTrayDownloading: return {feeds::kItemTrayDownloading, feeds::kItemNew};
    case feeds::kItemTrayConverting: return {feeds::kItemTrayConverting, feeds::kItemDownloaded};
    default: return {feeds::kItemTrayDownloading, -1};
  }
}

// Checks an enclosure answer and keeps the episode's size and percentage current.
class EnclosureObserver : public feeds::DownloadObserver {
 public:
  EnclosureObserver(DownloadEntry& entry, std::mutex& runMutex) : entry_(entry), mutex_(runMutex) {}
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
    float percent = static_cast<float>(static_cast<double>(received) * 100.0 /
                                       static_cast<double>(length_));
    entry_.item->itemDownloadedPercent = std::min(percent, 100.0f);
    return true;
  }
  bool refused() const { return refused_; }

 private:
  DownloadEntry& entry_;
  std::mutex& mutex_;
  int64_t length_ = 1;
  bool refused_ = false;
};

}  // namespace

FeedTrayWnd::FeedTrayWnd(feeds::FeedSettings& settings, TrayIcon& tray, FeedTrayHooks hooks,
                         const Clock& clock, FeedTrayTimings timings, std::string journalPath)
    : settings_(settings),
      tray_(tray),
      hooks_(std::move(hooks)),
      clock_(clock),
      timings_(timings),
      journalPath_(std::move(journalPath)),
      journal_(journalPath_) {
  animationTimer_.setInterval(timings_.animationMs);
  scheduleTimer_.setInterval(timings_.scheduleMs);
  downloadsTimer_.setInterval(timings_.downloadsDoneMs);
  progressTimer_.setInterval(timings_.convertProgressMs);
  connect(&animationTimer_, &QTimer::timeout, this, [this] { AnimateTrayIcon(); });
  connect(&scheduleTimer_, &QTimer::timeout, this, [this] { CheckSchedule(); });
  connect(&downloadsTimer_, &QTimer::timeout, this, [this] { OnDownloadsFinishedTimer(); });
  connect(&progressTimer_, &QTimer::timeout, this, [this] { WriteConvertProgress(false); });
  tray_.onCommand = [this](int id) { OnCommand(id); };
  tray_.onActivated = [this] { OnCommand(kCommandStartMainProgram); };
  tray_.onTrayBack = [this] { AddTrayIcon(); };
  if (!hooks_.outputTools) hooks_.outputTools = [] { return OutputTools::real(); };
}

FeedTrayWnd::~FeedTrayWnd() {
  updateState_ = kIdle;
  converter_.reset();
  {
    std::lock_guard lock(runMutex_);
    for (const auto& entry : downloads_) entry->cancel = true;
    if (activeFetch_) activeFetch_->Cancel();
    if (activeFeedGet_) activeFeedGet_->Cancel();
  }
  Wake();
  if (updateThread_.joinable()) updateThread_.join();
  if (storeThread_.joinable()) storeThread_.join();
  tray_.onCommand = nullptr;
  tray_.onActivated = nullptr;
  tray_.onTrayBack = nullptr;
}

void FeedTrayWnd::Start(bool install) {
  // A run a crash left open is finished as a stop; then this program's old claims go.
  FinishInterruptedRun(journalPath_, settings_);
  { CRSSMamager reset(FeedRole::FeedTray, settings_); reset.ClearChannels(); }
  AddTrayIcon();
  tray_.setCommandEnabled(kCommandStopUpdate, false);
  if (install) ToggleStartupShortcut();
  scheduleTimer_.start();
}

// --- Tray ---------------------------------------------------------------------------------

void FeedTrayWnd::AddTrayIcon() { tray_.setIcon(kIconIdle, kTipIdle); }

void FeedTrayWnd::AnimateTrayIcon() {
  tray_.setIcon(kAnimationIcons[animationPosition_], kTipUpdating);
  animationPosition_ = (animationPosition_ + 1) % static_cast<int>(std::size(kAnimationIcons));
}

void FeedTrayWnd::ResetTrayIcon() {
  tray_.setIcon(kAnimationIcons[0], kTipUpdating);
  animationPosition_ = 0;
}

void FeedTrayWnd::SetUpdateState(int state) {
  updateState_ = state;
  tray_.setCommandEnabled(kCommandStopUpdate, state != kIdle);
}

void FeedTrayWnd::ToggleStartupShortcut() {
  if (hooks_.startupShortcut) hooks_.startupShortcut(!shortcutPresent_);
  shortcutPresent_ = !shortcutPresent_;
}

// --- Commands -----------------------------------------------------------------------------

void FeedTrayWnd::OnCommand(int commandId) {
  if (closing_) return;
  switch (commandId) {
    case kCommandStartMainProgram:
      if (hooks_.startMainProgram) hooks_.startMainProgram();
      break;
    case kCommandStopUpdate:
      StopFeedUpdate();
      break;
    case kCommandEndWatching:
      EndFeedWatching();
      break;
    default:
      break;
  }
}

void FeedTrayWnd::OnRemoteCommand(const std::string& line) {
  if (line == kCloseCommand)
    Close();
  else if (line == kUninstallCommand)
    OnUninstallMessage();
}

void FeedTrayWnd::EndFeedWatching() {
  if (closing_) return;
  SetRssAutoUpdate(0);
  if (animationTimer_.isActive()) {
    animationTimer_.stop();
    ResetTrayIcon();
  }
  scheduleTimer_.stop();
  closing_ = true;
  StopFeedUpdate([this] {
    shortcutPresent_ = true;
    ToggleStartupShortcut();
    tray_.remove();
    if (hooks_.quit) hooks_.quit();
  });
}

void FeedTrayWnd::OnUninstallMessage() {
  // Ending the watching removes the shortcut; the second removal attempt changes nothing.
  EndFeedWatching();
}

void FeedTrayWnd::Close() {
  if (closing_) return;
  closing_ = true;
  scheduleTimer_.stop();
  auto finish = [this] {
    tray_.remove();
    if (hooks_.quit) hooks_.quit();
  };
  if (updateState_ != kIdle || IsBusy())
    StopFeedUpdate(finish);
  else
    finish();
}

// --- Schedule and runs ---------------------------------------------------------------------

bool FeedTrayWnd::IsBusy() const { return updateThreadRunning_ || storeWorkRunning_ || stopping_; }

void FeedTrayWnd::CheckSchedule() {
  if (updateState_ != kIdle || IsBusy() || closing_) return;
  uint32_t autoUpdate = 0;
  GetRssAutoUpdate(&autoUpdate);
  uint32_t choice = 0;
  GetRssUpdateInterval(&choice);
  if (autoUpdate != 0 &&
      IsUpdateDue(ReadLastUpdateTime(), clock_.now(), UpdateIntervalSeconds(choice)))
    StartFeedUpdate();
}

void FeedTrayWnd::StartFeedUpdate() {
  if (updateState_ != kIdle || IsBusy()) return;
  scheduleTimer_.stop();
  updatingMutex_ = NamedMutex::create(kUpdatingMutexName, false);
  journal_.open();
  {
    // Lines a failed append left pending stay for this run's end.
    std::lock_guard lock(runMutex_);
    downloads_.clear();
    journal_.setPendingLines(pendingAddFiles_);
  }
  SetUpdateState(kUpdating);
  updateThreadRunning_ = true;
  updateThread_ = std::thread([this] {
    int exitCode = FeedUpdateThread();
    postCall(this, [this, exitCode] { OnUpdateThreadEnded(exitCode); });
  });
  animationPosition_ = 0;
  animationTimer_.start();
}

void FeedTrayWnd::OnUpdateThreadEnded(int exitCode) {
  if (updateThread_.joinable()) updateThread_.join();
  updateThreadRunning_ = false;
  if (stopping_) {
    AfterStoreWork();
    return;
  }
  // A run whose store could not be opened closes as a finished one, without result files.
  if (exitCode != 0 && updateState_ == kUpdating) {
    downloadsTimer_.stop();
    FinishFeedUpdate();
    journal_.close();
    std::lock_guard lock(runMutex_);
    downloads_.clear();
  }
}

void FeedTrayWnd::FinishFeedUpdate() {
  animationTimer_.stop();
  ResetTrayIcon();
  progressTimer_.stop();
  StoreLastUpdateTime(clock_.now());
  SetUpdateState(kIdle);
  updatingMutex_.reset();
  if (!closing_) scheduleTimer_.start();
}

void FeedTrayWnd::RunStoreWork(std::function<void()> work, std::function<void()> then) {
  storeWorkRunning_ = true;
  afterStoreWork_ = std::move(then);
  storeThread_ = std::thread([this, work = std::move(work)] {
    work();
    postCall(this, [this] {
      if (storeThread_.joinable()) storeThread_.join();
      storeWorkRunning_ = false;
      AfterStoreWork();
    });
  });
}

void FeedTrayWnd::AfterStoreWork() {
  if (storeWorkRunning_) return;
  auto then = std::move(afterStoreWork_);
  afterStoreWork_ = nullptr;
  if (then) then();
  if (stopping_ && !updateThreadRunning_ && !storeWorkRunning_) FinishStop();
}

// --- Stop ------------------------------------------------------------------------------------

void FeedTrayWnd::StopFeedUpdate(std::function<void()> then) {
  if (then) afterStop_.push_back(std::move(then));
  if (stopping_) return;  // a second stop adds nothing
  stopping_ = true;
  std::string partial;
  if (converter_) {
    // Deleting the converter drops the end notice its Stop queues.
    converter_->Stop();
    partial = converter_->GetMp4FilePath();
    converter_.reset();
  }
  progressTimer_.stop();
  downloadsTimer_.stop();
  SetUpdateState(kIdle);
  if (animationTimer_.isActive()) {
    animationTimer_.stop();
    ResetTrayIcon();
  }
  StoreLastUpdateTime(clock_.now());
  {
    std::lock_guard lock(runMutex_);
    for (const auto& entry : downloads_) entry->cancel = true;
    if (activeFetch_) activeFetch_->Cancel();
    if (activeFeedGet_) activeFeedGet_->Cancel();
  }
  Wake();
  // Only the output the stop ended is deleted.
  if (!partial.empty() && partial == currentOutput_) {
    ::unlink(partial.c_str());
    journal_.remove(RunJournal::kOutput, partial);
  }
  currentOutput_.clear();
  afterStoreWork_ = nullptr;  // what a store step would have started next is not wanted now
  if (!updateThreadRunning_ && !storeWorkRunning_) FinishStop();
}

void FeedTrayWnd::FinishStop() {
  RunStoreWork(
      [this] {
        WriteBackEpisodeStates();
        removeStatusFiles();
      },
      [this] {
        WriteAddFileList();
        updatingMutex_.reset();
        handover::WriteStatusFile(StatusFilePath(kAutoStopFile), {});
        {
          std::lock_guard lock(runMutex_);
          downloads_.clear();
        }
        sources_.clear();
        nextSource_ = 0;
        currentSource_.reset();
        {
          std::lock_guard lock(runMutex_);
          if (pendingAddFiles_.empty()) journal_.close();
        }
        stopping_ = false;
        if (!closing_) scheduleTimer_.start();
        auto continuations = std::move(afterStop_);
        afterStop_.clear();
        for (auto& next : continuations) next();
      });
}

bool FeedTrayWnd::Pause(int milliseconds) {
  std::unique_lock lock(runMutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return updateState_ == kIdle; });
}

void FeedTrayWnd::Wake() {
  std::lock_guard lock(runMutex_);
  wake_.notify_all();
}

// --- The update thread ----------------------------------------------------------------------

int FeedTrayWnd::FeedUpdateThread() {
  try {
    std::string folder = settings_.rssFolder();
    if (folder.empty() || !CRSSMamager::CreateRssFolder(folder)) return -1;
    CRSSMamager manager(FeedRole::FeedTray, settings_);
    if (manager.GetRssFolder().empty()) return -1;
    SelectionSettings selection = SelectionSettings::read();
    std::vector<ChannelPtr> channels;
    for (int index = 0; index < manager.GetChannelCount(); ++index)
      if (auto channel = manager.GetChannel(index)) channels.push_back(channel);

    // Feeds: each channel refreshed and written while it is claimed.
    for (const auto& channel : channels) {
      if (updateState_ == kIdle) break;
      CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
      if (!claim.Claim()) continue;
      feeds::CRSSHttpGet get(settings_);
      {
        std::lock_guard lock(runMutex_);
        activeFeedGet_ = &get;
      }
      if (updateState_ == kIdle) get.Cancel();
      int result = get.Download(channel->url, channel->rssFileName);
      {
        std::lock_guard lock(runMutex_);
        activeFeedGet_ = nullptr;
      }
      if (result == feeds::kHttpDone && feeds::IsRssVersion(channel->rssFileName, "2.0")) {
        std::vector<feeds::ItemPtr> chosen;
        SelectEpisodes(*channel, channel->rssFileName, chosen, selection);
        feeds::DeleteChannelFile(*channel, channel->rssFileName);
        std::lock_guard lock(runMutex_);
        for (auto& item : chosen) downloads_.push_back(std::make_shared<DownloadEntry>(item));
      }
      if (channel->IsChangedSinceStored()) channel->WriteChannelXml(channel->userDefXmlName);
    }
    // Pictures.
    for (const auto& channel : channels) {
      if (updateState_ == kIdle) break;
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
    WriteBackEpisodeStates();
    if (updateState_ != kIdle) DownloadEpisodes();
    return 0;
  } catch (...) {
    return -1;
  }
}

void FeedTrayWnd::DownloadEpisodes() {
  handover::WriteStatusFile(StatusFilePath(kAutoUpdateFile), {});
  if (Pause(timings_.downloadPauseMs)) {
    DownloadEntries entries;
    {
      std::lock_guard lock(runMutex_);
      entries = downloads_;
    }
    for (const auto& entry : entries) {
      if (updateState_ == kIdle) break;
      auto& item = *entry->item;
      std::string folder;
      std::string base;
      std::string extension;
      {
        std::lock_guard lock(runMutex_);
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
      if (!feeds::IsVideoExtension(extension)) {
        item.itemStatus = feeds::kItemNotVideo;
        continue;
      }
      item.itemStatus = feeds::kItemTrayDownloading;
      entry->workerRunning = true;
      std::thread worker(&FeedTrayWnd::DownloadEpisodeThread, this, entry, folder, base, extension);
      while (true) {
        {
          std::unique_lock lock(runMutex_);
          wake_.wait_for(lock, std::chrono::milliseconds(timings_.reportMs), [&] {
            return updateState_ == kIdle || !entry->workerRunning;
          });
        }
        if (updateState_ == kIdle) break;
        {
          std::lock_guard lock(runMutex_);
          handover::WriteStatusFile(StatusFilePath(kDownloadingFile), DownloadingText(downloads_));
        }
        if (!entry->workerRunning) break;
      }
      worker.join();
    }
    Pause(timings_.downloadPauseMs);
  }
  if (updateState_ != kIdle)
    postCall(this, [this] {
      if (updateState_ == kUpdating && !stopping_) downloadsTimer_.start();
    });
}

void FeedTrayWnd::DownloadEpisodeThread(std::shared_ptr<DownloadEntry> entry, std::string folder,
                                        std::string base, std::string extension) {
  auto& item = *entry->item;
  EnclosureObserver observer(*entry, runMutex_);
  feeds::EnclosureFetch fetch(settings_, &observer);
  std::string url;
  {
    std::lock_guard lock(runMutex_);
    url = item.itemUrl;
    activeFetch_ = &fetch;
  }
  if (entry->cancel) fetch.Cancel();
  std::string temporary;
  std::string finalPath;
  int result = fetch.Fetch(
      url, folder, base, extension, finalPath,
      [&] { return !entry->cancel && updateState_ != kIdle; },
      [&](const std::string& path) {
        temporary = path;
        journal_.add(RunJournal::kTemporary, path);
      });
  if (result == feeds::kHttpDone) journal_.addDownloaded(url, finalPath);
  {
    std::lock_guard lock(runMutex_);
    activeFetch_ = nullptr;
    if (result == feeds::kHttpDone) {
      item.itemVideoPath = finalPath;
      item.itemDownloadDate = feeds::GetNowText();
      item.itemDownloadedPercent = 100;
      item.itemStatus = feeds::kItemDownloaded;
    } else {
      item.itemVideoPath.clear();
      item.itemDownloadedPercent = 0;
      bool cancelled = result == feeds::kHttpCancelled && !observer.refused();
      item.itemStatus = cancelled ? feeds::kItemNew : feeds::kItemFailed;
    }
  }
  if (!temporary.empty()) journal_.remove(RunJournal::kTemporary, temporary);
  entry->workerRunning = false;
  Wake();
}

void FeedTrayWnd::WriteBackEpisodeStates() {
  try {
    CRSSMamager manager(FeedRole::FeedTray, settings_);
    DownloadEntries entries;
    {
      std::lock_guard lock(runMutex_);
      entries = downloads_;
    }
    std::vector<std::pair<std::shared_ptr<DownloadEntry>, int>> entryChanges;
    for (int index = 0; index < manager.GetChannelCount(); ++index) {
      ChannelPtr channel = manager.GetChannel(index);
      if (!channel) continue;
      auto matches = [&](const feeds::ItemPtr& stored) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
          return entry->item->itemUrl == stored->itemUrl;
        });
      };
      if (std::none_of(channel->items.begin(), channel->items.end(), matches)) continue;
      CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
      if (!claim.Claim()) continue;
      {
        std::lock_guard lock(runMutex_);
        for (const auto& stored : channel->items) {
          for (const auto& entry : entries) {
            const auto& own = *entry->item;
            if (own.itemUrl != stored->itemUrl) continue;
            StateChange change = writeBackState(own.itemStatus);
            stored->itemStatus = change.stored;
            stored->itemVideoPath = own.itemVideoPath;
            if (entry->converted) stored->itemConvertPath = entry->output;
            stored->itemDownloadedPercent =
                change.stored == feeds::kItemTrayDownloading || change.stored == feeds::kItemTrayConverting
                    ? 0.0f
                    : own.itemDownloadedPercent.load();
            if (change.entry >= 0) entryChanges.emplace_back(entry, change.entry);
          }
        }
      }
      if (channel->IsChangedSinceStored()) channel->WriteChannelXml(channel->userDefXmlName);
    }
    manager.ClearChannels();  // nothing unclaimed is written by the manager's close
    for (auto& [entry, state] : entryChanges) {
      entry->item->itemStatus = state;
      entry->item->itemDownloadedPercent = 0;
    }
  } catch (...) {
  }
}

// --- Conversion (UI thread) -------------------------------------------------------------------

void FeedTrayWnd::OnDownloadsFinishedTimer() {
  {
    std::lock_guard lock(runMutex_);
    for (const auto& entry : downloads_)
      if (entry->workerRunning) return;
  }
  if (updateThreadRunning_ || storeWorkRunning_) return;
  downloadsTimer_.stop();
  if (updateState_ == kIdle || stopping_) return;
  RunStoreWork([this] { WriteBackEpisodeStates(); },
               [this] {
                 if (updateState_ != kUpdating || stopping_) return;
                 sources_.clear();
                 nextSource_ = 0;
                 if (addToVideoList()) {
                   std::lock_guard lock(runMutex_);
                   for (const auto& entry : downloads_) {
                     int state = entry->item->itemStatus;
                     if (state == feeds::kItemDownloaded || state == feeds::kItemConvertingOld) {
                       entry->isSource = true;
                       sources_.push_back(entry);
                     }
                   }
                 }
                 if (!sources_.empty()) {
                   SetUpdateState(kConverting);
                   progressTimer_.start();
                   ConvertNextDownload();
                   return;
                 }
                 FinishFeedUpdate();
                 PublishUpdateResults();
               });
}

void FeedTrayWnd::ConvertNextDownload() {
  largestPercent_ = 0;
  converter_ = std::make_unique<Movie>();
  conversionMode_ = Movie::GetCurrentMode();
  currentSource_ = sources_[nextSource_++];
  std::string source;
  {
    std::lock_guard lock(runMutex_);
    lp::video::ShortenLongFileName(currentSource_->item->itemVideoPath);
    source = currentSource_->item->itemVideoPath;
  }
  // The source's length, read once: the progress is written every few seconds.
  MovieMetaData meta;
  sourceDurationMs_ = Movie::GetMovieMetaData(source.c_str(), &meta) == 0 ? meta.duration : 0;
  if (!progressTimer_.isActive()) progressTimer_.start();
  std::string output;
  Err_Movie started = fileExists(source)
                          ? converter_->ConverterRSSVideo(source.c_str(), output, this)
                          : ERR_MOVIE_NO_SOURCE;
  if (started == ERR_MOVIE_NONE) {
    currentOutput_ = converter_->GetMp4FilePath();
    journal_.add(RunJournal::kOutput, currentOutput_);
    return;
  }
  // A start that failed made nothing of ours; its end is handled once, after this call.
  QTimer::singleShot(0, this, [this] {
    if (updateState_ == kConverting && !stopping_) OnEndOfTranscode(kStartFailed);
  });
}

void FeedTrayWnd::onMovieNotice(unsigned msg, int code) {
  if (updateState_ != kConverting || stopping_) return;
  // The error codes of 0x1401 (8, 13) are none of the end codes that keep the output.
  OnEndOfTranscode(msg == WM_END_OF_TRANSCODE || msg == WM_DRP_ERROR ? code : MOVIE_DRP_FAILED);
}

void FeedTrayWnd::OnEndOfTranscode(int code) {
  progressTimer_.stop();
  converter_.reset();
  // From here on the output is no longer the conversion's: a stop must not delete it.
  std::string output = std::move(currentOutput_);
  currentOutput_.clear();
  std::vector<std::string> files;
  if (code == MOVIE_END_DONE || code == MOVIE_END_STOPPED || code == MOVIE_END_SIZE_LIMIT) {
    OutputTools tools = hooks_.outputTools();
    auto divide = tools.divide;
    std::vector<std::string> placeholders;
    tools.divide = [&](const std::string& source, const std::string& target, int64_t& position,
                       int64_t partMs, bool lastPart, const std::string& title) {
      journal_.add(RunJournal::kPlaceholder, target);
      placeholders.push_back(target);
      return divide(source, target, position, partMs, lastPart, title);
    };
    files = FinishConvertedOutput(output, conversionMode_, ReadDivideSettings(), tools);
    for (const auto& placeholder : placeholders)
      journal_.remove(RunJournal::kPlaceholder, placeholder);
  } else if (code != kStartFailed && !output.empty()) {
    ::unlink(output.c_str());
  }
  {
    std::lock_guard lock(runMutex_);
    currentSource_->converted = true;
    currentSource_->output = files.empty() ? std::string() : files.front();
    pendingAddFiles_.insert(pendingAddFiles_.end(), files.begin(), files.end());
    journal_.setPendingLines(pendingAddFiles_);
  }
  journal_.remove(RunJournal::kOutput, output);
  if (nextSource_ < sources_.size()) {
    ConvertNextDownload();
    return;
  }
  WriteConvertProgress(true);
  WriteAddFileList();
  FinishFeedUpdate();
  PublishUpdateResults();
}

void FeedTrayWnd::WriteConvertProgress(bool final) {
  if (updateState_ != kConverting || !currentSource_) return;
  int percent = largestPercent_;
  if (!final) {
    if (sourceDurationMs_ <= 0) return;
    int64_t position = converter_ ? converter_->GetPos() : 0;
    percent = std::max<int>(largestPercent_, static_cast<int>(position * 100 / sourceDurationMs_));
    largestPercent_ = percent;
  }
  std::lock_guard lock(runMutex_);
  for (const auto& entry : downloads_) {
    int state = entry->item->itemStatus;
    if (state != feeds::kItemDownloaded && state != feeds::kItemTrayConverting) continue;
    entry->item->itemStatus =
        !final && entry == currentSource_ ? feeds::kItemTrayConverting : feeds::kItemDownloaded;
  }
  handover::WriteStatusFile(StatusFilePath(kVideoUrlFile),
                            ConvertProgressText(downloads_, currentSource_.get(), percent, final));
}

void FeedTrayWnd::WriteAddFileList() {
  std::string folder = settings_.rssFolder();
  std::lock_guard lock(runMutex_);
  if (folder.empty() || pendingAddFiles_.empty()) return;
  std::string list = folder + "/" + kAddFileListFile;
  auto unsent = pendingAddFiles_.begin();
  while (unsent != pendingAddFiles_.end() && handover::AppendHandoverLine(list, *unsent)) ++unsent;
  pendingAddFiles_.erase(pendingAddFiles_.begin(), unsent);
  journal_.setPendingLines(pendingAddFiles_);
}

void FeedTrayWnd::PublishUpdateResults() {
  bool converted = addToVideoList();
  if (!converted) {
    std::lock_guard lock(runMutex_);
    for (const auto& entry : downloads_)
      if (entry->item->itemStatus == feeds::kItemDownloaded && !entry->refused &&
          !HasControlCharacter(entry->item->itemVideoPath))
        pendingAddFiles_.push_back(entry->item->itemVideoPath);
    journal_.setPendingLines(pendingAddFiles_);
  }
  RunStoreWork(
      [this, converted] {
        WriteBackEpisodeStates();
        ::unlink(StatusFilePath(kVideoUrlFile).c_str());
        ::unlink(StatusFilePath(kDownloadingFile).c_str());
        {
          // The results first: a reader that sees the section finds them whole.
          std::lock_guard lock(runMutex_);
          handover::WriteStatusFile(StatusFilePath(kVideoNameFile),
                                    VideoNameText(downloads_, converted));
        }
        handover::WriteStatusFile(StatusFilePath(kAutoUpdateFile), kAutoUpdateSection);
        WriteBackEpisodeStates();
      },
      [this] {
        WriteAddFileList();
        std::lock_guard lock(runMutex_);
        downloads_.clear();
        sources_.clear();
        nextSource_ = 0;
        currentSource_.reset();
        if (pendingAddFiles_.empty()) journal_.close();
      });
}

}  // namespace lp::feedtray
