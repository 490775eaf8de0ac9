/*
 * Hands converted recordings over to TVOutPut.ini. FinishOutput keeps the non-empty files that
 * FeedTray's finishing produced in a pending list. Flush then appends them in order under the
 * shared lock name and keeps the ones that failed for the next call. One mutex guards that list
 * for both paths.
 */
#include "recorded_output/recorded_output.h"

#include "handover/handover.h"
#include "platform/global_names.h"
#include "platform/shared_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <iterator>

namespace lp::tvwatch {

namespace {

// Indexed by mode 0 to 8; any other mode gets kConversionLimitAboveMode8.
constexpr int64_t kLimitByMode[] = {9'600'000,  28'800'000, 36'000'000, 64'800'000, 36'000'000,
                                    64'800'000, 64'800'000, 36'000'000, 64'800'000};

// path names a non-empty regular file in folder (its own), a link not followed.
bool nonEmptyFile(int folder, const std::string& path) {
  struct stat st {};
  // Only the last path component is looked up in folder, so a path with directories is checked as
  // a name inside folder itself.
  return !path.empty() &&
         ::fstatat(folder, std::filesystem::path(path).filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

int64_t ConversionLimit(int mode) {
  // For example, mode 3 gives 64,800,000, while mode 9 or -1 falls through to 118,800,000.
  if (mode >= 0 && mode < static_cast<int>(std::size(kLimitByMode))) return kLimitByMode[mode];
  return kConversionLimitAboveMode8;
}

std::string TvOutputPath() { return lp::shared::pathOf(lp::handover::kRecordedFile).string(); }

bool RecordedOutputHandover::Finish(int folder, const std::string& output, int mode,
                                    const lp::feedtray::OutputTools& tools) {
  FinishOutput(folder, output, mode, tools);
  return Flush();
}

void RecordedOutputHandover::FinishOutput(int folder, const std::string& output, int mode,
                                          const lp::feedtray::OutputTools& tools) {
  const std::vector<std::string> files = lp::feedtray::FinishConvertedOutput(
      folder, output, mode, lp::feedtray::ReadDivideSettings(), tools);
  // The lock is taken only after the conversion's finishing work, so only the appends to pending_
  // are serialized.
  std::lock_guard lock(mutex_);
  for (const std::string& file : files)
    if (nonEmptyFile(folder, file)) pending_.push_back(file);
}

bool RecordedOutputHandover::Flush(const std::atomic<bool>* stop) {
  std::lock_guard lock(mutex_);
  return flushLocked(stop);
}

bool RecordedOutputHandover::flushLocked(const std::atomic<bool>* stop) {
  if (pending_.empty()) return true;
  // If the common application data folder cannot be prepared, every line stays pending and the
  // call returns false.
  if (!lp::shared::prepareFolder(lp::shared::placeFolder(lp::shared::Place::CommonAppData))) return false;
  auto sent = pending_.begin();
  // This stops at the first line that fails. The erase keeps that line and every later one, in
  // order, for the next Flush.
  while (sent != pending_.end() &&
         lp::handover::AppendHandoverLine(TvOutputPath(), *sent, lp::kRecordedFileLockName, stop))
    ++sent;
  pending_.erase(pending_.begin(), sent);
  return pending_.empty();
}

std::vector<std::string> RecordedOutputHandover::pending() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller never reads the list while a flush changes it.
  return pending_;
}

}  // namespace lp::tvwatch
