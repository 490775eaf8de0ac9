#include "scsi_host/device_resolver.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace lp::scsi {

namespace fs = std::filesystem;

bool isSystemMountPoint(const fs::path& mountPoint) {
  static const char* const kSystem[] = {"/boot", "/efi", "/usr", "/var", "/etc", "/home",
                                        "/opt",  "/srv", "/root", "/bin", "/sbin", "/lib",
                                        "/lib64", "/snap"};
  const fs::path p = mountPoint.lexically_normal();
  if (p == "/") return true;
  for (const char* s : kSystem) {
    const fs::path sys(s);
    auto [a, b] = std::mismatch(sys.begin(), sys.end(), p.begin(), p.end());
    if (a == sys.end()) return true;
  }
  return false;
}

namespace {

// The sysfs folders of everything a disk holds: the disk, its partitions and, through
// "holders", whatever is built on them (device-mapper volumes of LVM or LUKS, RAID arrays),
// each as its canonical folder.
std::set<fs::path> devicesOf(const fs::path& disk) {
  std::set<fs::path> found;
  std::vector<fs::path> pending = {disk};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(disk, ec))
    if (fs::exists(entry.path() / "partition", ec)) pending.push_back(entry.path());
  while (!pending.empty()) {
    const fs::path folder = fs::canonical(pending.back(), ec);
    pending.pop_back();
    if (ec || !found.insert(folder).second) continue;
    for (const auto& holder : fs::directory_iterator(folder / "holders", ec))
      pending.push_back(holder.path());
  }
  return found;
}

// The mount whose mount point holds path (the longest one that is a prefix of it).
const drives::MountEntry* mountHolding(const std::vector<drives::MountEntry>& mounts,
                                       const fs::path& path) {
  const drives::MountEntry* best = nullptr;
  size_t bestLength = 0;
  for (const drives::MountEntry& m : mounts) {
    const fs::path point = m.mountPoint.lexically_normal();
    auto [a, b] = std::mismatch(point.begin(), point.end(), path.begin(), path.end());
    const bool prefix = a == point.end() || (std::next(a) == point.end() && a->empty());
    const size_t length = point.string().size();
    if (prefix && (!best || length >= bestLength)) {
      best = &m;
      bestLength = length;
    }
  }
  return best;
}

}  // namespace

std::optional<ResolvedDisk> DeviceResolver::resolve(const std::string& root) const {
  if (root.empty() || root.front() != '/') return std::nullopt;
  const std::vector<drives::MountEntry> mounts = drives::readMountTable(sources_.drives.mountTable);
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path wanted = fs::path(trimmed).lexically_normal();
  auto it = std::find_if(mounts.begin(), mounts.end(), [&](const drives::MountEntry& m) {
    return m.root == "/" && m.mountPoint.lexically_normal() == wanted;
  });
  if (it == mounts.end()) return std::nullopt;
  fs::path dir, disk;
  if (!drives::blockDeviceFolders(sources_.drives.sysfsRoot, it->devNumber, dir, disk) ||
      !drives::isRemovableDisk(disk))
    return std::nullopt;
  const std::set<fs::path> devices = devicesOf(disk);
  auto onDisk = [&](const drives::MountEntry& m) {
    fs::path device, whole;
    return drives::blockDeviceFolders(sources_.drives.sysfsRoot, m.devNumber, device, whole) &&
           devices.count(device) > 0;
  };
  // Nothing the disk holds may hold a system folder, wherever it is mounted.
  for (const drives::MountEntry& m : mounts)
    if (isSystemMountPoint(m.mountPoint) && onDisk(m)) return std::nullopt;
  // Nor swap: a swap partition or volume of it, or a swap file on one of its file systems.
  std::ifstream swaps(sources_.swaps);
  std::string line;
  std::getline(swaps, line);  // heading
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string name, type;
    fields >> name >> type;
    if (type == "file") {
      const drives::MountEntry* holder = mountHolding(mounts, fs::path(name).lexically_normal());
      if (holder && onDisk(*holder)) return std::nullopt;
      continue;
    }
    const std::string device = fs::path(name).filename().string();
    for (const fs::path& folder : devices)
      if (!device.empty() && folder.filename() == device) return std::nullopt;
  }
  ResolvedDisk resolved;
  resolved.device = (sources_.devFolder / disk.filename()).string();
  resolved.devNumber = drives::readFirstLine(disk / "dev");
  if (resolved.devNumber.empty()) return std::nullopt;
  return resolved;
}

}  // namespace lp::scsi
