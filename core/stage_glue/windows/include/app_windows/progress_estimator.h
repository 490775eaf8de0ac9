// The arithmetic behind the progress window (CPnProgressDlg), without widgets: the bars, the
// percentage and the remaining-time estimate of a batch of converted and copied files, and the
// table of conversion rates this machine reached per quality, kept in "lp_convrate.dat".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lp {

// Milliseconds of elapsed time per unit of length, one slot per quality 0-8; copies use slot 8
// (index -1). 0 is unknown. Only finite positive rates are ever kept.
class ConvRateTable {
 public:
  static constexpr int kSlots = 9;
  static constexpr int kCopyIndex = -1;

  float Get(int index) const;
  // An index outside -1..8 or a rate that is not finite and positive stores nothing.
  void Set(int index, float rate);
  void Clear() { m_Slots.fill(0.0f); }

  // The leading slots from at most 36 bytes of a regular file (no symbolic link); slots a
  // short or missing file leaves out, and slots not finite or negative, are 0.
  void Load(const std::filesystem::path& file);
  // The nine slots as 36 little-endian floats, replaced atomically relative to the file's
  // folder as the shared-names gate opened and checked it, its folders of the table made
  // (shared, 2770) when missing; false when not written (said on stderr and in the system log).
  bool Save(const std::filesystem::path& file) const;
  // common application data / "Orvane Corporation" / "Lumaport 3" / "lp_convrate.dat".
  static std::filesystem::path FilePath();

 private:
  static int slotOf(int index);
  std::array<float, kSlots> m_Slots{};
};

// How a remaining time is told: whole minutes above 10 minutes, minutes and tens of seconds
// above one minute, seconds up to one minute.
struct RemainingParts {
  enum class Kind { Minutes, MinutesAndSeconds, Seconds } kind = Kind::Seconds;
  int64_t first = 0;   // minutes, or seconds for Kind::Seconds
  int64_t second = 0;  // tens of seconds, in seconds (Kind::MinutesAndSeconds)
};
RemainingParts SplitRemaining(int64_t remainingMs);

class ProgressEstimator {
 public:
  using Clock = std::function<int64_t()>;  // monotonic milliseconds

  explicit ProgressEstimator(Clock clock = {});

  // A new batch: everything cleared (the rate table too: the owner loads it).
  void Reset(int qualityIndex);
  ConvRateTable& Rates() { return m_Rates; }
  const ConvRateTable& Rates() const { return m_Rates; }

  void SetTotalLength(int64_t total) { m_llBatchTotal = total; }
  void SetConvertFlags(std::vector<int32_t> flags) { m_ConvertFlags = std::move(flags); }
  void SetConvertTotal(int64_t total) { m_llConvertTotal = total; }
  void SetCopyTotal(int64_t total) { m_llCopyTotal = total; }
  // A file is announced (ShowNextFileName).
  void AnnounceFile() { ++m_nStartedFiles; }
  // A video file's conversion or copy starts; the current-file bar's range is length / 100.
  void BeginFileProgress(int32_t length, bool convert);
  // Cancel: the file lengths are forgotten.
  void OnCancelled() { m_llCurrentLength = m_llPreviousLength = 0; }

  struct Update {
    std::optional<int64_t> currentBar;  // position; set to the range's end for a copied file
    std::optional<int64_t> batchBar;
    int64_t percent = 0;
    bool showPercent = false;             // below 100
    std::optional<int64_t> remainingMs;  // to be shown now
  };
  // One tick at position p of the current file. hasCurrentBar is false in the photo layouts.
  Update UpdateRemainingTime(int64_t position, bool hasCurrentBar = true);

  int64_t CurrentBarRange() const { return m_llCurrentLength / 100; }
  int64_t BatchBarRange() const { return m_llBatchTotal / 100; }

 private:
  bool currentFileConverted() const;

  Clock m_Clock;
  int64_t m_llLastDisplay = 0;
  ConvRateTable m_Rates;
  int m_nQuality = 2;
  int64_t m_llCurrentLength = 0, m_llPreviousLength = 0;
  int64_t m_llLastConverted = 0;
  int32_t m_nLastCopied = 0;
  bool m_bCurrentConvert = false;
  int m_nStartedFiles = 0;
  int64_t m_llBatchTotal = 0, m_llDoneTotal = 0, m_llDoneConverted = 0, m_llDoneCopied = 0;
  int64_t m_llConvertTotal = 0, m_llCopyTotal = 0;
  std::optional<int64_t> m_ConvertStart, m_CopyStart;  // unset until the kind's first tick
  float m_fRunConvertRate = 0, m_fRunCopyRate = 0;
  std::vector<int32_t> m_ConvertFlags;
};

}  // namespace lp
