/*
 * Estimates how much space a selection of sources needs on the target and formats the figures for
 * a capacity bar. Each source adds its remaining time at the profile rate when converted, or its
 * proportional size when copied, plus a per-source allowance. KeptClipFacts holds probed facts per
 * path with a change counter. CapacityNeedCache compares that counter, the file-property change
 * count, the selection counter and the conversion settings to return its last sum, and per element
 * redoes the conversion decision only when its name or that context changed.
 */
#include "video/model/capacity.h"


#include <algorithm>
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

// Two decimals of MiB followed by the unit string; e.g. 1572864 bytes gives "1.50".
QString mebibyteText(double bytes) {
  return QString::asprintf("%.2f", bytes / kBytesPerMebibyte) + lp::resString(capacity_strings::kMebibyteUnit);
}

// kbit/s over 8 is bytes per millisecond.
int64_t bytesPerMsOf(int64_t profileKbps) { return profileKbps / 8; }

// Converted sources also mark the need as including a conversion. A copied source without a known
// size adds nothing, not even kPerSourceNeedBytes.
void addSource(CapacityNeed& need, const CapacitySource& source, int64_t bytesPerMs) {
  if (source.needsConversion) {
    need.bytes += static_cast<double>(source.restMs) * static_cast<double>(bytesPerMs) + kPerSourceNeedBytes;
    need.anyConverted = true;
  } else if (source.sizeBytes) {
    need.bytes += SizeShare(*source.sizeBytes, source.restMs, source.fileTimeMs) + kPerSourceNeedBytes;
  }
}

}  // namespace

CapacityNeed SumCapacityNeed(const std::vector<CapacitySource>& sources, int64_t profileKbps) {
  CapacityNeed need;
  const int64_t bytesPerMs = bytesPerMsOf(profileKbps);
  for (const CapacitySource& source : sources) addSource(need, source, bytesPerMs);
  return need;
}

// No reserve while nothing is pending.
double TargetReserveBytes(double totalBytes, double pendingNeedBytes) {
  return pendingNeedBytes == 0 ? 0 : ReserveBytes(totalBytes);
}

double UsedPercent(double freeBytes, double totalBytes) {
  return totalBytes > 0 ? 100 - freeBytes / totalBytes * 100 : 0;
}

// A need below one byte after truncation shows as 0 percent.
double NeedPercent(double neededBytes, double totalBytes) {
  return totalBytes > 0 && static_cast<int64_t>(neededBytes) > 0 ? neededBytes / totalBytes * 100 : 0;
}

// The used part runs from the left, the need part after it, clipped to the right edge and never
// negative; full compares the unclipped percents. Example: left 10, right 210, used 40, need 80
// gives used 10 to 90, need 90 to 210, full.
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

// The library reports the frame rate times 1000, which is rounded here; kind 3 is refined from
// profile and level.
SourceKind ProbeSourceKind(const std::string& path) {
  int profile = 0, level = 0, fpsX1000 = 0;
  SourceKind probed;
  probed.kind = Movie::IsMP4File2(path.c_str(), &profile, &level, &probed.kbps, &fpsX1000);
  probed.fps = RoundedRate(fpsX1000, 1000);
  if (probed.kind == 3) probed.kind = Movie::IsAVCMainProfile(profile, level);
  return probed;
}

// The same result from kept facts, without opening the file.
SourceKind SourceKindOf(const ClipFacts& facts) {
  SourceKind kind{facts.mp4Kind, facts.kbps, RoundedRate(facts.fpsX1000, 1000)};
  if (kind.kind == 3) kind.kind = Movie::IsAVCMainProfile(facts.profile, facts.level);
  return kind;
}

// Every put counts as a change, even with equal facts; the count is what invalidates
// CapacityNeedCache.
void KeptClipFacts::put(const std::string& path, ClipFacts facts) {
  facts_.insert_or_assign(path, std::move(facts));
  ++changes_;
}

// Only an actual removal counts as a change.
void KeptClipFacts::erase(const std::string& path) {
  if (facts_.erase(path) > 0) ++changes_;
}

const ClipFacts* KeptClipFacts::find(const std::string& path) const {
  const auto found = facts_.find(path);
  return found == facts_.end() ? nullptr : &found->second;
}

// Hands the picture out once: the stored size is zeroed and the buffer emptied, so a later call
// gets an empty picture of size 0. An unknown path leaves width and height untouched.
std::vector<uint8_t> KeptClipFacts::takePicture(const std::string& path, int& width, int& height) {
  const auto found = facts_.find(path);
  if (found == facts_.end()) return {};
  width = found->second.pictureWidth;
  height = found->second.pictureHeight;
  found->second.pictureWidth = found->second.pictureHeight = 0;
  return std::exchange(found->second.picture, {});
}

// --- the kept need ------------------------------------------------------------------------

namespace {

// Grows a table to hold n entries without rehashing on the way; never shrinks it.
template <typename Table>
void makeRoom(Table& table, size_t n) {
  // Reserves only when n exceeds what the current buckets hold at the maximum load factor.
  if (static_cast<double>(n) > static_cast<double>(table.bucket_count()) * table.max_load_factor()) table.reserve(n);
}

// Elements counted beyond the current selection before unused ones are forgotten.
constexpr size_t kKeptBeyondSelection = 1024;

}  // namespace

