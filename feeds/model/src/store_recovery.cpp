// What a killed process leaves in the store, mended at the main program's start: temporary
// files nobody writes any more, channel folders of subscriptions that never reached the
// index, and empty folders no channel owns. A folder without the subscription mark is left alone: removing a channel without
// its files leaves exactly such a folder, and it must stay removed.
#include "feeds/feed_names.h"
#include "feeds/rss_manager.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "store_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace lp::feeds {

namespace {

// Calls fn with the name of each entry of a folder ("." and ".." left out).
void forEachEntry(const std::string& folder, const std::function<void(int, const std::string&)>& fn) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") fn(dirfd(dir), name);
  }
  closedir(dir);
}

// The real folders directly below the feed folder (links are not followed out of it).
std::vector<std::string> channelFolders(const std::string& folder) {
  std::vector<std::string> folders;
  forEachEntry(folder, [&](int fd, const std::string& name) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      folders.push_back(folder + "/" + name);
  });
  return folders;
}

// The subscription marks in a channel folder: none, only abandoned ones, or a live one.
enum class Marks { None, Abandoned, Live };

Marks subscriptionMarks(const std::string& channelFolder) {
  Marks marks = Marks::None;
  forEachEntry(channelFolder, [&](int, const std::string& name) {
    if (name.rfind(storepaths::kSubscriptionMarkPrefix, 0) != 0) return;
    if (lp::files::isAbandonedTemporary(name, storepaths::kSubscriptionMarkPrefix)) {
      if (marks == Marks::None) marks = Marks::Abandoned;
    } else {
      marks = Marks::Live;
    }
  });
  return marks;
}

}  // namespace

bool CRSSMamager::MarkSubscription(const std::string& channelFolder) {
  std::string path =
      channelFolder + "/" + lp::files::temporaryNamePattern(storepaths::kSubscriptionMarkPrefix);
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CRSSMamager::MakeMarkedChannelFolder(CRSSChannelInfo& channel) {
  // Made and marked under the store's lock, so a start's recovery, which removes the empty
  // folders no channel owns, never sees the new folder without its mark.
  FileLock lock(*this);
  if (!LockForWholeFile(lock) || CreateSavedFolder(channel, GetRssFolder()).empty()) return false;
  // Until the index lists the new folder, the mark tells the next start that a killed
  // subscription left it (and not a channel removed without its files).
  if (MarkSubscription(channel.savedFolder)) return true;
  DeleteChannelFolder(channel.savedFolder);
  return false;
}

void CRSSMamager::RemoveSubscriptionMarks(const std::string& channelFolder) {
  forEachEntry(channelFolder, [](int fd, const std::string& name) {
    if (name.rfind(storepaths::kSubscriptionMarkPrefix, 0) == 0) unlinkat(fd, name.c_str(), 0);
  });
}

void CRSSMamager::LoadAndRecoverStore(const std::string& folder) {
  try {
    auto listLock = channels_.lock();
    FileLock lock(*this);
    if (!LockForWholeFile(lock)) return;
    RemoveAbandonedTemporaries(folder);
    ReadIndex(folder);
    RecoverSubscriptions(folder);
    RemoveEmptyChannelFolders(folder);
  } catch (...) {
  }
}

void CRSSMamager::RemoveAbandonedTemporaries(const std::string& folder) const {
  auto removeIn = [](const std::string& where) {
    forEachEntry(where, [](int fd, const std::string& name) {
      for (const char* marker : {".tmp-", ".part-", storepaths::kNewFeedPrefix, kEnclosureTemporaryPrefix}) {
        if (lp::files::isAbandonedTemporary(name, marker)) {
          unlinkat(fd, name.c_str(), 0);
          return;
        }
      }
    });
  };
  removeIn(folder);
  for (const std::string& channelFolder : channelFolders(folder)) removeIn(channelFolder);
}

void CRSSMamager::RecoverSubscriptions(const std::string& folder) {
  std::vector<std::string> relisted;
  for (const std::string& channelFolder : channelFolders(folder)) {
    if (subscriptionMarks(channelFolder) != Marks::Abandoned) continue;
    bool listed = false;
    for (const auto& channel : channels_.entries())
      listed = listed || channel->savedFolder == channelFolder;
    if (listed) {
      RemoveSubscriptionMarks(channelFolder);
      continue;
    }
    auto channel = std::make_shared<CRSSChannelInfo>();
    bool readable = channel->ReadChannelXml(channelFolder + "/channel.xml", folder) == 0 &&
                    channel->savedFolder == channelFolder;
    // Listed again only as the subscription would have listed it; anything else is the
    // half-made folder of a subscription that did not happen.
    if (readable && !IsSubscribed(channel->url) && GetChannelCount() < kMaxChannels) {
      channels_.Append(std::move(channel));
      relisted.push_back(channelFolder);
    } else {
      DeleteChannelFolder(channelFolder);
    }
  }
  if (!relisted.empty() && WriteIndex(folder) == 0)
    for (const std::string& channelFolder : relisted) RemoveSubscriptionMarks(channelFolder);
}

void CRSSMamager::RemoveEmptyChannelFolders(const std::string& folder) {
  // What a delete or a subscription killed between its steps left: an empty folder would make
  // the next subscription of that title take a numbered name. A live subscription's folder is
  // never empty (it is marked as it is made).
  for (const std::string& channelFolder : channelFolders(folder)) {
    // An index set aside as a folder stays where its message says it went.
    const std::string name = storepaths::fileNameOf(channelFolder);
    if (lp::files::isSetAsideNameOf(name, kChannelInfoFileName) || lp::files::isSetAsideNameOf(name, kChannelInfoCopyFileName))
      continue;
    bool owned = false;
    for (const auto& channel : channels_.entries()) owned = owned || channel->savedFolder == channelFolder;
    if (!owned) rmdir(channelFolder.c_str());  // only an empty folder goes
  }
}

}  // namespace lp::feeds
