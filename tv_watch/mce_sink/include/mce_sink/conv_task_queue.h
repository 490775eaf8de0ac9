// The conversion queue ConvTask.txt between the recording watch (inside the Media Center host,
// often another account) and LpMceTray: UTF-8 paths, one a line, under the machine-wide task
// lock. Files are replaced whole at the group's mode, relative to the queue's folder as the
// shared-names gate opened and checked it; the entry being converted lies in
// ConvTaskInProgress.txt beside the queue until its conversion ends.
#pragma once

#include "handover/handover.h"

#include <optional>
#include <string>
#include <string_view>

namespace lp::mce {

// Longer lines are not paths this queue ever held; they are skipped on reading.
inline constexpr size_t kMaxQueueLineBytes = 4096;

std::string GetConvTaskPath();        // …/Lumaport/ConvTask.txt in the common videos folder
std::string GetInProgressTaskPath();  // …/Lumaport/ConvTaskInProgress.txt

// Walks the paths of a queue file's bytes in place, as views into them: an optional byte-order
// mark, LF or CR LF ends; empty lines, lines over kMaxQueueLineBytes and lines that are not
// UTF-8 are skipped. Taking the head reads no further than its line.
class ConvTaskReader {
 public:
  explicit ConvTaskReader(std::string_view bytes);
  // The next path; none after the last.
  std::optional<std::string_view> next();
  // The bytes after the paths read so far.
  std::string_view rest() const { return lines_.rest(); }

 private:
  lp::handover::LineReader lines_;
};

// Appends a path under the task lock, making the "Lumaport" folder when missing. False when
// it could not be stored (a queue that cannot be read, or one that would pass the table's bound,
// said in the system log): the caller keeps the path for a later try.
bool QueueConvTask(const std::string& path);

// Takes the oldest path that names an existing regular file under the task lock and moves it
// into the in-progress file in the same step; the paths before it (recordings gone meanwhile, or
// lines no writer of ours made) leave the queue in the same rewrite. Nothing when no queued path
// names such a file (the queue is then emptied), when the queue is missing, or the move fails.
std::optional<std::string> TakeQueuedTask();

// The entry being converted, if any; clearing it ends that recording's life in the queue.
// Once the process is asked to stop, a clear still waits up to kClearAfterStopMs for the lock:
// an entry left there would be converted again at the next start. False, with why ("its lock
// was held", the folder's refusal…), when the entry stays.
inline constexpr int kClearAfterStopMs = 1000;
std::optional<std::string> InProgressTask();
bool ClearInProgressTask(std::string* why = nullptr);
// The entry in progress goes back to the queue's head, not counted as a try: its conversion
// was ended by the session's end, not by a fault of the recording. Waits for the lock as a
// clear does; false, with why, when the entry stays in progress.
bool ReturnInProgressTask(std::string* why = nullptr);

// At LpMceTray's start: an entry left in progress (the converter died) goes back to the queue's
// head once; left a second time it is dropped.
enum class LeftTask { None, Requeued, Dropped };
LeftTask RequeueLeftTask(std::string* path = nullptr);

}  // namespace lp::mce
