#include "video/model/capacity.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_map>

#include "clipkit/Movie.h"
#include "platform/resources.h"
#include "devices/device.h"
#include "fileprops/FileInfo.h"
#include "video/model/batch_rules.h"
#include "video/model/conversion_rules.h"
#include "video/model/profiles.h"
#include "video/model/texts.h"

namespace lp::video {

namespace {

constexpr double kBytesPerMebibyte = 1048576.0;

QString mebibyteText(double bytes) {
  return QString::asprintf("%.2f", bytes / kBytesPerMebibyte) + lp::resString(capacity_strings::kMebibyteUnit);
}

}  // namespace

CapacityNeed SumCapacityNeed(const std::vector<CapacitySource>& sources, int64_t profileKbps) {
  CapacityNeed need;
  const int64_t bytesPerMs = profileKbps / 8;  // kbit/s over 8 is bytes per millisecond
  for (const CapacitySource& source : sources) {
    if (source.needsConversion) {
      need.bytes += static_cast<double>(source.restMs) * static_cast<double>(bytesPerMs) + kPerSourceNeedBytes;
      need.anyConverted = true;
    } else if (source.sizeBytes) {
      need.bytes += SizeShare(*source.sizeBytes, source.restMs, source.fileTimeMs) + kPerSourceNeedBytes;
    }
  }
  return need;
}

double TargetReserveBytes(double totalBytes, double pendingNeedBytes) {
  return pendingNeedBytes == 0 ? 0 : ReserveBytes(totalBytes);
}

double UsedPercent(double freeBytes, double totalBytes) {
  return totalBytes > 0 ? 100 - freeBytes / totalBytes * 100 : 0;
}

double NeedPercent(double neededBytes, double totalBytes) {
  return totalBytes > 0 && static_cast<int64_t>(neededBytes) > 0 ? neededBytes / totalBytes * 100 : 0;
}

CapacityBarLayout LayOutCapacityBar(int innerLeft, int innerRight, double usedPercent, double needPercent) {
  const int width = innerRight - innerLeft;
  CapacityBarLayout layout;
  layout.usedBegin = innerLeft;
  layout.usedEnd = usedPercent >= 0 ? innerLeft + static_cast<int>(width * usedPercent / 100) : innerLeft;
  layout.needBegin = layout.usedEnd;
  layout.needEnd = std::max(layout.needBegin,
                            std::min(innerRight, layout.needBegin + static_cast<int>(width * needPercent / 100)));
  layout.full = usedPercent + needPercent >= 100;
  return layout;
}

CapacityTexts MakeCapacityTexts(double totalBytes, double freeBytes, double neededBytes) {
  CapacityTexts texts;
  texts.sizeTitle = lp::resString(capacity_strings::kSizeTitle);
  texts.freeTitle = lp::resString(capacity_strings::kFreeTitle);
  texts.needTitle = lp::resString(capacity_strings::kNeedTitle);
  texts.size = mebibyteText(totalBytes);
  texts.free = mebibyteText(freeBytes);
  texts.need = mebibyteText(neededBytes);
  return texts;
}

std::optional<int64_t> ReadableFileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

SourceKind ProbeSourceKind(const std::string& path) {
  int profile = 0, level = 0, fpsX1000 = 0;
  SourceKind probed;
  probed.kind = Movie::IsMP4File2(path.c_str(), &profile, &level, &probed.kbps, &fpsX1000);
  probed.fps = RoundedRate(fpsX1000, 1000);
  if (probed.kind == 3) probed.kind = Movie::IsAVCMainProfile(profile, level);
  return probed;
}

// --- the kept need ------------------------------------------------------------------------

namespace {

constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Facts kept beyond the current selection before unused ones are forgotten.
constexpr size_t kKeptBeyondSelection = 1024;

// Grows a table to hold n entries without rehashing on the way; never shrinks it.
template <typename Table>
void makeRoom(Table& table, size_t n) {
  if (static_cast<double>(n) > static_cast<double>(table.bucket_count()) * table.max_load_factor()) table.reserve(n);
}

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// File systems whose files another machine may change without a word to the watch.
bool isRemoteFileSystem(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0xA501FCF5:  // AFS
      return true;
    default: return false;
  }
}

// A file as stat finds it, for files the watch cannot vouch for.
struct Seen {
  bool found = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const Seen&) const = default;
};

