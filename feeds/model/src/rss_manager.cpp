// The feed manager: construction, the channel list, subscriptions and deletions.
#include "feeds/rss_manager.h"

#include "feed_xml.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_parse.h"
#include "platform/files.h"
#include "platform/named_object.h"
#include "store_paths.h"
#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>

namespace lp::feeds {

namespace {

using text::trim;

}  // namespace

// Returns kHttpBadScheme when there is no image URL or no channel folder, and kHttpFailed when
// something throws. If the download fails, imageName is left unchanged.
int DownloadChannelImage(CRSSChannelInfo& channel, FeedSettings& settings) {
  try {
    if (channel.image.imageUrl.empty() || channel.savedFolder.empty()) return kHttpBadScheme;
    std::string target = channel.savedFolder + "/" + ChannelImageName(channel.image.imageUrl);
    CRSSHttpGet get(settings);
    int result = get.Download(channel.image.imageUrl, target, kChannelImageLimit);
    if (result == kHttpDone) {
      std::string previous = channel.image.imageName;
      channel.image.imageName = target;
      // The previous picture is deleted only when its normalized path differs from the new target.
      // Downloading again to the same name therefore does not delete the file just written.
      if (!previous.empty() && storepaths::normal(previous) != storepaths::normal(target))
        DeleteChannelFile(channel, previous);
    }
    return result;
  } catch (...) {
    return kHttpFailed;
  }
}

bool DeleteChannelFile(const CRSSChannelInfo& channel, const std::string& path) {
  return storepaths::removeInside(path, channel.savedFolder);
}

CRSSMamager::CRSSMamager(FeedRole role, FeedSettings& settings)
    : role_(role), settings_(settings) {
  // The file-lock event exists before any store file is read. The main program loads the store and
  // recovers it, while the other role only loads it. Updating states are reset in both cases.
  fileLockEvent_ = NamedEvent::create(kFileLockEventName, true);
  SetRssFolder(settings_.rssFolder());
  CreateRssFolder(GetRssFolder());
  if (role_ == FeedRole::MainProgram)
    LoadAndRecoverStore(GetRssFolder());
  else
    LoadChannelInfo(GetRssFolder());
  ResetUpdatingStates(GetRssFolder());
}

CRSSMamager::~CRSSMamager() {
  try {
    // A destructor must not throw, so every failure during the final write and clear is swallowed.
    auto listLock = channels_.lock();
    WriteChangedChannels();
    ClearChannels();
  } catch (...) {
  }
}

// Writes the channel files that changed since they were last stored. When nothing has changed it
// returns before taking the file lock.
void CRSSMamager::WriteChangedChannels() {
  auto listLock = channels_.lock();
  auto& list = channels_.entries();
  bool anyChanged = false;
  for (const auto& channel : list) anyChanged = anyChanged || channel->IsChangedSinceStored();
  if (!anyChanged) return;
  FileLock lock(*this);
  // If the lock cannot be taken, nothing is written.
  if (!LockForWholeFile(lock)) return;
  // Claims as the index shows them now: the other program's channels are its own.
  std::map<std::string, std::string> claims;
  pugi::xml_document doc;
  std::string folder = GetRssFolder();
  if (xml::loadFile(folder + "/" + kChannelInfoFileName, doc)) {
    for (pugi::xml_node node = doc.child("rssInfo").child("channel"); node;
         node = node.next_sibling("channel")) {
      std::string saved = xml::forwardSlashes(xml::allText(node.child("channelSavedXml")));
      // Keys are normalized full paths in the old store layout and stored relative paths
      // otherwise. The lookup below builds its key the same way. If the index does not load, there
      // are no claims and every changed channel is written.
      claims[oldStore_ ? storepaths::normal(saved) : saved] =
          xml::allText(node.child("IsUpDataing"));
    }
  }
  for (const auto& channel : list) {
    if (!channel->IsChangedSinceStored() || channel->userDefXmlName.empty()) continue;
    auto claim = claims.find(oldStore_ ? storepaths::normal(channel->userDefXmlName)
                                       : GetRelativeChannelPath(channel->userDefXmlName));
    if (claim != claims.end() && claim->second == OtherProgramsClaim()) continue;
    channel->WriteChannelXml(channel->userDefXmlName);
  }
}

std::string CRSSMamager::SetRssFolder(const std::string& folder) {
  CreateRssFolder(folder);
  std::lock_guard lock(folderMutex_);
  // rssFolder_ is read through GetRssFolder under the same mutex, so the stored value is always
  // the normalized one.
  rssFolder_ = storepaths::normal(folder);
  return rssFolder_;
}

// An existing path that is not a directory gives false. mkdir creates only the last level, so a
// missing parent makes this fail.
bool CRSSMamager::CreateRssFolder(const std::string& folder) {
  struct stat st;
  if (folder.empty()) return false;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(folder.c_str(), 0755) == 0;
}

std::string CRSSMamager::GetRssFolder() const {
  std::lock_guard lock(folderMutex_);
  return rssFolder_;
}

bool CRSSMamager::ReloadChannelInfo() { return LoadChannelInfo(GetRssFolder()) == 0; }

ChannelPtr CRSSMamager::GetChannel(int index) const {
  auto lock = channels_.lock();
  const auto& list = channels_.entries();
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return *std::next(list.begin(), index);
}

std::string CRSSMamager::GetCurrentChannelImage() const {
  // GetChannel takes and releases the list lock on its own. The lock is taken again here to read
  // the image name.
  auto channel = GetChannel(currentChannel_);
  auto lock = channels_.lock();
  return channel ? channel->image.imageName : std::string();
}

bool CRSSMamager::IsSubscribed(const std::string& url) const {
  std::string wanted = trim(url);
  auto lock = channels_.lock();
  for (const auto& channel : channels_.entries())
    if (strcasecmp(trim(channel->url).c_str(), wanted.c_str()) == 0) return true;
  return false;
}

void CRSSMamager::Show(int resourceId, const std::string& argument) {
  if (sink_) sink_->ShowFeedMessage(resourceId, argument);
}

int CRSSMamager::RefuseAtLimit() {
  // The message carries kMaxChannels as its argument. The -1 lets callers return it directly.
  Show(364, std::to_string(kMaxChannels));
  return -1;
}

// mkostemp fills in the name pattern in place and creates the file. Closing the descriptor keeps
// the file on disk, which reserves the name for the download. Returns an empty string when the
// file cannot be created.
std::string CRSSMamager::NewStoreTempPath() const {
  std::string path =
      GetRssFolder() + "/" + lp::files::temporaryNamePattern(storepaths::kNewFeedPrefix);
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// Deletes only a file that lies directly in the store folder and whose name starts with the
// new-feed prefix. Any other path, such as a channel's own file, gives false and is left alone.
bool CRSSMamager::DeleteStoreTempFile(const std::string& path) const {
  std::string folder = GetRssFolder();
  if (storepaths::parentOf(path) != folder ||
      storepaths::fileNameOf(path).rfind(storepaths::kNewFeedPrefix, 0) != 0)
    return false;
  return storepaths::removeInside(path, folder);
}

// *result receives the download code even when no path is returned: kHttpFileFailed when the
// temporary file could not be made, and kHttpFailed when something throws. The file is removed on
// any outcome other than kHttpDone.
std::string CRSSMamager::DownloadFeedFile(const std::string& url, int64_t sizeLimit,
                                          int* result) {
  int downloaded = kHttpFileFailed;
  std::string path;
  try {
    path = NewStoreTempPath();
    if (!path.empty()) {
      CRSSHttpGet get(settings_);
      downloaded = get.Download(url, path, sizeLimit);
    }
  } catch (...) {
    downloaded = kHttpFailed;
  }
  if (result) *result = downloaded;
  if (downloaded == kHttpDone) return path;
  if (!path.empty()) DeleteStoreTempFile(path);
  return {};
}

// Returns -1 at the channel limit or on an exception, the parse result when it is not 0, -3 when
// the folder cannot be made or channel.xml cannot be written, and otherwise the new list index
// from AddChannel.
int CRSSMamager::SubscribeChannel(const std::string& feedFile, const std::string& url) {
  try {
    if (GetChannelCount() >= kMaxChannels) return RefuseAtLimit();
    // A URL taken from a drop or a list may carry blanks or a line end; stored with them
    // it could never be downloaded again.
    std::string feedUrl = trim(url);
    auto channel = std::make_shared<CRSSChannelInfo>(feedUrl);
    int parsed = channel->ParseRssFile(feedFile);
    if (parsed != 0) return parsed;

    if (!MakeMarkedChannelFolder(*channel)) return -3;
    channel->userDefXmlName = channel->savedFolder + "/channel.xml";
    DownloadChannelImage(*channel, settings_);
    // The feed's local file name is built from the URL and from the file name the picture was
    // given.
    channel->rssFileName =
        channel->savedFolder + "/" +
        RssFileNameFromUrl(feedUrl, storepaths::fileNameOf(channel->image.imageName));
    if (channel->WriteChannelXml(channel->userDefXmlName) != 0) {
      // A failed write removes the whole new folder, so no half-made channel stays in the store.
      DeleteChannelFolder(channel->savedFolder);
      return -3;
    }
    return AddChannel(channel);
  } catch (...) {
    return -1;
  }
}

// The items are reloaded from the channel.xml just written, so the list entry matches the disk.
// The subscription marks are removed only after the index has been saved. A failed save leaves
// them in place and still returns the index.
int CRSSMamager::AddChannel(const ChannelPtr& channel) {
  try {
    int index = 0;
    {
      auto lock = channels_.lock();
      channel->DeleteAllItems();
      channel->ReadChannelXml(channel->userDefXmlName, GetRssFolder());
      channels_.Append(channel);
      index = channels_.GetCount() - 1;
    }
    if (SaveChannelInfo(GetRssFolder()) == 0) RemoveSubscriptionMarks(channel->savedFolder);
    return index;
  } catch (...) {
    return -1;
  }
}

// Returns 0 on success, not the list index, and -1 otherwise. Download results other than
// kHttpDone and kHttpFailed show no message. The temporary file is removed on every path that
// created it.
int CRSSMamager::SubscribeUrl(const std::string& typedUrl) {
  try {
    const std::string url = trim(typedUrl);
    if (GetChannelCount() >= kMaxChannels) return RefuseAtLimit();
    std::string shown = ShownUrl(url);
    if (CRSSHttpGet::ValidateUrl(url) != kHttpDone) {
      Show(292, shown);
      return -1;
    }
    if (IsSubscribed(url)) {
      Show(293, url);
      return -1;
    }
    std::string path = NewStoreTempPath();
    if (path.empty()) return -1;
    CRSSHttpGet get(settings_);
    int downloaded = get.Download(url, path, kTypedFeedLimit);
    int result = -1;
    if (downloaded == kHttpFailed) {
      Show(292, shown);
    } else if (downloaded == kHttpDone) {
      if (IsRssVersion(path, "2.0"))
        result = SubscribeChannel(path, url) >= 0 ? 0 : -1;
      else
        Show(294, url);
    }
    DeleteStoreTempFile(path);
    return result;
  } catch (...) {
    return -1;
  }
}

// An index out of range is ignored, and the result is 0 either way. The channel index is not saved
// here.
int CRSSMamager::DeleteChannel(int index, bool deleteFiles) {
  auto lock = channels_.lock();
  auto& list = channels_.entries();
  if (index < 0 || index >= static_cast<int>(list.size())) return 0;
  auto it = std::next(list.begin(), index);
  (*it)->MarkRemoved();
  if (deleteFiles) DeleteChannelFolder((*it)->savedFolder);
  list.erase(it);
  return 0;
}

// Only a direct child of the store folder is touched, and -1 is returned for anything else. If a
// sub-folder remains, rmdir fails and the folder stays, but 0 is still returned.
int CRSSMamager::DeleteChannelFolder(const std::string& folder) const {
  try {
    if (!storepaths::isDirectChild(folder, GetRssFolder())) return -1;
    std::string path = storepaths::normal(folder);
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    int fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Files (and links themselves) only; sub-folders stay.
      unlinkat(fd, name.c_str(), 0);
    }
    closedir(dir);
    rmdir(path.c_str());
    return 0;
  } catch (...) {
    return -1;
  }
}

void CRSSMamager::ClearChannels() {
  auto lock = channels_.lock();
  for (const auto& channel : channels_.entries()) channel->MarkRemoved();
  channels_.entries().clear();
}

// Only the first item whose video path or converted path equals sourcePath is changed, and only
// that channel's file is written.
bool CRSSMamager::SetItemConvertPath(const std::string& sourcePath,
                                     const std::string& convertedPath) {
  try {
    // The channel is written under the list lock, like every other reader of its items.
    auto lock = channels_.lock();
    for (const auto& channel : channels_.entries()) {
      for (const auto& item : channel->items) {
        if (item->itemVideoPath == sourcePath || item->itemConvertPath == sourcePath) {
          item->itemConvertPath = convertedPath;
          channel->WriteChannelXml(channel->userDefXmlName);
          return true;
        }
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

std::string CRSSMamager::NotAddedList() const {
  std::lock_guard lock(listsMutex_);
  return notAdded_;
}

std::string CRSSMamager::AlreadySubscribedList() const {
  std::lock_guard lock(listsMutex_);
  return alreadySubscribed_;
}

}  // namespace lp::feeds
