#include "feed_tray/run_handover.h"

#include "handover/handover.h"

namespace lp::feedtray {

void RunHandover::journalPendingLines() {
  std::lock_guard lock(run_.mutex);
  journal_.setPendingLines(pendingAddFiles_);
}

void RunHandover::addConverted(const std::string& url, const std::vector<std::string>& files) {
  std::lock_guard lock(run_.mutex);
  pendingAddFiles_.insert(pendingAddFiles_.end(), files.begin(), files.end());
  journal_.addConverted(url, files.empty() ? std::string() : files.front(), pendingAddFiles_);
}

void RunHandover::addDownloadedEpisodes() {
  std::lock_guard lock(run_.mutex);
  for (const auto& entry : run_.downloads)
    if (entry->item->itemStatus == feeds::kItemDownloaded && !entry->refused &&
        !HasControlCharacter(entry->item->itemVideoPath))
      pendingAddFiles_.push_back(entry->item->itemVideoPath);
  journal_.setPendingLines(pendingAddFiles_);
}

void RunHandover::WriteAddFileList() {
  std::string folder = settings_.rssFolder();
  std::lock_guard lock(run_.mutex);
  if (folder.empty() || pendingAddFiles_.empty()) return;
  std::string list = folder + "/" + kAddFileListFile;
  auto unsent = pendingAddFiles_.begin();
  while (unsent != pendingAddFiles_.end() && handover::AppendHandoverLine(list, *unsent)) ++unsent;
  pendingAddFiles_.erase(pendingAddFiles_.begin(), unsent);
  journal_.setPendingLines(pendingAddFiles_);
}

bool RunHandover::hasPendingLines() {
  std::lock_guard lock(run_.mutex);
  return !pendingAddFiles_.empty();
}

void RunHandover::clearResultSection() {
  handover::WriteStatusFile(StatusFilePath(kAutoUpdateFile), {});
}

void RunHandover::writeResults(bool converted) {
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
