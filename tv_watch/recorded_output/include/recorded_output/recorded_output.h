// What both TV converters (LpMceTray, LpKzMon) do with a converted recording: FeedTray's
// division or device name with thumbnails, then each resulting file as a line of TVOutPut.ini
// for the main program's video list. Lines that could not be appended are kept and tried
// again at the next poll or hand-over.
#pragma once

#include "feed_tray/output.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lp::tvwatch {

// The position (ms of source) past which a conversion of mode is stopped.
inline constexpr int64_t kConversionLimitAboveMode8 = 118'800'000;
int64_t ConversionLimit(int mode);

// TVOutPut.ini in the common application data folder.
std::string TvOutputPath();

class RecordedOutputHandover {
 public:
  // Finishes output, reached by its name in folder (the folder its conversion wrote in), and
  // hands over every file it became (never an empty name or an empty file). True when all
  // lines reached TVOutPut.ini.
  bool Finish(int folder, const std::string& output, int mode, const lp::feedtray::OutputTools& tools);
  // Finishes output and keeps its files' lines for the next Flush; takes no lock of others.
  void FinishOutput(int folder, const std::string& output, int mode, const lp::feedtray::OutputTools& tools);
  // Appends the kept lines in order, stopping at the first that fails. True when none is left.
  // The lock waits end at *stop (without stop: at the process's stop request).
  bool Flush(const std::atomic<bool>* stop = nullptr);
  // Waits for a flush in progress.
  std::vector<std::string> pending() const;

 private:
  bool flushLocked(const std::atomic<bool>* stop);
  mutable std::mutex mutex_;  // conversion threads hand over while others may flush
  std::vector<std::string> pending_;
};

}  // namespace lp::tvwatch
