// The hand-over polling threads of the main window. Every period the recorded-file thread
// hands the TV watchers' recordings (TVOutPut.ini) to the video page, and the feed-import
// thread applies FeedTray's status files to the feed page and hands its converted episodes
// (addfilelist.txt) to the video page. Lines are claimed (lp::handover), so a line that was
// not delivered waits for the next cycle or the next start.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clipkit/Movie.h"
#include "main_window/seams.h"

namespace lp::handover {

// The feed page's operations the status files are applied with, taken from the feed panel.
class FeedPickUp {
 public:
  virtual ~FeedPickUp() = default;
  virtual void ResetBackgroundItemStates() = 0;
  virtual void ApplyItemProgress(const std::string& url, int channel, int state, float percent,
                                 const std::string& videoPath, long long size) = 0;
  virtual void MarkItemConverted(const std::string& convertedPath, const std::string& url) = 0;
  virtual void FindItemByVideoPath(const std::string& path) = 0;
  // Asks the feed manager window to reload its feeds.
  virtual void RequestReload() = 0;
};

// One record of RSSVideoUrl.txt or RSSDonwloading.txt as applied.
struct ProgressRecord {
  int channel = 0;
  std::string url;
  int state = 0;
  float percent = 0;
  long long size = 0;
  std::string path;  // only for the states that carry one
  bool operator==(const ProgressRecord&) const = default;
};

enum class ProgressFile { Conversions, Downloads };

// The records of a progress file, handed to fn one at a time in file order: two lines each, the
// first split at TABs (channel, URL, state, percent, size; missing percent and size are 0). The
// channel is the leading decimal value of its (at most four) characters, 0 when there is none,
// as the feed store numbers a channel by its folder's last four characters. The path of the
// second line is kept for states 8 and 2 (conversions) or 7 and 2 (downloads). A record whose URL
// or state does not parse, or whose path lies outside feedFolder, is skipped. The text is walked
// in place: a file of any number of lines costs one record beside its own bytes.
void ForEachProgressRecord(std::string_view text, ProgressFile kind,
                           const std::filesystem::path& feedFolder,
                           const std::function<void(const ProgressRecord&)>& fn);

// The pairs of RSSVideoName.txt, handed to fn in file order (views into text): a path and its
// URL or "no convert". A pair without second line or with an empty first line (a failed
// conversion) is skipped.
void ForEachResultPair(std::string_view text,
                       const std::function<void(std::string_view path, std::string_view second)>& fn);

// A handed-over line is used only as an absolute path under 4096 bytes without control
// characters that names a regular file (not a link) inside one of folders. The file itself is
// then opened once below the folder the gate checked and read on the polling thread: the folders
// are ones other accounts can write, so anything may stand at the name by the time it is used.
bool IsAcceptableHandedPath(const std::string& line, const std::vector<std::filesystem::path>& folders);
// An accepted line as it is handed on: "." and empty names dropped and ".." taken back where the
// result still names the same file, so that a list which compares paths byte for byte sees one
// file under one name.
std::string PlainHandedPath(const std::string& line);

// Where the cycles look; read again each cycle.
struct PollingFolders {
  std::filesystem::path commonVideos;
  std::filesystem::path commonData;
  std::filesystem::path feedFolder;  // GetRssFolder
  std::filesystem::path saveFolder;  // GetSaveFolder
};
PollingFolders SettingsFolders();

// Longest the close waits for the feed-import thread once asked to stop.
inline constexpr int kFeedImportStopWaitMs = 1000;

class HandOverPolling : public lp::HandOverThreads {
 public:
  struct Options {
    int periodMs = 3000;
    int sendTimeoutMs = 300000;
    std::function<PollingFolders()> folders = SettingsFolders;
    // The feed panel's pick-up handle, asked for each cycle; none while there is no panel.
    std::function<std::shared_ptr<FeedPickUp>()> pickUp;
    // Whether FeedTray is in the middle of an update run.
    std::function<bool()> feedUpdateRunning;
    // Reads a handed-over video for the page, on the polling thread (the page's reader, with the
    // list's picture; none: every probe's answer without a picture).
    std::function<ClipFacts(const clipkit::SourceFile&)> readClip;
  };

  explicit HandOverPolling(Options options);
  ~HandOverPolling() override;

  // Attaches the window and page, then starts the recorded-file and the feed-import thread.
  void Start(MainWindowHost* host, VideoPage* page) override;
  // Attaches the window the cycles hand videos to and the page (none: no file is touched).
  void Attach(MainWindowHost* host, VideoPage* page);
  void Stop() override;
  // Joins the recorded-file thread, whose waits all end within a slice of a stop, and waits for
  // the feed-import thread at most kFeedImportStopWaitMs. A feed-import thread still running then
  // (inside a call to the feed page, which no stop cuts short) is cut off from the window and
  // page (after a send of its in progress, which the stop ends at once) and left to end alone.
  void Join() override;

  // One cycle of each thread (the threads run these; tests call them directly).
  void RecordedFileCycle();
  void FeedImportCycle();

 private:
  // What the threads use; a thread left to end alone keeps it.
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread recorded_;
  std::thread feed_;
};

}  // namespace lp::handover