// Everything need() compares to decide that its previous sum still stands.
struct CapacityNeedCache::Context {
  uint64_t selectionChanges = 0;
  uint64_t infoChanges = 0;
  uint64_t factsChanges = 0;
  int64_t profileKbps = 0;
  // What the decision whether a source is converted depends on besides the source.
  struct Decision {
    DeviceDecisionSettings settings;
    char drive = 0;
    // Kind and name are compared as well as the settings, so a device whose kind or name changed
    // counts as a change.
    int deviceKind = 0;
    QString deviceName;
    bool operator==(const Decision&) const = default;
  } decision;
  bool operator==(const Context&) const = default;
};

// What each element counted, kept while the element keeps its name and nothing the count reads
// changed (epoch).
struct CapacityNeedCache::Counted {
  struct Source {
    QString name;
    CapacitySource source;
    uint64_t epoch = 0;
    uint64_t pass = 0;  // the last count that met the element
  };
  // Keyed by element address; an address reused by another element is caught by the name check.
  std::unordered_map<const void*, Source> byElement;
  std::vector<SelectedSource> selection;  // empty between counts; its room stays
  // Starts at 1, so a freshly created entry, whose epoch is 0, is always counted.
  uint64_t epoch = 1;
  uint64_t pass = 0;
  ConversionSettingsReader settings;  // read again only after a change of the stores
};

CapacityNeedCache::CapacityNeedCache() : counted_(std::make_unique<Counted>()) {}
CapacityNeedCache::~CapacityNeedCache() = default;

// Builds the context and returns the cached sum when it is identical. Otherwise it bumps the epoch
// if anything besides the selection changed, has the caller fill the selection, recounts stale
// elements, sums all of them and prunes.
CapacityNeed CapacityNeedCache::need(fileprops::CFileInfo& info, const KeptClipFacts& kept, char targetDrive,
                                     uint64_t selectionChanges,
                                     const std::function<void(std::vector<SelectedSource>&)>& selected) {
  Context now;
  now.selectionChanges = selectionChanges;
  // Read before any property, so a change made meanwhile is counted at the next call.
  now.infoChanges = info.GetChangeCount();
  now.factsChanges = kept.changeCount();
  const ConversionSettings& settings = counted_->settings.read(info, targetDrive);
  now.profileKbps = settings.profileKbps;
  now.decision.settings = settings.decision;
  now.decision.drive = targetDrive;
  if (const CDevice* device = now.decision.settings.device) {
    now.decision.deviceKind = device->GetKind();
    now.decision.deviceName = device->GetName();
  }
  // When only the selection changed the epoch stays, so met elements keep their counts while the
  // sum is redone.
  if (last_ && *last_ == now) return need_;
  // What an element counted holds while the properties, the kept facts and the decision stay.
  if (!last_ || !(last_->decision == now.decision) || last_->infoChanges != now.infoChanges ||
      last_->factsChanges != now.factsChanges)
    ++counted_->epoch;
  // Marks the elements met in this count, for pruning.
  const uint64_t pass = ++counted_->pass;

  std::vector<SelectedSource>& elements = counted_->selection;
  selected(elements);
  makeRoom(counted_->byElement, elements.size());
  // Summed in the selection's order as it is met, which keeps the sum of a fresh count.
  CapacityNeed need;
  const int64_t bytesPerMs = bytesPerMsOf(now.profileKbps);
  static const ClipFacts kUnread;  // a source never read (a capsule, a content item): no kind, no size
  for (const SelectedSource& element : elements) {
    // A new element gets an entry with epoch 0, which forces a count.
    Counted::Source& counted = counted_->byElement[element.element];
    counted.pass = pass;
    if (counted.epoch != counted_->epoch || counted.name != *element.name) {
      counted.name = *element.name;
      const std::string path = element.name->toStdString();
      const ClipFacts* found = kept.find(path);
      const ClipFacts& facts = found ? *found : kUnread;
      const SourceKind kind = SourceKindOf(facts);
      const fileprops::CFileInfo::LengthProperties lengths = info.GetFileLengthProperties(path);
      CapacitySource& source = counted.source;
      source.restMs = lengths.restMs;
      source.fileTimeMs = lengths.timeMs;
      source.needsConversion = NeedsConversionForDevice(now.decision.settings, lengths.titleChange, path, kind.kind,
                                                        kind.kbps, kind.fps, &facts);
      // A size only for copied sources whose kept facts give a positive size.
      source.sizeBytes = !source.needsConversion && found && facts.sizeBytes > 0 ? std::optional(facts.sizeBytes)
                                                                                  : std::nullopt;
      counted.epoch = counted_->epoch;
    }
    addSource(need, counted.source, bytesPerMs);
  }
  // Pruning waits until more than 1024 entries beyond the selection pile up, then drops every
  // entry not met in this pass.
  if (counted_->byElement.size() > elements.size() + kKeptBeyondSelection)
    std::erase_if(counted_->byElement, [pass](const auto& e) { return e.second.pass != pass; });
  // Clearing keeps the vector's room for the next count.
  elements.clear();
  need_ = need;
  last_ = std::make_unique<Context>(std::move(now));
  return need_;
}

}  // namespace lp::video
