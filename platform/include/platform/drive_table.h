// Removable media as drives with letters: each removable medium with a mounted file system
// keeps a letter from D: upward while it is present. Paths are native paths under the
// medium's mount root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lp::drives {

// Mount root of a drive letter ('D'..'Z', either case); empty when no such drive.
std::filesystem::path rootOf(char letter);
// Letter of the drive that holds path (upper case), or 0 when it lies on no removable drive.
char letterOf(const std::filesystem::path& path);

// Resource string id of the display name of a drive without a label ("Removable Disk (%1:)",
// %1 the letter).
constexpr int kNoLabelNameId = 14950;

struct Drive {
  char letter = 0;               // 'D'..'Z'
  std::filesystem::path root;    // mount root
  std::string device;            // block device node of the mounted file system ("/dev/sdb1")
  std::string disk;              // kernel name of the whole disk ("sdb", "mmcblk0")
  std::string devNumber;         // "major:minor" of the mounted file system
  std::string label;             // file-system label; empty when none
  uint64_t sizeBytes = 0;
};

// One line of the mount table (/proc/self/mountinfo).
struct MountEntry {
  std::string devNumber;             // "major:minor"
  std::string root;                  // root of the mount inside its file system ("/" unless bind)
  std::filesystem::path mountPoint;
  std::string fsType;
  std::string source;                // "/dev/sdb1"
};

// Reads a mountinfo file; octal escapes (\040) decoded. Empty when unreadable.
std::vector<MountEntry> readMountTable(const std::filesystem::path& mountInfo);

// The sysfs view of a block device, shared with LPScsiHost so that both judge a disk alike.
// The sysfs folder of a device number ("8:17") and the folder of its whole disk (the same for
// a disk without partitions); false when sysfs does not know the number.
bool blockDeviceFolders(const std::filesystem::path& sysfsRoot, const std::string& devNumber,
                        std::filesystem::path& device, std::filesystem::path& disk);
// Whether a whole disk (its sysfs folder) takes removable media: removable = 1, or an SD/MMC
// card, whose slot reports 0 although its cards come and go.
bool isRemovableDisk(const std::filesystem::path& diskFolder);
// The first line of a small file (sysfs attributes), without trailing blanks; empty when it
// cannot be read.
std::string readFirstLine(const std::filesystem::path& file);

// Where the table looks. Tests point these at a fake tree.
struct DriveSources {
  std::filesystem::path sysfsRoot = "/sys";                    // <root>/dev/block/<maj:min>
  std::filesystem::path mountTable = "/proc/self/mountinfo";
  std::filesystem::path labelFolder = "/dev/disk/by-label";    // links named by escaped label
};

// The removable drives of the machine, with the letters they keep while present.
// Thread-safe: pages read it on the UI thread, workers map paths through it.
class DriveTable {
 public:
  explicit DriveTable(DriveSources sources = {});
  // A table of fixed entries (letters as given, no sysfs, no mount table): for tests of
  // callers that need drives at temporary folders.
  static std::unique_ptr<DriveTable> withEntries(std::vector<Drive> drives);
  ~DriveTable();

  DriveTable(const DriveTable&) = delete;
  DriveTable& operator=(const DriveTable&) = delete;

  // Reads the sources again when the mount table signals a change (or always with force);
  // reads nothing when nothing changed. True when the set of drives changed.
  bool refresh(bool force = false);

  // Lookups; each refreshes first (cheap when nothing changed).
  std::vector<Drive> drives();
  std::optional<Drive> drive(char letter);
  std::filesystem::path rootOf(char letter);
  char letterOf(const std::filesystem::path& path);
  // Bit n set for the drive 'A' + n.
  uint32_t mask();
  // Shell display name: "LABEL (E:)", or the no-label resource text with the letter.
  // Empty when there is no such drive.
  std::string displayName(char letter);

  // The process-wide table that lp::drives::rootOf and letterOf use (the real machine unless
  // replaced). setProcessTable(nullptr) goes back to the real machine. rootOf and letterOf
  // stay safe while a table is replaced; a reference from process() must not outlive
  // a replacement (tests replace it between steps only).
  static DriveTable& process();
  static void setProcessTable(std::unique_ptr<DriveTable> table);

 private:
  bool changedLocked();
  void rescanLocked();
  std::vector<Drive> readDrivesLocked() const;

  DriveSources sources_;
  bool fixed_ = false;
  std::mutex mutex_;
  std::vector<Drive> drives_;  // ascending letter
  bool scanned_ = false;
  int mountFd_ = -1;            // the kernel mount table, polled for changes
  struct FileStamp {
    int64_t mtimeNs = -1;
    int64_t size = -1;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
  } stamp_;                     // a plain file standing in for the mount table
  static FileStamp stampOf(const std::filesystem::path& file);  // empty when it cannot be read
};

// Display name of a drive from its label and letter (the rule displayName applies).
std::string driveDisplayName(const std::string& label, char letter);

}  // namespace lp::drives
