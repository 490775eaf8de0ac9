// The hand-over files the background programs leave for the main program: status files that
// are replaced whole (a reader never sees half of one), and line files (addfilelist.txt,
// TVOutPut.ini) that writers append to under the file's own lock. Every file lies in a folder
// all members of the suite's group write (2770, not sticky), so a file is made exclusively
// without following links and opened to the group (0660), and only regular files are used.
#pragma once

#include "platform/global_names.h"
#include "platform/shared_names.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace lp::handover {

// Mode of every hand-over file: the main program of any member of the group reads, claims
// and deletes them.
inline constexpr unsigned kHandoverFileMode = lp::shared::kHandOverMode;

// FeedTray's files: status files in the common videos folder, the line file in the feed folder.
inline constexpr char kAutoUpdateFile[] = "RSSAutoUpdate.ini";
inline constexpr char kDownloadingFile[] = "RSSDonwloading.txt";
inline constexpr char kVideoUrlFile[] = "RSSVideoUrl.txt";
inline constexpr char kVideoNameFile[] = "RSSVideoName.txt";
inline constexpr char kAutoStopFile[] = "RSSAutoStop.txt";
inline constexpr char kAddFileListFile[] = "addfilelist.txt";
inline constexpr char kNoConvert[] = "no convert";
// The TV watchers' line file in the common application data folder, and its mutex.
inline constexpr char kRecordedFile[] = "TVOutPut.ini";
inline constexpr const char* kRecordedFileMutex = lp::kRecordedFileLockName;

// The line end every hand-over file uses.
inline constexpr std::string_view kLineEnd = "\r\n";

// Replaces (or creates) a status file of the shared-names table with bytes, atomically, at
// kHandoverFileMode, relative to its folder as the gate opened and checked it (the table's
// folders made when missing). False with errno when it cannot be written (EINVAL for a name
// that is no status file), said once on stderr and in the system log; the old file then stays
// as it was. Bytes above the table's bound of the name are not written (EFBIG).
bool WriteStatusFile(const std::string& path, std::string_view bytes);
// Removes a status file relative to its folder as the gate opened and checked it; true when it
// is gone or was never there.
bool RemoveStatusFile(const std::string& path);

// Walks the lines of a hand-over file's bytes in place, as views into them, so a file costs no
// more than its own buffer however many lines it holds: a line ends at LF, a CR before it is no
// part of it; empty lines are kept (a status record's path line may be empty), the end of the
// last line starts no further one.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : rest_(bytes) {}
  // The next line; false after the last.
  bool next(std::string_view& line);
  // What follows the lines read so far.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The largest status file read: a progress record is two lines of at most a URL (2083
// bytes), a channel name and a path (4096 bytes each), and a run lists at most a few
// thousand items. Anything larger was not written by the suite.
inline constexpr size_t kMaxStatusFileBytes = lp::shared::kStatusFileBound;
// The largest line file worked: thousands of paths of at most 4096 bytes.
inline constexpr size_t kMaxLineFileBytes = lp::shared::kLineFileBound;
// Lines longer than this (a path is below 4096 bytes) are skipped unread.
inline constexpr size_t kMaxLineBytes = 8192;

// Reads a status file of the shared-names table whole, through its gate: a regular file of one
// link, never through a link, of an owner of the group. False when there is none, or when it is
// refused (larger than kMaxStatusFileBytes, say: said in the system log).
bool ReadStatusFile(const std::string& path, std::string& bytes);

// Longest wait for a line file's own flock: its holders keep it for one line or one rename,
// but any account that can read the file can hold it.
inline constexpr int kHandoverLockWaitMs = 5000;

// Appends line + CR LF to file under the file's flock (and, when mutexName is given, while
// owning that named mutex too). The file is opened through the shared-names gate with its
// table entry (a name outside the table is refused): a missing file is made at
// kHandoverFileMode; a link, a hard link, anything but a regular file, one of another owner or
// one above kMaxLineFileBytes is refused and said with how to repair it. When a reader renamed
// the file away between open and lock, the new file of that name is used. Both waits end when
// *stop is set (without stop: when the process is asked to stop, lp::processStopFlag); the
// flock's after kHandoverLockWaitMs. Called once stop is set, it makes one try that waits for
// nothing, so a stopping writer still hands over what nobody holds. False on any failure: the
// caller keeps the line for a later try.
bool AppendHandoverLine(const std::string& file, std::string_view line,
                        const char* mutexName = nullptr, const std::atomic<bool>* stop = nullptr);

// Suffix of a line file a reader has claimed.
inline constexpr std::string_view kClaimedSuffix = ".claimed";

// Takes a line file for reading: under the file's flock (and the named mutex when given, which
// the writers of TVOutPut.ini hold too) renames it to "<file>.claimed" without replacing
// anything, so lines appended meanwhile go to a new file. False when there is nothing to claim
// (no file, or one the shared-names gate refuses, said with how to repair it; any size is
// claimed, WorkClaimedFile removes an oversized one) or another reader's claim is still there.
// Both the mutex and the flock are waited for in slices of at most lp::kStopSliceMs; a set
// stop gives up the claim, and so does a flock held longer than kHandoverLockWaitMs.
bool ClaimHandoverFile(const std::string& file, const char* mutexName = nullptr,
                       const std::atomic<bool>* stop = nullptr);

// What a reader does with one line: true once it is done with it (delivered or refused for
// good), false to keep it and the lines after it for a later cycle.
using LineHandler = std::function<bool(const std::string& line)>;

// Suffix of the record beside a claim of how far its lines were handed over.
inline constexpr std::string_view kConsumedSuffix = ".consumed";

// How long a claim's lock may be held by another process before WorkClaimedFile names it.
inline constexpr int kClaimHoldNoticeMs = 1000;

// Works a claimed file under its own flock: each line (CR stripped, empty lines skipped) goes
// to handler in order; after each handled line its end is written to "<file>.consumed" (one
// small write that names the claim by inode, size and time), so a reader that stops or is
// killed anywhere never hands a line over twice, and the claim is read once from where the
// last reader stopped. Both are deleted when every line is done. A claim another reader is
// working is left to it once its flock was waited for kClaimHoldNoticeMs (or until *stop is
// set; without stop, lp::processStopFlag), and who holds it is said once per hold on stderr and
// in the system log: a claim nobody lets go holds back every later line. One larger than
// kMaxLineFileBytes is refused, logged and deleted. Everything is done relative to the claim's
// folder as the gate opened and checked it. True when the claim is gone.
bool WorkClaimedFile(const std::string& file, const LineHandler& handler,
                     const std::atomic<bool>* stop = nullptr);

// One reader's cycle on a line file: finishes an older claim first, then claims the file and
// works it. True when no line is left waiting in a claim.
bool DeliverHandoverLines(const std::string& file, const LineHandler& handler,
                          const char* mutexName = nullptr, const std::atomic<bool>* stop = nullptr);

}  // namespace lp::handover
