// Every name the accounts of a machine share, in one table, and the one gate through which the
// suite's programs reach them. The shared folders are written by every member of the suite's
// group (and the lock folder by every account), so anything may stand under a name there: a
// link to another user's file, a FIFO, a folder, a hard link, a huge sparse file, a file of
// another account. The gate opens folders step by step without following links and checks each
// folder of the table against what the install made; it opens files by folder descriptor,
// without following links or blocking, regular files of one link only, with their owner and
// mode checked, and reads no more than the table allows. A refusal says what is wrong and how
// to repair it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/global_names.h"

namespace lp::shared {

using Path = std::filesystem::path;

// The folder a name lies in.
enum class Place {
  CommonVideos,     // status files, the TV queue, the save and log folders
  CommonAppData,    // TVOutPut.ini, MovieSettings.ini, the conversion rates
  CommonDocuments,
  Locks,            // "Global\" names the suite's group takes (root:lumaport 0750)
  RootLocks,        // "Global\" names only root takes (0700)
  FeedFolder,       // the account's feed folder (a setting; FeedTray's line file)
};

enum class Kind {
  Folder,      // made and repaired by the install
  Lock,        // a "Global\" name: its lock files are made and repaired by the install
  StatusFile,  // replaced whole by its writer; several are signals by their mere existence
  LineFile,    // appended to by its writers, claimed by its reader
  QueueFile,   // the TV queue and its companions, rewritten under "Global\LpMCE Task Lock"
  DataFile,    // settings or figures one program writes and others read
};

enum class Writer {
  Root,     // only the install (root) writes it
  Members,  // any member of the suite's group
};

// Whether a wait on a lock may time out. Some waits are fixed as unbounded (the hand-over and
// queue mutexes): they still end at the caller's stop request, never by a time-out.
enum class Wait { None, Bounded, UntilStopped };

struct SharedName {
  std::string_view name;  // a lock's "Global\" name; else the path below its place ("" = the place)
  Place place;
  Kind kind;
  Writer writer;
  unsigned mode;      // a folder's mode as the install makes it; a file's mode when it is made
  uint64_t maxBytes;  // the largest sane size of a file; 0 for folders and locks
  Wait wait;
};

// A status file holds a few thousand short records at most; a line file thousands of paths.
inline constexpr uint64_t kStatusFileBound = 16u << 20;
inline constexpr uint64_t kLineFileBound = 64u << 20;
// lp_convrate.dat: one float per quality slot.
inline constexpr uint64_t kRateFileBound = 64;
// The record beside a claimed line file of how far it was handed over: one fixed-size block.
inline constexpr uint64_t kConsumedRecordBound = 96;

inline constexpr unsigned kHandOverMode = 0660;

// clang-format off
inline constexpr SharedName kSharedNames[] = {
    // Folders. Only the save and log folders are sticky: in the others a member's program
    // renames or deletes hand-over files other members wrote. No account outside the group
    // enters any of them: the converted videos, the logs and the queue are the group's alone.
    {"",                             Place::CommonVideos,    Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    {"Lumaport",                     Place::CommonVideos,    Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    {"Lumaport/ConvertedVideos",     Place::CommonVideos,    Kind::Folder, Writer::Root, 03770, 0, Wait::None},
    {"Lumaport/log",                 Place::CommonVideos,    Kind::Folder, Writer::Root, 03770, 0, Wait::None},
    {"",                             Place::CommonAppData,   Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    {"Orvane Corporation",           Place::CommonAppData,   Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    {"Orvane Corporation/Lumaport 3", Place::CommonAppData,  Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    {"",                             Place::CommonDocuments, Kind::Folder, Writer::Root, 02770, 0, Wait::None},
    // Only the group may open the lock files: flock needs no more than read access, so any
    // account that may open one may hold the name for ever.
    {"",                             Place::Locks,           Kind::Folder, Writer::Root, 0750,  0, Wait::None},
    {"",                             Place::RootLocks,       Kind::Folder, Writer::Root, 0700,  0, Wait::None},
    // Locks.
    {kScmLockName,               Place::RootLocks, Kind::Lock, Writer::Root, 0600, 0, Wait::Bounded},
    {kMainProgramName,           Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::None},
    {kFeedCycleName,             Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::UntilStopped},
    {kFeedTrayRunningName,       Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::None},
    {kMceMonitorRunningName,     Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::None},
    {kReelboxMonitorRunningName, Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::None},
    {kMceTaskLockName,           Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::UntilStopped},
    {kRecordedFileLockName,      Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::UntilStopped},
    {kRecConvertingName,         Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::UntilStopped},
    {kKorvoMonitorRunningName,   Place::Locks,     Kind::Lock, Writer::Root, 0640, 0, Wait::None},
    // Hand-over and status files: checked when opened, never made by the install (several
    // are signals by their mere existence).
    {"RSSAutoUpdate.ini",        Place::CommonVideos, Kind::StatusFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"RSSDonwloading.txt",       Place::CommonVideos, Kind::StatusFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"RSSVideoUrl.txt",          Place::CommonVideos, Kind::StatusFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"RSSVideoName.txt",         Place::CommonVideos, Kind::StatusFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"RSSAutoStop.txt",          Place::CommonVideos, Kind::StatusFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"addfilelist.txt",          Place::FeedFolder,   Kind::LineFile,   Writer::Members, kHandOverMode, kLineFileBound,   Wait::Bounded},
    {"TVOutPut.ini",             Place::CommonAppData, Kind::LineFile,  Writer::Members, kHandOverMode, kLineFileBound,   Wait::Bounded},
    // How far a claim of a line file was handed over; written by the reader that works it.
    {"addfilelist.txt.claimed.consumed", Place::FeedFolder,    Kind::DataFile, Writer::Members, kHandOverMode, kConsumedRecordBound, Wait::None},
    {"TVOutPut.ini.claimed.consumed",    Place::CommonAppData, Kind::DataFile, Writer::Members, kHandOverMode, kConsumedRecordBound, Wait::None},
    {"Lumaport/ConvTask.txt",           Place::CommonVideos, Kind::QueueFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"Lumaport/ConvTaskInProgress.txt", Place::CommonVideos, Kind::QueueFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"Lumaport/ConvTaskRetried.txt",    Place::CommonVideos, Kind::QueueFile, Writer::Members, kHandOverMode, kStatusFileBound, Wait::None},
    {"MovieSettings.ini",        Place::CommonAppData, Kind::DataFile, Writer::Members, 0640, kStatusFileBound, Wait::None},
    {"Orvane Corporation/Lumaport 3/lp_convrate.dat", Place::CommonAppData, Kind::DataFile, Writer::Members, 0660, kRateFileBound, Wait::None},
};
// clang-format on

// The entry of a lock name or of a path below its place, or of a file by its own name alone;
// null when the table lacks it.
const SharedName* find(std::string_view name);
// The same, for a name the program knows to be listed (ends the program when it is not: a
// programming error no run can mend).
const SharedName& entry(std::string_view name);

// The folder of a place; empty for the feed folder, which the caller knows from its settings.
Path placeFolder(Place place);
// Where a listed name lies (not for locks, whose files namedObjectFiles names).
Path pathOf(const SharedName& name);
Path pathOf(std::string_view name);

// Whom the install gives its folders and lock files: root, or on a relocated install the
// owner of the relocation root.
uid_t installOwner();

// The group whose members may use the shared names.
inline constexpr const char* kSuiteGroup = "lumaport";

// The one message every refusal ends with.
inline constexpr const char* kRepairHint = "run lumaport-install as root to repair it";

// Opens a folder for working in it. Below a place of the table it is reached step by step from
// the place with O_NOFOLLOW|O_DIRECTORY, and every folder of the table on the way must be a real
// folder of installOwner() with no more than its mode (sticky where the table says); with
// makeListed, a missing folder of the table is made with its mode. A folder outside the places
// is opened as it stands. Invalid, with errno and *why set (naming the repair), otherwise.
Fd openFolder(const Path& folder, bool makeListed = false, std::string* why = nullptr);
// Opens the folder name below dir with O_NOFOLLOW|O_DIRECTORY; a link, a file or anything but a
// folder is refused (ELOOP, ENOTDIR). With a makeMode, a missing one is made (mkdirat) and, when
// it is the caller's, given that mode through its descriptor.
Fd openStep(int dir, const std::string& name, unsigned makeMode = 0);

// Makes the folders of the table down to folder, checked as openFolder does; false with a
// message on stderr and in the system log when one is not what the install made.
bool prepareFolder(const Path& folder);

// Opens a file of the table: its folder through openFolder, the file by that descriptor with
// access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (plus O_CREAT|O_EXCL at name.mode when create is
// set and it is missing), then fstat: a regular file of one link, owned by root, the caller or a
// member of its folder's group (or of that group itself), writable by no account outside the
// group, no larger than name.maxBytes. Invalid otherwise, errno ENOENT when it is missing, else with *why set.
Fd openFile(const Path& file, const SharedName& name, int access, std::string* why = nullptr,
            bool create = false);

// A folder the gate opened and checked, and from then on the only handle on it: the files in it
// are opened, written, renamed and removed relative to its descriptor, never by path again, so
// a folder exchanged for a link after the check changes nothing. Names are single entries of
// the folder; path() serves messages only.
class CheckedFolder {
 public:
  CheckedFolder() = default;
  // Opens folder through openFolder (makeListed as there). Invalid with errno and *why set.
  static CheckedFolder open(const Path& folder, bool makeListed = false, std::string* why = nullptr);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const Path& path() const { return path_; }

  // Opens the file name of this folder as openFile does.
  Fd openFile(const std::string& name, const SharedName& entry, int access, std::string* why = nullptr,
              bool create = false) const;
  // Reads it whole as readFile does.
  bool readFile(const std::string& name, const SharedName& entry, std::string& bytes) const;
  // Replaces it whole (files::writeAtomically on the descriptor) at entry.mode, or the mode of a
  // regular file of ours it replaces. Bytes above entry.maxBytes are not written (EFBIG): a
  // reader would refuse them. False with errno and *why set (naming the repair where one helps).
  bool writeFile(const std::string& name, const SharedName& entry, std::string_view bytes,
                 std::string* why = nullptr) const;
  // Removes it (never a folder at the name); true when it is gone or was never there.
  bool remove(const std::string& name) const;
  // Renames from to to within this folder without replacing anything (files::renameNoReplace).
  bool renameNoReplace(const std::string& from, const std::string& to) const;
  // Whether name still names the file open at fd (it was not renamed or replaced meanwhile).
  bool names(const std::string& name, int fd) const;

 private:
  Fd fd_;
  Path path_;
};

// Opens folder as CheckedFolder::open does and says a refusal once (reportRefusal), with its
// repair; a missing folder is quiet. Invalid with errno set as the open left it.
CheckedFolder openCheckedFolder(const Path& folder, bool makeListed = false);
// The same for the folder file lies in.
CheckedFolder openFolderOf(const Path& file, bool makeListed = false);

// Reads a file of the table whole through openFile. False when it is missing (errno ENOENT,
// quietly) or refused (said once on stderr and in the system log, with how to repair it).
bool readFile(const Path& file, const SharedName& name, std::string& bytes);
// Reads at most limit bytes from the start of an open file; false (EFBIG) when it has more.
bool readBounded(int fd, std::string& bytes, uint64_t limit);

// Says a refusal on stderr and in the system log.
void reportRefusal(const std::string& why);
// Says a failure on stderr and in the system log, as reportRefusal does: a text said before is
// not said again, so a poller's failure every few seconds is told once.
void reportFailure(const std::string& what);

namespace testing {
// Runs hook with the path of every folder openFolder opened and checked, after the check and
// before the caller uses it (null: none), so that a test can exchange the folder at that moment.
void onFolderChecked(std::function<void(const Path&)> hook);
}  // namespace testing

}  // namespace lp::shared
