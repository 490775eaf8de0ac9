// CRSSMamager: the feed store in memory (the subscribed channels with their items, the
// feed folder, the download queue) and the operations on the store's files: the index
// channelInfo.xml with its cross-process file lock and per-channel claims, subscriptions,
// OPML import and export. The main program and FeedTray each make one for their role.
#pragma once

#include "feeds/feed_settings.h"
#include "feeds/mutex_list.h"
#include "feeds/records.h"
#include "platform/global_names.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lp {
class NamedEvent;
}

namespace lp::feeds {

enum class FeedRole {
  MainProgram,  // claims with "lp", drops listed channels whose store file is missing
  FeedTray,     // claims with "updata", keeps them
};

inline constexpr const char* kFileLockEventName = "Lp3ChannelInfFileLockEvent20060930";
inline constexpr const char* kFeedTrayMutexName = lp::kFeedTrayRunningName;
inline constexpr const char* kMainProgramMutexName = "Lumaport 3";
inline constexpr const char* kChannelInfoFileName = "channelInfo.xml";
// The copy of the index each save keeps beside it: it takes the place of an index that is
// set aside as damaged.
inline constexpr const char* kChannelInfoCopyFileName = "channelInfo.xml.backup";
inline constexpr int kMaxChannels = 100;
inline constexpr int64_t kTypedFeedLimit = 5242880;        // a URL the user typed or dropped
inline constexpr int64_t kChannelImageLimit = 2 * 1024 * 1024;

// IsUpDataing operations on channelInfo.xml.
enum UpdatingOperation : int {
  kStateTest = -1,         // true when "none"; never writes
  kStateFree = 0,          // "none" whatever it was
  kStateFreeLp = 1,        // "lp" becomes "none"
  kStateFreeUpdata = 2,    // "updata" becomes "none"
  kStateClaimUpdata = 3,   // "none" becomes "updata"
  kStateClaimLp = 4,       // "none" becomes "lp"
};

// The message boxes of the subscribe operations: 292 a URL that cannot be used (argument
// the URL, cut to 80 characters plus "..."), 293 already subscribed, 294 not an RSS 2.0
// feed (argument the URL), 364 the channel limit (argument "100").
class FeedMessageSink {
 public:
  virtual ~FeedMessageSink() = default;
  virtual void ShowFeedMessage(int resourceId, const std::string& argument) = 0;
};

// Downloads the channel's picture (imageUrl) into its folder as "channelImage" plus the
// picture's extension, bounded to 2 MiB; on success imageName holds that full path and a
// previous picture of another name is deleted. The downloader's result.
int DownloadChannelImage(CRSSChannelInfo& channel, FeedSettings& settings);

// Deletes one of a channel's files (its feed file, picture, channel.xml, an enclosure) only
// when it lies inside the channel's folder; false otherwise or when nothing was deleted.
bool DeleteChannelFile(const CRSSChannelInfo& channel, const std::string& path);

class CRSSMamager {
 public:
  CRSSMamager(FeedRole role, FeedSettings& settings);
  // WriteChangedChannels().
  ~CRSSMamager();
  CRSSMamager(const CRSSMamager&) = delete;
  CRSSMamager& operator=(const CRSSMamager&) = delete;

  // The cross-process lock of channelInfo.xml (also exclusive between threads).
  class FileLock {
   public:
    explicit FileLock(CRSSMamager& manager) : manager_(manager) {}
    virtual ~FileLock() { Unlock(); }
    // True when held; false after 10 s while another holder keeps it, or when the lock
    // cannot be used at all (broken()).
    bool Lock();
    bool Unlock();
    bool broken() const { return broken_; }

   private:
    CRSSMamager& manager_;
    bool held_ = false;
    bool broken_ = false;
  };

  // Writes the channels changed since they were last read or written, except those
  // channelInfo.xml shows claimed by the other program (takes the list lock).
  void WriteChangedChannels();

  FeedRole role() const { return role_; }
  FeedSettings& settings() { return settings_; }
  void SetMessageSink(FeedMessageSink* sink) { sink_ = sink; }

  std::string SetRssFolder(const std::string& folder);
  static bool CreateRssFolder(const std::string& folder);
  std::string GetRssFolder() const;

  bool ReloadChannelInfo();
  ChannelPtr GetChannel(int index) const;
  int GetChannelCount() const { return channels_.GetCount(); }
  CMutexList<ChannelPtr>& channels() { return channels_; }
  CMutexList<ItemPtr>& downloadQueue() { return downloadQueue_; }
  void SetCurrentChannel(int index) { currentChannel_ = index; }
  std::string GetCurrentChannelImage() const;
  bool IsSubscribed(const std::string& url) const;

  // Subscribes a downloaded feed file: the new channel's index; -1 at the channel limit or
  // when the file does not load; -3 when the channel's folder or store file cannot be made.
  int SubscribeChannel(const std::string& feedFile, const std::string& url);
  // Checks, downloads and subscribes a URL with messages: 0 subscribed, -1 otherwise.
  int SubscribeUrl(const std::string& url);
  // Reads a written channel back, lists it and writes the index: its index.
  int AddChannel(const ChannelPtr& channel);
  // Downloads a feed into a temporary file of the store: its path, or "" on failure.
  // The caller deletes it with DeleteStoreTempFile. result, when given, receives the
  // downloader's result (RssHttpResult; 3 when no temporary file could be made).
  std::string DownloadFeedFile(const std::string& url, int64_t sizeLimit = -1,
                               int* result = nullptr);
  bool DeleteStoreTempFile(const std::string& path) const;

