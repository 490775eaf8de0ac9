// Conversion and division of an update run's downloaded episodes, on the UI thread: one
// converter at a time through Movie, RSSVideoUrl.txt written by timer 4 while it converts,
// each output finished by FinishConvertedOutput (divided or given a device name) and its files
// handed over as lines of addfilelist.txt. What a crash would leave (the output, the division's
// placeholders) is in the run journal while it exists.
#pragma once

#include "clipkit/Movie.h"
#include "feed_tray/output.h"
#include "feed_tray/run_handover.h"
#include "feed_tray/run_journal.h"
#include "feed_tray/run_state.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lp::feedtray {

// End code of a conversion that did not start.
inline constexpr int kStartFailed = 255;

class EpisodeConversion : public QObject, public MovieNoticeSink {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<OutputTools()> outputTools;  // the conversion library's steps after it
    std::function<bool()> converting;          // the run converts and is not being stopped
    std::function<void()> finished;            // the last episode's conversion ended
  };
  // finalMs: how long the final progress stays before finished, so the main program's poller
  // sees every episode's last record.
  EpisodeConversion(RunState& run, RunJournal& journal, RunHandover& handover, int progressMs,
                    int finalMs, Hooks hooks);

  // The run's downloaded episodes (2 or 4) become its sources; false when there are none.
  bool pickSources();
  // Converts the sources one by one; finished follows the end of the last.
  void start();
  // A stop: the converter is deleted (its end notice dropped) and only the output it was
  // writing is deleted.
  void stop();
  void stopProgress() { progressTimer_.stop(); }
  // The run is over: no sources remain.
  void clear();

  // Notices of the converter.
  void onMovieNotice(unsigned msg, int code) override;

 private:
  void ConvertNextDownload();
  // Codes 1, 2 and 4 keep the output; kStartFailed (nothing was made) deletes nothing; any
  // other code deletes the output, as a stop does: only what still is the conversion's own.
  void OnEndOfTranscode(int code);
  void WriteConvertProgress(bool final);

  RunState& run_;
  RunJournal& journal_;
  RunHandover& handover_;
  Hooks hooks_;
  QTimer progressTimer_;  // 4
  QTimer finalTimer_;     // from the final progress to finished
  std::vector<std::shared_ptr<DownloadEntry>> sources_;
  size_t nextSource_ = 0;
  std::shared_ptr<DownloadEntry> currentSource_;
  std::string currentOutput_;
  std::unique_ptr<Movie> converter_;
  int conversionMode_ = 0;
  int largestPercent_ = 0;
  int64_t sourceDurationMs_ = 0;
};

}  // namespace lp::feedtray
