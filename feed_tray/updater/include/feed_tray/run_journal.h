// The run journal: while an update run is open it names, in a per-user file replaced
// atomically at each change, what a crash would leave behind: temporary downloads, the
// conversion output, division placeholders, the lines not yet appended to addfilelist.txt, and
// the episodes downloaded (address and file), which the store may not show yet, and each
// episode's converted output. The next start finishes such a run as a stop would. A run that
// ends (or is finished so) leaves a closed journal carrying what it could not finish: the lines
// no append took yet, and, after a stop, the episodes downloaded but not converted, for the next
// run to convert.
#pragma once

#include "clipkit/left_output.h"
#include "feeds/feed_settings.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lp::feedtray {

class RunJournal {
 public:
  enum Kind : char { kTemporary = 'T', kPlaceholder = 'P' };

  struct Downloaded {
    std::string url, file;
    bool operator==(const Downloaded&) const = default;
  };
  struct Contents {
    bool open = false;  // a run was open when the journal was last written
    std::vector<std::string> temporaries, placeholders, lines;
    std::vector<clipkit::OutputClaim> outputs;
    // The finished downloads; of a closed journal, those carried over to the next run.
    std::vector<Downloaded> downloaded;
    // url and first output of each episode whose conversion ended ("" when it failed).
    std::vector<Downloaded> converted;
  };

  // The journal of the calling user.
  static std::string defaultPath();

  explicit RunJournal(std::string path = defaultPath());

  // The run opens (a journal naming only what was carried over is written) and closes: the
  // file is replaced by one carrying the pending lines and, with carryDownloads (a stopped
  // run), the downloads neither converted nor handed over themselves; removed when none is left.
  void open(const std::vector<Downloaded>& carried = {}, const std::vector<std::string>& lines = {});
  void close(bool carryDownloads = false);
  void add(Kind kind, const std::string& path);
  void remove(Kind kind, const std::string& path);
  void addOutput(const clipkit::OutputClaim& output);
  void removeOutput(const std::string& output);
  void setPendingLines(const std::vector<std::string>& lines);
  // An episode's enclosure now lies in file (kept until the run closes).
  void addDownloaded(const std::string& url, const std::string& file);
  // An episode's conversion ended with output ("" when it failed), and the hand-over lines
  // pending now include its files: one write, so a crash never hands over an output whose
  // episode the next run would convert again.
  void addConverted(const std::string& url, const std::string& output,
                    const std::vector<std::string>& pendingLines);

  // What a finished-off run left: a closed journal naming the unconverted downloads and the
  // lines still to append, or none.
  static void carryOver(const std::string& path, const std::vector<Downloaded>& downloaded,
                        const std::vector<std::string>& lines = {});

  static bool read(const std::string& path, Contents& contents);

 private:
  void writeLocked();

  std::mutex mutex_;
  std::string path_;
  bool open_ = false;
  std::multiset<std::pair<char, std::string>> files_;
  std::vector<clipkit::OutputClaim> outputs_;
  std::vector<std::string> lines_;
  std::set<std::string> handedOver_;  // every line of the run, appended or pending
  std::vector<Downloaded> downloaded_;
  std::vector<Downloaded> converted_;
};

// Finishes a run the journal shows open, as a stop would: its files are removed (only inside
// channel folders of the feed folder and inside the save folder; of the output and the
// placeholders only what still is the dead run's own: empty reservations and partial data),
// pending lines appended to addfilelist.txt (those an append refuses stay in the journal, also
// in a closed one, for every later start and run to try), in every channel that can be claimed an episode whose download the journal
// names (its file still there) becomes 2 with that file, like one left converting (8), and
// records its finished output as its converted file; other episodes left in state 7 become 0;
// the progress and result files are deleted and RSSAutoStop.txt written. The journal is then
// replaced by one carrying the downloads no conversion took (and that were not handed over
// themselves) to the next run, or removed. False when no run was open (a carrying journal
// stays).
bool FinishInterruptedRun(const std::string& journalPath, feeds::FeedSettings& settings);

}  // namespace lp::feedtray
