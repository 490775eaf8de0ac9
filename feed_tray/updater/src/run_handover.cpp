/*
 * Hands the run's results to the main program through files. Video paths wait in pendingAddFiles_,
 * mirrored in the journal, until they are appended to the add-file list, and the status files tell
 * where the run stands. pendingAddFiles_ is read and changed here only under the run's mutex.
 */
#include "feed_tray/run_handover.h"

#include "handover/handover.h"
#include "platform/lock_holders.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace lp::feedtray {

// Appends the lines in order and stops at the first that fails, returning that line and all after
// it: of five lines where the third fails, the last three come back. With no feed folder nothing
// is tried and every line is returned.
std::vector<std::string> AppendAddFileLines(const std::string& feedFolder, std::vector<std::string> lines) {
  // Said once while lines wait, however many runs and starts try them meanwhile.
  static std::atomic<bool> said{false};
  if (lines.empty()) return lines;
  const std::string list = feedFolder + "/" + kAddFileListFile;
  auto unsent = lines.begin();
  if (!feedFolder.empty())
    while (unsent != lines.end() && handover::AppendHandoverLine(list, *unsent)) ++unsent;
  lines.erase(lines.begin(), unsent);
  if (lines.empty()) {
    // Once everything is sent the flag resets, so a later failure is reported again.
    said = false;
  } else if (!said.exchange(true)) {
    // Lock holders are looked up only when there is a list path to ask about.
    const std::string holders = feedFolder.empty() ? std::string() : describeHolders(lockHolders({list}));
    const std::string text = "FeedTray: " + std::to_string(lines.size()) + " video(s) wait to be added to " +
                             (feedFolder.empty() ? std::string(kAddFileListFile) : list) +
                             (holders.empty() ? std::string(", which could not be written")
                                              : ", whose lock is held by " + holders) +
                             "; they are added at a later run, the first " + lines.front();
    std::fprintf(stderr, "%s\n", text.c_str());
    ::syslog(LOG_WARNING, "%s", text.c_str());
  }
  return lines;
}

void RunHandover::resumeLines(const std::vector<std::string>& lines) {
  std::lock_guard lock(run_.mutex);
  pendingAddFiles_ = lines;
}

void RunHandover::addConverted(const std::string& url, const std::vector<std::string>& files) {
  std::lock_guard lock(run_.mutex);
  pendingAddFiles_.insert(pendingAddFiles_.end(), files.begin(), files.end());
  // The episode's first output is journaled together with the whole pending list, so a crash keeps
  // both.
  journal_.addConverted(url, files.empty() ? std::string() : files.front(), pendingAddFiles_);
}

void RunHandover::addDownloadedEpisodes() {
  std::lock_guard lock(run_.mutex);
  // Only downloaded, unrefused episodes whose paths have no control character become add-file
  // lines.
  for (const auto& entry : run_.downloads)
    if (entry->item->itemStatus == feeds::kItemDownloaded && !entry->refused &&
        !HasControlCharacter(entry->item->itemVideoPath))
      pendingAddFiles_.push_back(entry->item->itemVideoPath);
  journal_.setPendingLines(pendingAddFiles_);
}

void RunHandover::WriteAddFileList() {
  std::string folder = settings_.rssFolder();
  std::lock_guard lock(run_.mutex);
  if (pendingAddFiles_.empty()) return;
  // Lines that could not be appended stay pending, and in the journal, for a later try.
  pendingAddFiles_ = AppendAddFileLines(folder, std::move(pendingAddFiles_));
  journal_.setPendingLines(pendingAddFiles_);
}

void RunHandover::clearResultSection() {
  handover::WriteStatusFile(StatusFilePath(kAutoUpdateFile), {});
}

void RunHandover::writeResults(bool converted) {
  // The progress files go before the results are written.
  handover::RemoveStatusFile(StatusFilePath(kVideoUrlFile));
  handover::RemoveStatusFile(StatusFilePath(kDownloadingFile));
  {
    // The results first: a reader that sees the section finds them whole.
    std::lock_guard lock(run_.mutex);
    handover::WriteStatusFile(StatusFilePath(kVideoNameFile), VideoNameText(run_.downloads, converted));
  }
  handover::WriteStatusFile(StatusFilePath(kAutoUpdateFile), kAutoUpdateSection);
}

void RunHandover::removeStatusFiles() {
  for (const char* name : {kAutoUpdateFile, kVideoNameFile, kDownloadingFile, kVideoUrlFile})
    handover::RemoveStatusFile(StatusFilePath(name));
}

void RunHandover::writeAutoStop() { handover::WriteStatusFile(StatusFilePath(kAutoStopFile), {}); }

}  // namespace lp::feedtray
