/*
 * Keeps the table of mounted removable drives and the letters D to Z given to them, built from a
 * mountinfo-format mount table, the block device folders of sysfs and a folder of label links.
 * Every query calls refresh(), which rescans only when the mount table has changed: a procfs table
 * is watched through poll and POLLPRI, and a plain file is compared by its stat stamp. A rescan
 * lets a drive keep its letter while its device number and mount point stay the same, and gives
 * new drives the lowest free letters. One mutex guards the table. A process-wide table made on
 * first use serves the free functions, and setProcessTable can replace it.
 */
#include "platform/drive_table.h"

#include "platform/resources.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lp::drives {

namespace fs = std::filesystem;

namespace {

// At most 23 drives get letters; rescanLocked drops any drive left over.
constexpr char kFirstLetter = 'D';
constexpr char kLastLetter = 'Z';

// Mount tables escape blanks, tabs, new lines and backslashes as \ooo.
std::string unescapeOctal(const std::string& in) {
  // "My\040Card": (0<<6)|(4<<3)|0 = 32 gives "My Card". A backslash not followed by three digits
  // is kept as it stands.
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() &&
        std::isdigit(static_cast<unsigned char>(in[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(in[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(in[i + 3]))) {
      out += static_cast<char>(((in[i + 1] - '0') << 6) | ((in[i + 2] - '0') << 3) |
                               (in[i + 3] - '0'));
      i += 3;
    } else {
      out += in[i];
    }
  }
  return out;
}

// udev names label links with \xHH escapes.
std::string unescapeHex(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // "My\x20Card" gives "My Card"; other backslashes stay.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(in[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(in[i + 3]))) {
      out += static_cast<char>(std::stoi(in.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Returns the unescaped name of the first link whose target ends in deviceName (for example
// "sdb1"). Returns empty when no link matches or the folder cannot be read.
std::string labelOf(const fs::path& labelFolder, const std::string& deviceName) {
  std::error_code ec;
  for (fs::directory_iterator it(labelFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    fs::path target = fs::read_symlink(it->path(), lec);
    if (lec) continue;
    if (target.filename() == deviceName) return unescapeHex(it->path().filename().string());
  }
  return {};
}

}  // namespace

// Trailing white space, the line break included, is dropped; a missing file gives "".
std::string readFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// /sys/dev/block/<maj:min> resolves to the device's folder. A partition folder holds a "partition"
// file and sits inside its disk's folder, so "8:17" gives .../sdb/sdb1 with disk .../sdb. For a
// whole disk, both paths are the same folder.
bool blockDeviceFolders(const fs::path& sysfsRoot, const std::string& devNumber, fs::path& device,
                        fs::path& disk) {
  std::error_code ec;
  device = fs::canonical(sysfsRoot / "dev" / "block" / devNumber, ec);
  if (ec) return false;
  disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
  return true;
}

// An mmcblk disk, or one whose path passes through an mmc_host folder, counts as removable even
// when its "removable" file does not read 1.
bool isRemovableDisk(const fs::path& diskFolder) {
  if (readFirstLine(diskFolder / "removable") == "1") return true;
  if (diskFolder.filename().string().rfind("mmcblk", 0) == 0) return true;
  return diskFolder.string().find("/mmc_host/") != std::string::npos;
}

// Optional fields vary in number and are skipped up to the "-" separator. A line lacking the six
// leading fields or the separator is dropped.
std::vector<MountEntry> readMountTable(const fs::path& mountInfo) {
  std::vector<MountEntry> entries;
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent maj:min root mount-point options [optional fields…] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options, word;
    if (!(fields >> id >> parent >> dev >> root >> point >> options)) continue;
    while (fields >> word && word != "-") {
    }
    if (word != "-") continue;
    MountEntry e;
    e.devNumber = dev;
    e.root = unescapeOctal(root);
    e.mountPoint = unescapeOctal(point);
    fields >> e.fsType >> e.source;
    e.source = unescapeOctal(e.source);
    entries.push_back(std::move(e));
  }
  return entries;
}

// For example, label "CARD" and letter 'e' give "CARD (E:)". Without a label, the resource text
// gets the letter as %1, and the built-in text is used when the resource is empty.
std::string driveDisplayName(const std::string& label, char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (!label.empty()) return label + " (" + upper + ":)";
  QString text = lp::resString(kNoLabelNameId);
  if (text.isEmpty()) text = QStringLiteral("Removable Disk (%1:)");
  return text.arg(QChar(upper)).toStdString();
}

DriveTable::DriveTable(DriveSources sources) : sources_(std::move(sources)) {}

// The table is marked both fixed and scanned, so refresh() never rescans it and letters stay as
// given (upper-cased).
std::unique_ptr<DriveTable> DriveTable::withEntries(std::vector<Drive> drives) {
  auto table = std::make_unique<DriveTable>();
  table->fixed_ = true;
  table->scanned_ = true;
  for (Drive& d : drives)
    d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d.letter)));
  std::sort(drives.begin(), drives.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  table->drives_ = std::move(drives);
  return table;
}

DriveTable::~DriveTable() {
  if (mountFd_ >= 0) close(mountFd_);
}

// The kernel's mount table wakes poll() with POLLPRI after every mount change; a plain file
// standing in for it (tests) is compared by its stamp.
bool DriveTable::changedLocked() {
  // poll has a zero time-out and never blocks; POLLERR counts as a change too.
  if (!scanned_) return true;
  if (mountFd_ >= 0) {
    pollfd p{mountFd_, POLLPRI, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
  }
  return !(stampOf(sources_.mountTable) == stamp_);
}

// Nanosecond mtime, size and inode. A failed stat gives the default stamp, so a missing file
// matches a file that was missing before.
DriveTable::FileStamp DriveTable::stampOf(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

// Only mounts of a file system's root count, one per device number, on a removable disk of
// non-zero size. The "size" file counts 512-byte sectors: 62333952 gives 31914983424 bytes. An
// unreadable size skips the mount.
std::vector<Drive> DriveTable::readDrivesLocked() const {
  std::vector<Drive> found;
  for (const MountEntry& m : readMountTable(sources_.mountTable)) {
    if (m.root != "/") continue;  // bind mounts show a part of a drive already listed
    if (std::any_of(found.begin(), found.end(),
                    [&](const Drive& d) { return d.devNumber == m.devNumber; }))
      continue;
    fs::path dir, diskDir;
    if (!blockDeviceFolders(sources_.sysfsRoot, m.devNumber, dir, diskDir) ||
        !isRemovableDisk(diskDir))
      continue;
    const std::string diskName = diskDir.filename().string();
    uint64_t sectors = 0;
    try {
      sectors = std::stoull(readFirstLine(dir / "size"));
    } catch (...) {
      continue;
    }
    if (sectors == 0) continue;  // a reader without a card
    Drive d;
    d.root = m.mountPoint;
    d.device = m.source;
    d.disk = diskName;
    d.devNumber = m.devNumber;
    d.sizeBytes = sectors * 512;
    d.label = labelOf(sources_.labelFolder, dir.filename().string());
    found.push_back(std::move(d));
  }
  return found;
}

void DriveTable::rescanLocked() {
  // The table is opened only before the first scan. The descriptor is kept for polling only when
  // it is on procfs; otherwise it is closed and stamps are compared.
  if (mountFd_ < 0 && !scanned_) {
    int fd = open(sources_.mountTable.c_str(), O_RDONLY | O_CLOEXEC);
    // The kernel's table is known by its file system: stat shows it as a regular file whose
    // stamp never changes, like the plain files of tests.
    struct statfs fsInfo {};
    if (fd >= 0 && fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == PROC_SUPER_MAGIC) {
      mountFd_ = fd;
      pollfd p{mountFd_, POLLPRI, 0};
      poll(&p, 1, 0);  // takes the current state as seen
    } else if (fd >= 0) {
      close(fd);
    }
  }
  // The stamp is taken before reading, so a change made during the read still differs from it and
  // triggers the next rescan.
  if (mountFd_ < 0) stamp_ = stampOf(sources_.mountTable);
  scanned_ = true;

  std::vector<Drive> found = readDrivesLocked();
  // Ordering by disk name plus device number makes new letters follow the disks: sdb's partitions
  // get letters before sdc's.
  std::sort(found.begin(), found.end(),
            [](const Drive& a, const Drive& b) { return a.disk + a.devNumber < b.disk + b.devNumber; });
  std::vector<Drive> next;
  bool used[26] = {};
  // A drive that is still there keeps its letter.
  for (Drive& d : found) {
    for (const Drive& old : drives_) {
      if (old.devNumber == d.devNumber && old.root == d.root) {
        d.letter = old.letter;
        used[old.letter - 'A'] = true;
      }
    }
  }
  for (Drive& d : found) {
    if (d.letter == 0) {
      for (char l = kFirstLetter; l <= kLastLetter; ++l) {
        if (!used[l - 'A']) {
          d.letter = l;
          used[l - 'A'] = true;
          break;
        }
      }
    }
    if (d.letter != 0) next.push_back(std::move(d));
  }
  std::sort(next.begin(), next.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  drives_ = std::move(next);
}

// Returns true only when the list changed in letter, root, device number, label or size. force
// rescans without a change signal; a fixed table never rescans.
bool DriveTable::refresh(bool force) {
  std::lock_guard lock(mutex_);
  if (fixed_) return false;
  if (!force && !changedLocked()) return false;
  std::vector<Drive> before = drives_;
  rescanLocked();
  if (before.size() != drives_.size()) return true;
  for (size_t i = 0; i < before.size(); ++i) {
    const Drive &a = before[i], &b = drives_[i];
    if (a.letter != b.letter || a.root != b.root || a.devNumber != b.devNumber ||
        a.label != b.label || a.sizeBytes != b.sizeBytes)
      return true;
  }
  return false;
}

std::vector<Drive> DriveTable::drives() {
  refresh();
  std::lock_guard lock(mutex_);
  return drives_;
}

std::optional<Drive> DriveTable::drive(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  refresh();
  std::lock_guard lock(mutex_);
  for (const Drive& d : drives_)
    if (d.letter == upper) return d;
  return std::nullopt;
}

fs::path DriveTable::rootOf(char letter) {
  std::optional<Drive> d = drive(letter);
  return d ? d->root : fs::path();
}

// A relative path is made absolute against the current folder and normalised lexically (links are
// not followed). Components are compared, so root /media/a holds /media/a/b but not /media/ab. A
// root ending in "/" leaves one empty component, which still counts as inside. For /media/card/x,
// both /media and /media/card match, and /media/card wins with more components. Returns 0 when no
// drive holds the path.
char DriveTable::letterOf(const fs::path& path) {
  refresh();
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return 0;
  abs = abs.lexically_normal();
  const Drive* best = nullptr;
  size_t bestLength = 0;
  // The deepest root wins: a card may be mounted inside another drive's folder.
  for (const Drive& d : drives_) {
    fs::path root = d.root.lexically_normal();
    auto [r, p] = std::mismatch(root.begin(), root.end(), abs.begin(), abs.end());
    bool inside = r == root.end() || (std::next(r) == root.end() && r->empty());
    if (!inside) continue;
    size_t length = std::distance(root.begin(), root.end());
    if (!best || length > bestLength) {
      best = &d;
      bestLength = length;
    }
  }
  return best ? best->letter : 0;
}

// Bit (letter - 'A'): drives D and F give 8 | 32 = 0x28.
uint32_t DriveTable::mask() {
  refresh();
  std::lock_guard lock(mutex_);
  uint32_t bits = 0;
  for (const Drive& d : drives_) bits |= 1u << (d.letter - 'A');
  return bits;
}

std::string DriveTable::displayName(char letter) {
  std::optional<Drive> d = drive(letter);
  return d ? driveDisplayName(d->label, d->letter) : std::string();
}

namespace {
// The table is made on first use; setProcessTable(nullptr) makes the next call build a fresh
// default table.
std::mutex g_processMutex;
std::shared_ptr<DriveTable> g_processTable;

// A reference that stays valid while the caller uses it, even if a test replaces the table.
std::shared_ptr<DriveTable> processTable() {
  std::lock_guard lock(g_processMutex);
  if (!g_processTable) g_processTable = std::make_shared<DriveTable>();
  return g_processTable;
}
}  // namespace

// The reference returned here is not kept alive by a shared pointer, unlike rootOf and letterOf
// below, which each hold their own for the call.
DriveTable& DriveTable::process() { return *processTable(); }

void DriveTable::setProcessTable(std::unique_ptr<DriveTable> table) {
  std::lock_guard lock(g_processMutex);
  g_processTable = std::move(table);
}

fs::path rootOf(char letter) { return processTable()->rootOf(letter); }

char letterOf(const fs::path& path) { return processTable()->letterOf(path); }

}  // namespace lp::drives
