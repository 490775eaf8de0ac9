// The feed records: a channel (one subscribed feed) owns its episodes. Records are held by
// shared pointers so that a worker thread holding one keeps it alive while the store is
// cleared or reloaded under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace lp::feeds {

class CRSSChannelInfo;

// RSSItemStatus.
enum RSSItemStatus : int {
  kItemNew = 0,             // not downloaded
  kItemDownloading = 1,     // the main program downloads the enclosure
  kItemDownloaded = 2,
  kItemAddedToList = 3,
  kItemConvertingOld = 4,   // shown and sorted as 8
  kItemNotVideo = 5,
  kItemFailed = 6,
  kItemTrayDownloading = 7, // FeedTray downloads it
  kItemTrayConverting = 8,  // FeedTray converts it
};

// Sort selectors shared by the whole process: items 0 title, 1 status, 2 date, 3 size;
// channels 0 name, 1 update time.
extern std::atomic<int> g_rssItemSortColumn;
extern std::atomic<int> g_rssChannelSortColumn;

// Resource ids of the status texts (285 to 291 by status) and the texts the item order
// compares; the programs put their bundle's texts here at start.
int RssItemStatusTextId(int status);
void SetRssItemStatusTexts(const std::array<std::string, 9>& texts);
std::string RssItemStatusText(int status);

struct CRSSImageInfo {
  std::string imageUrl;   // the picture's URL, "/" for every "\"
  std::string imageName;  // full path of the downloaded picture in the channel folder, or ""
};

class CRSSItemInfo {
 public:
  std::string itemTitle;
  // Shared with the download threads without a lock, so both are atomics; the other fields
  // are guarded by their owners (the channel-list lock, FeedTray's run mutex).
  std::atomic<int> itemStatus{kItemNew};
  int64_t itemSize = 0;            // announced enclosure length in bytes
  int64_t itemDownloadedSize = 0;
  std::atomic<float> itemDownloadedPercent{0};
  std::string itemLink;
  std::string itemDescription;
  std::string itemPubDate;         // "yyyy/mm/dd hh:mm:ss" local time, or ""
  int itemProtect = 0;
  std::string itemUrl;             // enclosure URL, "/" for every "\"
  std::string itemType;
  std::string channelFolder;       // the owner's savedFolder; not stored
  std::string itemDownloadDate;
  std::string itemConvertPath;     // converted video (save folder or device); only compared
  std::string itemVideoPath;       // downloaded enclosure, inside the channel folder
  std::weak_ptr<CRSSChannelInfo> owner;  // not stored

  // Strictly after other in the order g_rssItemSortColumn selects.
  bool IsGreaterThan(const CRSSItemInfo& other) const;
};

using ItemPtr = std::shared_ptr<CRSSItemInfo>;

// channel.xml as text, made while the record is guarded and written after that guard is given
// up: the feed updater serialises under the channel-list lock and leaves the disk work (write,
// sync, rename) to after its release.
struct ChannelXmlText {
  std::string path;        // "" when nothing may be written
  std::string bytes;
  uint64_t sequence = 0;   // the order the record's texts were made in
  bool ownFile = false;    // path is the record's store file (userDefXmlName)
  size_t digest = 0;       // the record's fingerprint when the text was made
};
using ChannelPtr = std::shared_ptr<CRSSChannelInfo>;

class CRSSChannelInfo : public std::enable_shared_from_this<CRSSChannelInfo> {
 public:
  CRSSChannelInfo() = default;
  explicit CRSSChannelInfo(std::string feedUrl) : url(std::move(feedUrl)) {}

  std::string name;
  std::string link;
  std::string description;
  std::string updateTime;  // "yyyy/mm/dd\n hh:mm:ss", or the failure text of an update
  CRSSImageInfo image;
  std::vector<ItemPtr> items;
  std::string url;
  std::string savedFolder;     // the channel's own folder, a direct child of the feed folder
  std::string rssFileName;     // the downloaded feed file, inside savedFolder
  std::string userDefXmlName;  // savedFolder + "/channel.xml"
  std::string IsUpDataing = "none";

  ItemPtr GetItem(int position) const;  // null past the end
  void DeleteAllItems();                // drops every item and empties the list
  int RemoveItemAt(int position);       // 0 in every case
  bool HasDownloadingItem() const;      // an item in state 1
  bool IsColumnUniform(int column) const;
  bool IsGreaterThan(const CRSSChannelInfo& other) const;
  std::string SetUpdateTimeNow();
  // "/<folder>/channel.xml" of userDefXmlName; "" with fewer than two separators.
  std::string GetRelativeXmlPath() const;

  // channel.xml. Write: 0 saved, -2 not written (the old file stays; always for a record
  // that stands for its store file without having been read from it). Read: 0, or -1 when
  // the file does not load or its root is not `channel`; paths read are kept inside
  // rssFolder (see the store's rules). The reader appends to the item list. problem, when
  // given, says why a read failed.
  int WriteChannelXml(const std::string& path);
  int ReadChannelXml(const std::string& path, const std::string& rssFolder, std::string* problem = nullptr);
  // The same write in two steps. PrepareChannelXml, under the record's guard, makes the
  // text (an empty path where WriteChannelXml would give -2). StoreChannelXml, without that
  // guard, writes it: 0 written, 1 not written because a text of the record made later is
  // already in its store file, -2 not written (the record has left its store, or the write
  // failed; the old file stays). Texts of one record are written one at a time. After 0,
  // MarkWritten under the guard counts the record as stored as it was when prepared.
  ChannelXmlText PrepareChannelXml(const std::string& path);
  int StoreChannelXml(const ChannelXmlText& text);
  void MarkWritten(const ChannelXmlText& text);
  // Reads a prepared text back as ReadChannelXml reads the file it was written to.
  int ReadChannelXmlText(const ChannelXmlText& text, const std::string& rssFolder);
  // The record has left its store: waits for a write of it in progress, and no file of it
  // is written from then on, so its folder can be deleted without a write racing in.
  void MarkRemoved();
  // Sets one element of one stored item in userDefXmlName and saves the file.
  void UpdateChannelItemXml(int position, const std::string& element, const std::string& text);

  // RSS 2.0. Parse: 0 read (also for another RSS version: no items then), -1 when the
  // file does not load, is not well-formed, is larger than kMaxFeedFileBytes or lists more
  // than kMaxFeedItems items. Refresh: -1 while an item is downloading or when the file does
  // not parse (the items stay as they were).
  int ParseRssFile(const std::string& path);
  int RefreshChannel(const std::string& path);

  // True when the record differs from what was last read from or written to channel.xml.
  bool IsChangedSinceStored() const;

 private:
  friend class CRSSMamager;
  void MarkStored();
  // The record stands for userDefXmlName but was never read from it (missing or
  // unreadable): it counts as unchanged and is never written over that file, which may
  // hold another subscription's data by the time it would be written.
  void MarkUnread();
  size_t Fingerprint() const;
  std::string Serialize() const;
  int ReadChannelDocument(const pugi::xml_document& doc, const std::string& path,
                          const std::string& rssFolder);
  size_t storedDigest_ = 0;
  bool stored_ = false;
  bool unread_ = false;
  std::atomic<uint64_t> preparedSequence_{0};
  // Orders the writes of the record's files; guards the two fields below.
  std::mutex fileMutex_;
  bool removed_ = false;
  uint64_t writtenSequence_ = 0;  // of the last text written to the store file
};

// Current local time as "%u/%02u/%02u %02u:%02u:%02u" (an item's download date).
std::string GetNowText();

}  // namespace lp::feeds
