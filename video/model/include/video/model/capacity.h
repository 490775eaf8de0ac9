// The capacity bar's arithmetic without widgets: what the selected sources need on the device,
// the reserve kept free there, the used and needed shares, where the bar's parts lie and the
// texts beside it. The page reads the volume, the selection and the settings and hands them in.
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// A source's size when it opens for reading (a FIFO is never waited for); empty otherwise.
std::optional<int64_t> ReadableFileSize(const std::string& path);

// The MP4 kind of a source as the conversion tests take it: Movie::IsMP4File2's kind (3 refined
// by Movie::IsAVCMainProfile), its video kbit/s and its frame rate rounded half up.
struct SourceKind {
  int kind = 0;
  int kbps = 0;
  int fps = 0;
};
SourceKind ProbeSourceKind(const std::string& path);

// ProbeSourceKind's answers kept per path while the file keeps its size and modification time,
// so a redraw over hundreds of sources opens none of them again. UI thread only.
class SourceKindCache {
 public:
  SourceKind probe(const std::string& path);
  // Forgets the paths not probed since the last call when more than maxKept are held.
  void trim(size_t maxKept);

 private:
  struct Entry {
    off_t size = 0;
    int64_t mtimeNs = 0;
    SourceKind kind;
    bool used = true;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace lp::video
