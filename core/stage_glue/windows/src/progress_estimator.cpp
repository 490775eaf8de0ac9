/*
 * ConvRateTable keeps learned rates in milliseconds per length unit: one slot for each quality
 * index, with the last slot for copying. The table is stored as little-endian floats in a shared
 * file. ProgressEstimator keeps finished lengths, split into converted and copied, and turns each
 * position update into an Update: bar values, a percent and, when throttling allows, the remaining
 * milliseconds. Rates measured in the run take precedence over stored ones and are written back
 * into the table. The clock can be injected.
 */
#include "app_windows/progress_estimator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/shared_names.h"

namespace lp {

namespace {

// One 4-byte float per slot; the static_assert keeps the file within the shared layer's size
// bound.
constexpr size_t kRateFileBytes = ConvRateTable::kSlots * sizeof(float);
constexpr char kRateFileName[] = "Orvane Corporation/Lumaport 3/lp_convrate.dat";
static_assert(kRateFileBytes <= shared::kRateFileBound);
constexpr int64_t kDisplayEveryMs = 1000;
constexpr int64_t kMeasureBeforeShowingMs = 3000;
constexpr int64_t kShortestShownMs = 1000;
constexpr int64_t kMinute = 60000;

// Rejects NaN, infinity, zero and negative rates when loading, storing and measuring.
bool usableRate(float rate) { return std::isfinite(rate) && rate > 0.0f; }

uint32_t toLittle(uint32_t v) { return std::endian::native == std::endian::little ? v : __builtin_bswap32(v); }

int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The copy index maps to the last slot. Any other index outside 0..kSlots-1 maps to -1, so Get
// answers 0 and Set ignores the value.
int ConvRateTable::slotOf(int index) {
  if (index == kCopyIndex) return kSlots - 1;
  return index >= 0 && index < kSlots ? index : -1;
}

float ConvRateTable::Get(int index) const {
  const int slot = slotOf(index);
  return slot < 0 ? 0.0f : m_Slots[slot];
}

void ConvRateTable::Set(int index, float rate) {
  const int slot = slotOf(index);
  if (slot >= 0 && usableRate(rate)) m_Slots[slot] = rate;
}

// Clear runs first, so a missing or unreadable file leaves every rate at 0. A short file fills
// only the leading slots, extra bytes are ignored, and unusable values load as 0.
void ConvRateTable::Load(const std::filesystem::path& file) {
  Clear();
  std::string bytes;
  if (!shared::readFile(file, shared::entry(kRateFileName), bytes)) return;
  const size_t got = std::min<size_t>(bytes.size(), kRateFileBytes);
  for (size_t slot = 0; slot < got / sizeof(float); ++slot) {
    uint32_t raw = 0;
    std::memcpy(&raw, bytes.data() + slot * sizeof(float), sizeof raw);
    const float rate = std::bit_cast<float>(toLittle(raw));
    m_Slots[slot] = usableRate(rate) ? rate : 0.0f;
  }
}

bool ConvRateTable::Save(const std::filesystem::path& file) const {
  std::string bytes(kRateFileBytes, '\0');
  for (int slot = 0; slot < kSlots; ++slot) {
    const uint32_t raw = toLittle(std::bit_cast<uint32_t>(m_Slots[slot]));
    std::memcpy(bytes.data() + slot * sizeof(float), &raw, sizeof raw);
  }
  // Written relative to its folder as the gate checked it (made when missing): a member may
  // exchange the folder for a link at any moment.
  std::string why;
  const shared::CheckedFolder folder = shared::CheckedFolder::open(file.parent_path(), true, &why);
  if (folder.valid() && folder.writeFile(file.filename().string(), shared::entry(kRateFileName), bytes, &why))
    return true;
  shared::reportFailure(why);
  return false;
}

std::filesystem::path ConvRateTable::FilePath() { return shared::pathOf(kRateFileName); }

// Examples: 754000 ms gives Minutes 12. 95000 ms gives MinutesAndSeconds 1 and 30, because the
// seconds are cut down to a multiple of 10. 45000 ms gives Seconds 45. Exactly 600000 ms is still
// MinutesAndSeconds 10 and 0.
RemainingParts SplitRemaining(int64_t ms) {
  if (ms > 10 * kMinute) return {RemainingParts::Kind::Minutes, ms / kMinute, 0};
  if (ms > kMinute) return {RemainingParts::Kind::MinutesAndSeconds, ms / kMinute, (ms % kMinute) / 10000 * 10};
  return {RemainingParts::Kind::Seconds, ms / 1000, 0};
}

// A null clock falls back to the steady clock. The last display starts at construction, so the
// first estimate appears at least one second later.
ProgressEstimator::ProgressEstimator(Clock clock)
    : m_Clock(clock ? std::move(clock) : Clock(monotonicMs)), m_llLastDisplay(m_Clock()) {}

// Rebuilds all state, including totals, start times and rates, and keeps only the clock.
void ProgressEstimator::Reset(int qualityIndex) {
  *this = ProgressEstimator(m_Clock);
  m_nQuality = qualityIndex;
}

// The previous file counts as done according to its own flag. For example, a 500-unit converted
// file followed by a 300-unit copied one adds 500 to the converted and overall totals, and 300
// becomes current.
void ProgressEstimator::BeginFileProgress(int32_t length, bool convert) {
  if (m_bCurrentConvert) m_llDoneConverted += m_llLastConverted;
  else m_llDoneCopied += m_nLastCopied;
  if (convert) m_llLastConverted = length;
  else m_nLastCopied = length;
  m_bCurrentConvert = convert;
  m_llDoneTotal += m_llCurrentLength;
  m_llCurrentLength = length;
}

// The index of the latest started file is clamped to the last flag.
bool ProgressEstimator::currentFileConverted() const {
  // A file announced beyond the list (the pieces the command-line dialog announces) keeps
  // the last flag; without a list every file counts as converted.
  if (m_ConvertFlags.empty()) return true;
  const size_t index = m_nStartedFiles > 0 ? static_cast<size_t>(m_nStartedFiles - 1) : 0;
  return m_ConvertFlags[std::min(index, m_ConvertFlags.size() - 1)] != 0;
}

ProgressEstimator::Update ProgressEstimator::UpdateRemainingTime(int64_t p, bool hasCurrentBar) {
  Update u;
  bool endJustSet = false;
  if (hasCurrentBar) {
    // The current bar is p/100, except when a copied file's length differs from the previous
    // update's. That file then shows complete at once.
    if (m_llPreviousLength == 0 || m_llPreviousLength == m_llCurrentLength || m_bCurrentConvert) {
      u.currentBar = p / 100;
    } else {
      // A copied file seen for the first time is done at once.
      u.currentBar = CurrentBarRange();
      u.batchBar = m_llDoneTotal / 100;
      endJustSet = true;
    }
  }
  if (m_llCurrentLength <= 0) u.percent = 0;
  else if (endJustSet && CurrentBarRange() != 0 && *u.currentBar == CurrentBarRange()) u.percent = 100;
  else u.percent = p * 100 / m_llCurrentLength;
  m_llPreviousLength = m_llCurrentLength;
  u.showPercent = u.percent < 100;
  // Any nonzero position overrides the batch value with the overall position.
  if (p != 0) u.batchBar = (m_llDoneTotal + p) / 100;
  if (p < 0) return u;

  const int64_t now = m_Clock();
  const bool converted = currentFileConverted();
  // Conversion and copying are timed separately; the first update of each kind only records its
  // start.
  std::optional<int64_t>& start = converted ? m_ConvertStart : m_CopyStart;
  if (!start) {
    start = now;
    return u;
  }
  const int64_t elapsed = now - *start;
  const int64_t divisor = (converted ? m_llDoneConverted : m_llDoneCopied) + p;
  if (elapsed <= 0 || divisor <= 0) return u;  // nothing measured yet: no estimate, no rate
  // For example, 4000 ms over 2000 converted units gives 2 ms per unit.
  const float live = static_cast<float>(elapsed) / static_cast<float>(divisor);
  if (!usableRate(live)) return u;

  float convertRate = 0, copyRate = 0;
  int64_t convertLeft = 0, copyLeft = 0;
  if (converted) {
    convertRate = live;
    convertLeft = m_llConvertTotal - m_llDoneConverted - p;
    // The kind not running now uses this run's measured rate if it has one, else the stored table.
    copyRate = m_fRunCopyRate != 0 ? m_fRunCopyRate : m_Rates.Get(ConvRateTable::kCopyIndex);
    copyLeft = m_llCopyTotal - m_llDoneCopied;
    m_fRunConvertRate = live;
    m_Rates.Set(m_nQuality, live);
  } else {
    copyRate = live;
    copyLeft = m_llCopyTotal - m_llDoneCopied - p;
    convertRate = m_fRunConvertRate != 0 ? m_fRunConvertRate : m_Rates.Get(m_nQuality);
    convertLeft = m_llConvertTotal - m_llDoneConverted;
    m_fRunCopyRate = live;
    m_Rates.Set(ConvRateTable::kCopyIndex, live);
  }
  const int64_t remaining = static_cast<int64_t>(static_cast<float>(convertLeft) * convertRate) +
                            static_cast<int64_t>(static_cast<float>(copyLeft) * copyRate);
  // m_llLastDisplay advances even while the first three seconds hold the estimate back, so it
  // appears at most once a second.
  if (remaining >= kShortestShownMs && now - m_llLastDisplay > kDisplayEveryMs) {
    if (elapsed > kMeasureBeforeShowingMs) u.remainingMs = remaining;
    m_llLastDisplay = now;
  }
  return u;
}

}  // namespace lp
