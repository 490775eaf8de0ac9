// What an update run hands over when it ends: the result files in the common videos folder
// (RSSVideoName.txt before RSSAutoUpdate.ini gets its section, RSSAutoStop.txt after a stop) and
// the lines for addfilelist.txt, which stay pending, in the journal too, until an append takes
// them. The progress files are the downloads' and the conversion's own.
#pragma once

#include "feed_tray/run_journal.h"
#include "feed_tray/run_state.h"
#include "feeds/feed_settings.h"

#include <string>
#include <vector>

namespace lp::feedtray {

class RunHandover {
 public:
  RunHandover(feeds::FeedSettings& settings, RunState& run, RunJournal& journal)
      : settings_(settings), run_(run), journal_(journal) {}

  // A run opens: the lines the journal carried (those no append took yet) are this run's to
  // append at its end.
  void resumeLines(const std::vector<std::string>& lines);
  // The conversion of the episode at url ended: the files it made are lines to hand over.
  void addConverted(const std::string& url, const std::vector<std::string>& files);
  // Without conversion the lines are the downloaded episodes' own files.
  void addDownloadedEpisodes();
  // Appends the pending lines to addfilelist.txt; a line that fails stays pending. At a stop
  // each is tried once, without waiting for the file's lock.
  void WriteAddFileList();

  // The downloads begin: RSSAutoUpdate.ini loses its section.
  static void clearResultSection();
  // Any thread but the UI one: the progress files go, then the results are written.
  void writeResults(bool converted);
  // After a stop: the four status files go (any thread), RSSAutoStop.txt is written.
  static void removeStatusFiles();
  static void writeAutoStop();

 private:
  feeds::FeedSettings& settings_;
  RunState& run_;
  RunJournal& journal_;
  std::vector<std::string> pendingAddFiles_;  // guarded by the run's mutex
};

// Appends lines, in order, to addfilelist.txt of feedFolder: the lines left (the first an append
// refused and those after it) are returned. While lines are left, that is said once (stderr,
// system log), with who holds the file's lock.
std::vector<std::string> AppendAddFileLines(const std::string& feedFolder, std::vector<std::string> lines);

}  // namespace lp::feedtray