Seen seen(const std::string& path) {
  struct stat st {};
  Seen result;
  if (::stat(path.c_str(), &st) != 0) return result;
  return {true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

struct CapacityNeedCache::Context {
  uint64_t selectionChanges = 0;
  uint64_t infoChanges = 0;
  uint64_t factsGeneration = 0;
  int64_t profileKbps = 0;
  // What the decision whether a source is converted depends on besides the file.
  struct Decision {
    DeviceDecisionSettings settings;
    char drive = 0;
    int deviceKind = 0;
    QString deviceName;
    bool operator==(const Decision&) const = default;
  } decision;
  bool operator==(const Context&) const = default;
};

class CapacityNeedCache::Facts {
 public:
  struct Entry {
    SourceKind kind;
    // Its readable size, read when first asked: only copied sources need it.
    std::optional<std::optional<int64_t>> readableSize;
    bool watched = false;
    Seen seenAs;  // what an unwatched file was read as
    // Whether the file is converted, decided under decisionEpoch with this title change.
    uint64_t decisionEpoch = 0;
    int titleChange = 0;
    bool needsConversion = true;
    uint64_t usedIn = 0;  // the last trim period that read it
  };

  Facts() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Facts() {
    if (fd_ >= 0) ::close(fd_);
  }

  uint64_t generation() const { return generation_; }
  void markUsed(Entry& entry) const { entry.usedIn = period_; }
  void makeRoomFor(size_t files) { makeRoom(entries_, files); }
  uint64_t decisionEpoch() const { return decisionEpoch_; }
  void newDecisionEpoch() { ++decisionEpoch_; }
  // True when a file read since the last refresh could not be vouched for by the watch.
  bool anyUnwatched() const { return anyUnwatched_; }

  // Takes the watch's news and looks each watched folder up: forgets what changed.
  void refresh() {
    anyUnwatched_ = false;
    if (fd_ >= 0) readEvents();
    for (auto it = folders_.begin(); it != folders_.end();) {
      const Folder& folder = it->second;
      struct stat st {};
      const std::string where = watchPath(it->first);
      const bool same = folder.missing ? isMissing(where)
                                       : folder.watch < 0 || (::stat(where.c_str(), &st) == 0 &&
                                                              st.st_dev == folder.device && st.st_ino == folder.inode);
      if (same) {
        ++it;
        continue;
      }
      const std::string path = it->first;
      ++it;
      forgetFolder(path, true);
    }
  }

  Entry& entry(const std::string& path) {
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.watched) {
      found->second.usedIn = period_;
      return found->second;
    }
    const FolderState folder = watchFolderOf(path);
    struct stat st {};
    // No file stands in a missing folder; the folder's coming is seen at the next refresh.
    const bool exists = folder != FolderState::Missing && ::lstat(path.c_str(), &st) == 0;
    // An absent file is vouched for: its creation is an event of the folder.
    const bool watched = folder != FolderState::Unwatched && (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1));
    const Seen now = watched ? Seen{} : seen(path);
    if (found != entries_.end() && !watched && now.found && found->second.seenAs == now) {
      anyUnwatched_ = true;
      found->second.usedIn = period_;
      return found->second;
    }
    if (!watched) anyUnwatched_ = true;
    Entry fresh;
    // An absent file probes as no kind and opens as nothing; its coming is seen as any change is.
    if (exists) fresh.kind = ProbeSourceKind(path);
    else fresh.readableSize.emplace();
    fresh.watched = watched;
    fresh.usedIn = period_;
    fresh.seenAs = now;
    if (found != entries_.end()) ++generation_;
    return entries_.insert_or_assign(path, std::move(fresh)).first->second;
  }

  static const std::optional<int64_t>& readableSize(Entry& entry, const std::string& path) {
    if (!entry.readableSize) entry.readableSize = ReadableFileSize(path);
    return *entry.readableSize;
  }

  // Forgets the facts not read since the last trim when more than inUse + 1024 are kept, and
  // the watches of folders no kept file lies in. True when it forgot facts.
  bool trim(size_t inUse) {
    const bool trimmed = entries_.size() > inUse + kKeptBeyondSelection &&
                         std::erase_if(entries_, [this](const auto& e) { return e.second.usedIn != period_; }) > 0;
    ++period_;
    if (!trimmed && !forgotten_) return false;
    // Only a forgotten file can leave a folder without kept files.
    forgotten_ = false;
    for (auto& folder : folders_) folder.second.files = 0;
    for (const auto& e : entries_) {
      auto folder = folders_.find(folderOf(e.first));
      if (folder != folders_.end()) ++folder->second.files;
    }
    std::erase_if(folders_, [this](const auto& folder) {
      if (folder.second.files > 0) return false;
      if (folder.second.watch >= 0) {
        ::inotify_rm_watch(fd_, folder.second.watch);
        byWatch_.erase(folder.second.watch);
      }
      return true;
    });
    return trimmed;
  }

 private:
  struct Folder {
    int watch = -1;  // -1: not watched (its files are checked at every read)
    // The folder does not exist, so neither do its files until it does: it is looked up at
    // every call instead of each of them.
    bool missing = false;
    dev_t device = 0;
    ino_t inode = 0;
    size_t files = 0;  // kept entries in it (counted by trim)
  };

  // The folder part of a path ("" for a file at the root); the path itself when it has none.
  static std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
  }
  static std::string watchPath(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }
  static bool isMissing(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  }

  enum class FolderState { Unwatched, Watched, Missing };
  static FolderState stateOf(const Folder& folder) {
    return folder.missing ? FolderState::Missing : folder.watch >= 0 ? FolderState::Watched : FolderState::Unwatched;
  }

  // Watches the folder of path (once); Unwatched when its files cannot be vouched for.
  FolderState watchFolderOf(const std::string& path) {
    if (fd_ < 0 || path.find('/') == std::string::npos) return FolderState::Unwatched;
    const std::string folder = folderOf(path);
    auto found = folders_.find(folder);
    if (found != folders_.end()) return stateOf(found->second);
    Folder record;
    const std::string where = watchPath(folder);
    struct stat st {};
    if (isMissing(where)) {
      record.missing = true;
      folders_.emplace(folder, record);
      return FolderState::Missing;
    }
    if (!isRemoteFileSystem(where)) {
      record.watch = ::inotify_add_watch(fd_, where.c_str(), kFolderEvents);
      // The folder that was watched is the one standing at the path now.
      if (record.watch >= 0 && ::stat(where.c_str(), &st) == 0) {
        record.device = st.st_dev;
        record.inode = st.st_ino;
        byWatch_[record.watch] = folder;
      } else if (record.watch >= 0) {
        ::inotify_rm_watch(fd_, record.watch);
        record.watch = -1;
      }
    }
    folders_.emplace(folder, record);
    return stateOf(record);
  }

  void readEvents() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          forgetAll();
          continue;
        }
        const auto folder = byWatch_.find(event->wd);
        if (folder == byWatch_.end()) continue;
        if (event->len > 0 && event->name[0] != '\0') {
          if (entries_.erase(folder->second + '/' + event->name) > 0) {
            ++generation_;
            forgotten_ = true;
          }
        } else {
          // The folder itself changed (its rights, its place, its end): nothing in it is sure.
          const bool gone = event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT);
          forgetFolder(std::string(folder->second), gone);
        }
      }
    }
  }

  void forgetFolder(const std::string& folder, bool unwatch) {
    const std::string prefix = folder + '/';
    std::erase_if(entries_, [&](const auto& e) {
      return e.first.size() > prefix.size() && e.first.compare(0, prefix.size(), prefix) == 0 &&
             e.first.find('/', prefix.size()) == std::string::npos;
    });
    ++generation_;
    forgotten_ = true;
    if (!unwatch) return;
    auto found = folders_.find(folder);
    if (found == folders_.end()) return;
    if (found->second.watch >= 0) {
      ::inotify_rm_watch(fd_, found->second.watch);
      byWatch_.erase(found->second.watch);
    }
    folders_.erase(found);
  }

  void forgetAll() {
    entries_.clear();
    ++generation_;
    forgotten_ = true;
  }

  int fd_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<int, std::string> byWatch_;
  uint64_t generation_ = 0;
  uint64_t decisionEpoch_ = 1;
  uint64_t period_ = 1;  // grows at each trim
  bool anyUnwatched_ = false;
  bool forgotten_ = false;  // facts were forgotten since the last trim
};