  // Unlists a channel; its record counts as removed, so no file of it is written any more
  // (a write in progress ends first).
  int DeleteChannel(int index, bool deleteFiles);
  // Deletes the files of a channel folder and the folder; only a direct child of the feed
  // folder. -1 when it is none or cannot be read.
  int DeleteChannelFolder(const std::string& folder) const;
  void DeleteChannelRecords() { ClearChannels(); }
  // Unlists every channel, each counted as removed as DeleteChannel does.
  void ClearChannels();
  bool SetItemConvertPath(const std::string& sourcePath, const std::string& convertedPath);

  // The store index. Load appends every listed channel to the list: 0, or -1 when the
  // index is missing, or cannot be read and no copy of its last save can take its place
  // (kChannelInfoCopyFileName). Save writes the index, then that copy, from the list, carrying
  // the claims in the file over to the records first: 0, -1 when the lock cannot be used, -2
  // when the index cannot be written (the old one stays). Both wait as long as a live holder
  // keeps the lock.
  int LoadChannelInfo(const std::string& folder);
  int SaveChannelInfo(const std::string& folder);
  // Applies an UpdatingOperation to one channel (by its channel.xml path) or to all; false
  // when the lock stays held for 10 s, the index cannot be read or written, or the operation
  // is refused. A channel the index does not list counts as done.
  bool SetChannelUpdatingState(const std::string& folder, const std::string& channelPath,
                               int operation, bool all);
  void ResetUpdatingStates(const std::string& folder);
  void ResetUpdatingStates() { ResetUpdatingStates(GetRssFolder()); }
  static std::string GetRelativeChannelPath(const std::string& path);
  bool IsOldStore() const { return oldStore_; }
  // An index that could not be read, set aside by a load or a save: its new name, and whether
  // the copy of its last save took its place (else the list started empty).
  struct IndexSetAside {
    std::string aside;
    bool restored = false;
  };
  // The last index set aside since the previous call, handed out once (the feed window says it).
  std::optional<IndexSetAside> TakeIndexSetAside();
  // The claim operation of this manager's role (4 "lp" or 3 "updata"), the release of its
  // own claims (1 or 2) and the claim text of the other program.
  int ClaimOperation() const;
  int ReleaseOperation() const;
  const char* OtherProgramsClaim() const;

  // OPML.
  // Subscribes the feeds an OPML file lists; stop, when raised, ends it before the next
  // outline. 0, or -1 when the file does not load.
  int ImportOpml(const std::string& file, const std::atomic<bool>* stop = nullptr);
  int ImportOpmlAndSave(const std::string& file, const std::atomic<bool>* stop = nullptr);
  std::string DownloadOpmlFeed(const std::string& url);
  static std::string SniffFeedFileType(const std::string& file);
  // Writes the channel list as OPML: 0, or -1 when the file cannot be written.
  int ExportOpml(const std::string& file) const;
  std::string NotAddedList() const;
  std::string AlreadySubscribedList() const;

 private:
  // The main program's start, under the store lock: removes the temporary files of
  // processes that no longer run, reads the index, lists again what a killed
  // subscription left unlisted and removes the empty folders no listed channel owns.
  void LoadAndRecoverStore(const std::string& folder);
  // LoadChannelInfo and SaveChannelInfo with the list lock and the file lock held.
  int ReadIndex(const std::string& folder);
  int WriteIndex(const std::string& folder);
  void RemoveAbandonedTemporaries(const std::string& folder) const;
  void RecoverSubscriptions(const std::string& folder);
  void RemoveEmptyChannelFolders(const std::string& folder);
  // Makes the channel's folder (CreateSavedFolder) and its subscription mark in one step of
  // the store's lock; false (nothing left) when either fails.
  bool MakeMarkedChannelFolder(CRSSChannelInfo& channel);
  static bool MarkSubscription(const std::string& channelFolder);
  static void RemoveSubscriptionMarks(const std::string& channelFolder);
  void NoteIndexSetAside(const IndexSetAside& note);
  int RefuseAtLimit();
  void Show(int resourceId, const std::string& argument);
  std::string NewStoreTempPath() const;
  bool LockForWholeFile(FileLock& lock);

  FeedRole role_;
  FeedSettings& settings_;
  std::unique_ptr<lp::NamedEvent> fileLockEvent_;
  FeedMessageSink* sink_ = nullptr;
  mutable std::mutex folderMutex_;
  std::string rssFolder_;
  CMutexList<ChannelPtr> channels_;
  CMutexList<ItemPtr> downloadQueue_;
  std::atomic<int> currentChannel_{0};
  mutable std::mutex listsMutex_;
  std::string notAdded_;
  std::string alreadySubscribed_;
  std::atomic<bool> oldStore_{false};
  // The name and address last read from each listed channel.xml (by path), for a row whose
  // file has since become unreadable; used under the list lock.
  std::map<std::string, std::pair<std::string, std::string>> readBefore_;
  std::mutex setAsideMutex_;
  std::optional<IndexSetAside> indexSetAside_;
};

// The scoped claim of one channel in channelInfo.xml.
class CheckChannelState {
 public:
  CheckChannelState(std::string folder, std::string channelPath, CRSSMamager* manager)
      : manager_(manager), folder_(std::move(folder)), path_(std::move(channelPath)) {}
  // Gives back a claim this object holds (only this program's own claim text is cleared).
  virtual ~CheckChannelState();
  CheckChannelState(const CheckChannelState&) = delete;
  CheckChannelState& operator=(const CheckChannelState&) = delete;

  void Set(CRSSMamager* manager, const std::string& folder, const std::string& channelPath);
  // Claims the channel for the manager's role; false when another holds it.
  bool Claim();
  bool ApplyToChannel(const CRSSChannelInfo* channel, int operation);
  bool IsClaimed() const { return claimed_; }

 private:
  CRSSMamager* manager_;
  std::string folder_;
  std::string path_;
  bool claimed_ = false;
};

}  // namespace lp::feeds
