// The capacity bar's arithmetic without widgets: what the selected sources need on the device,
// the reserve kept free there, the used and needed shares, where the bar's parts lie and the
// texts beside it. The page reads the volume, the selection and the settings and hands them in.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clipkit/Movie.h"

namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// Bytes every source adds beside its data, as the device batch counts it.
inline constexpr double kPerSourceNeedBytes = 10000;

// Resource strings of the bar's texts.
namespace capacity_strings {
inline constexpr int kMebibyteUnit = 223;
inline constexpr int kSizeTitle = 14036;
inline constexpr int kFreeTitle = 14037;
inline constexpr int kNeedTitle = 14038;
}  // namespace capacity_strings

// One selected source as the bar counts it.
struct CapacitySource {
  int64_t restMs = 0;      // what is still to be sent
  int64_t fileTimeMs = 0;  // the whole length
  bool needsConversion = true;
  std::optional<int64_t> sizeBytes;  // a copied source's size; empty when it cannot be opened
};

struct CapacityNeed {
  double bytes = 0;
  bool anyConverted = false;  // a reserve is due
};
// A converted source needs rest x (profileKbps / 8, whole) + 10,000 bytes, whatever part of it
// was sent before; a copied one its size x rest / length + 10,000; a copy that cannot be opened
// nothing.
CapacityNeed SumCapacityNeed(const std::vector<CapacitySource>& sources, int64_t profileKbps);

// Bytes kept free on a target of totalBytes: 5 %, at most 100 MiB; none while nothing is
// pending.
double TargetReserveBytes(double totalBytes, double pendingNeedBytes);

// 100 - free / total x 100; 0 without a size.
double UsedPercent(double freeBytes, double totalBytes);
// need / total x 100; 0 without a size or without a whole byte needed.
double NeedPercent(double neededBytes, double totalBytes);

// The bar's parts as pixel columns, each [begin, end), inside the inner rectangle
// [innerLeft, innerRight).
struct CapacityBarLayout {
  int usedBegin = 0, usedEnd = 0;  // empty when nothing is used or the share is unknown (< 0)
  int needBegin = 0, needEnd = 0;  // stops at the inner right edge
  bool full = false;               // used + needed reaches 100 %: the needed part is red
  bool operator==(const CapacityBarLayout&) const = default;
};
CapacityBarLayout LayOutCapacityBar(int innerLeft, int innerRight, double usedPercent, double needPercent);

// The six texts beside the bar: the device's size, its free space and the need in MiB with
// two decimals, and the three titles. The page keeps them all empty while the volume cannot be
// read.
struct CapacityTexts {
  QString sizeTitle, freeTitle, needTitle;
  QString size, free, need;
  bool operator==(const CapacityTexts&) const = default;
};
CapacityTexts MakeCapacityTexts(double totalBytes, double freeBytes, double neededBytes);

// The MP4 kind of a source as the conversion tests take it: Movie::IsMP4File2's kind (3 refined
// by Movie::IsAVCMainProfile), its video kbit/s and its frame rate rounded half up.
struct SourceKind {
  int kind = 0;
  int kbps = 0;
  int fps = 0;
};
SourceKind ProbeSourceKind(const std::string& path);
// The same from a clip's one read.
SourceKind SourceKindOf(const ClipFacts& facts);

// What one read of each listed clip told (Movie::ReadClip), kept beside the per-file properties
// so the list's texts and the capacity bar never open the clip again; its list picture is kept
// until the element takes it. UI thread only.
class KeptClipFacts {
 public:
  void put(const std::string& path, ClipFacts facts);
  void erase(const std::string& path);
  // Null when the path was never read.
  const ClipFacts* find(const std::string& path) const;
  // The kept picture (moved out; empty when none), with its size.
  std::vector<uint8_t> takePicture(const std::string& path, int& width, int& height);
  // Grows with every put and erase.
  uint64_t changeCount() const { return changes_; }

 private:
  std::unordered_map<std::string, ClipFacts> facts_;
  uint64_t changes_ = 0;
};

// A selected source as the list holds it: its element (any key that stays the element's while it
// lives) and its file name, read where the element holds it while a count runs.
struct SelectedSource {
  const void* element = nullptr;
  const QString* name = nullptr;
};

// What the selected sources need on the device, counted from what is kept of each source (its
// properties and its clip's one read, never the file itself: a paint opens nothing), and
// recounted only when something it depends on may have changed: the selection (selectionChanges
// grows with each of its changes), the per-file properties, the kept facts, the settings or the
// device. What each element counts is kept by element while its name and all of those stay, so
// a change of the selection alone recounts nothing for the elements counted before. The answer
// always equals counting afresh. UI thread only.
class CapacityNeedCache {
 public:
  CapacityNeedCache();
  ~CapacityNeedCache();
  CapacityNeedCache(const CapacityNeedCache&) = delete;
  CapacityNeedCache& operator=(const CapacityNeedCache&) = delete;

  // selected appends the selected sources in the list's order to an empty selection, whose room
  // is kept from count to count.
  CapacityNeed need(fileprops::CFileInfo& info, const KeptClipFacts& kept, char targetDrive,
                    uint64_t selectionChanges,
                    const std::function<void(std::vector<SelectedSource>& selection)>& selected);

 private:
  struct Context;
  struct Counted;
  std::unique_ptr<Counted> counted_;    // what each element counted, by element
  std::unique_ptr<Context> last_;       // what the last count was made under; empty: none yet
  CapacityNeed need_;
};

}  // namespace lp::video
