// LpKzMon's recording monitor: connected to the Korvo server while the service runs, it starts
// a conversion thread for each finished recording. The threads convert one at a time under the
// machine-wide converting mutex (shared with LpMceTray) and hand their outputs over through
// TVOutPut.ini. The monitor keeps its threads: a stop disconnects first, lets waiting threads
// end without converting, stops a running conversion (its output is handed over as its end
// notice says) and joins them all.
#pragma once

#include "feed_tray/output.h"
#include "kz_monitor/korvo.h"
#include "platform/named_object.h"
#include "platform/sleep_inhibitor.h"
#include "recorded_output/recorded_output.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Movie;
class MovieNoticeQueue;

namespace lp::kzmon {

class RecordingMonitor : public KorvoEvents {
 public:
  RecordingMonitor(KorvoServer& server, KorvoNotify& notify, SleepInhibitor& inhibitor,
                   lp::feedtray::OutputTools tools = lp::feedtray::OutputTools::real());
  ~RecordingMonitor() override;  // stops

  // Takes the running mutex and connects to the server: 0, or the negative failure.
  int32_t Start();
  void Stop();

  int32_t OnRecordingEvent(const std::vector<int32_t>& codes, const std::vector<int32_t>& values,
                           const std::vector<std::string>& contentIds) override;

  // A conversion showing no progress after this long is stopped and its output deleted.
  std::chrono::milliseconds startTimeout{30000};

 private:
  void ConvertRecordingThread(const std::string& contentId);
  bool waitForTurn(lp::NamedMutex& converting) const;
  // Watches a started conversion to its end; true when its output is to be handed over.
  bool watchConversion(::Movie& movie, ::MovieNoticeQueue& notices);

  KorvoServer& server_;
  KorvoNotify& notify_;
  SleepInhibitor& inhibitor_;
  lp::feedtray::OutputTools tools_;
  lp::tvwatch::RecordedOutputHandover handover_;
  std::unique_ptr<lp::NamedMutex> running_;
  uint32_t cookie_ = 0;
  bool advised_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace lp::kzmon
