#include "video/model/capacity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "clipkit/Movie.h"
#include "platform/resources.h"
#include "video/model/batch_rules.h"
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

SourceKind SourceKindCache::probe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    entries_.erase(path);
    return ProbeSourceKind(path);
  }
  const int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto found = entries_.find(path);
  if (found == entries_.end() || found->second.size != st.st_size || found->second.mtimeNs != mtimeNs)
    found = entries_.insert_or_assign(path, Entry{st.st_size, mtimeNs, ProbeSourceKind(path)}).first;
  found->second.used = true;
  return found->second.kind;
}

void SourceKindCache::trim(size_t maxKept) {
  if (entries_.size() > maxKept) std::erase_if(entries_, [](const auto& entry) { return !entry.second.used; });
  for (auto& entry : entries_) entry.second.used = false;
}

}  // namespace lp::video