// What each element counted: its source as the sum takes it, kept while the element keeps its
// name and nothing the count reads changed (epoch).
struct CapacityNeedCache::Counted {
  struct Source {
    QString name;
    std::string path;
    CapacitySource source;
    Facts::Entry* facts = nullptr;  // valid while epoch is the current one
    bool vouched = false;           // the watch vouches for the file
    uint64_t epoch = 0;
    uint64_t pass = 0;              // the last count that met the element
  };
  std::unordered_map<const void*, Source> byElement;
  uint64_t epoch = 1;
  uint64_t pass = 0;
};

CapacityNeedCache::CapacityNeedCache() : facts_(std::make_unique<Facts>()), counted_(std::make_unique<Counted>()) {}
CapacityNeedCache::~CapacityNeedCache() = default;

CapacityNeed CapacityNeedCache::need(fileprops::CFileInfo& info, char targetDrive, uint64_t selectionChanges,
                                     const std::function<std::vector<SelectedSource>()>& selected) {
  Context now;
  now.selectionChanges = selectionChanges;
  // Read before any property, so a change made meanwhile is counted at the next call.
  now.infoChanges = info.GetChangeCount();
  now.profileKbps = GetProfileBitRate(info);
  now.decision.settings = ReadDeviceDecisionSettings(info, targetDrive);
  now.decision.drive = targetDrive;
  if (const CDevice* device = now.decision.settings.device) {
    now.decision.deviceKind = device->GetKind();
    now.decision.deviceName = device->GetName();
  }
  facts_->refresh();
  now.factsGeneration = facts_->generation();
  if (upToDate_ && *last_ == now) return need_;
  const bool decisionChanged = !last_ || !(last_->decision == now.decision);
  if (decisionChanged) facts_->newDecisionEpoch();
  // What an element counted holds while the properties, the files' facts and the decision stay.
  if (!last_ || decisionChanged || last_->infoChanges != now.infoChanges || last_->factsGeneration != now.factsGeneration)
    ++counted_->epoch;
  const uint64_t pass = ++counted_->pass;

  const std::vector<SelectedSource> elements = selected();
  std::vector<CapacitySource> sources;
  sources.reserve(elements.size());
  makeRoom(counted_->byElement, elements.size());
  facts_->makeRoomFor(elements.size());
  for (const SelectedSource& element : elements) {
    Counted::Source& kept = counted_->byElement[element.element];
    kept.pass = pass;
    if (kept.epoch == counted_->epoch && kept.vouched && kept.name == element.name) {
      facts_->markUsed(*kept.facts);
      sources.push_back(kept.source);
      continue;
    }
    if (kept.name != element.name || kept.path.empty()) {
      kept.name = element.name;
      kept.path = element.name.toStdString();
    }
    const std::string& path = kept.path;
    CapacitySource& source = kept.source;
    source.restMs = info.GetFileRestTime(path);
    source.fileTimeMs = info.GetFileTime(path);
    Facts::Entry& facts = facts_->entry(path);
    const int titleChange = info.GetFileTitleChange(path);
    if (facts.decisionEpoch != facts_->decisionEpoch() || facts.titleChange != titleChange) {
      facts.needsConversion = NeedsConversionForDevice(now.decision.settings, titleChange, path, facts.kind.kind,
                                                       facts.kind.kbps, facts.kind.fps);
      facts.decisionEpoch = facts_->decisionEpoch();
      facts.titleChange = titleChange;
    }
    source.needsConversion = facts.needsConversion;
    source.sizeBytes = source.needsConversion ? std::nullopt : Facts::readableSize(facts, path);
    kept.facts = &facts;
    kept.vouched = facts.watched;
    kept.epoch = counted_->epoch;
    sources.push_back(source);
  }
  // Forgotten facts leave kept elements pointing nowhere: they count afresh next time.
  if (facts_->trim(sources.size())) ++counted_->epoch;
  if (counted_->byElement.size() > elements.size() + kKeptBeyondSelection)
    std::erase_if(counted_->byElement, [pass](const auto& e) { return e.second.pass != pass; });
  need_ = SumCapacityNeed(sources, now.profileKbps);
  // Facts read during the count may have changed the generation; files the watch cannot
  // vouch for are read again at every call.
  now.factsGeneration = facts_->generation();
  last_ = std::make_unique<Context>(std::move(now));
  upToDate_ = !facts_->anyUnwatched();
  return need_;
}

}  // namespace lp::video
