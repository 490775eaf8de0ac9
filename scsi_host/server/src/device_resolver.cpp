#include "scsi_host/device_resolver.h"

#include <algorithm>
#include <fstream>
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
  // No part of the disk may hold a system folder, wherever it is mounted.
  for (const drives::MountEntry& m : mounts) {
    fs::path otherDir, otherDisk;
    if (!drives::blockDeviceFolders(sources_.drives.sysfsRoot, m.devNumber, otherDir, otherDisk))
      continue;
    if (otherDisk == disk && isSystemMountPoint(m.mountPoint)) return std::nullopt;
  }
  std::ifstream swaps(sources_.swaps);
  std::string line;
  std::getline(swaps, line);  // heading
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string device;
    fields >> device;
    const std::string name = fs::path(device).filename().string();
    std::error_code ec;
    if (!name.empty() && (name == disk.filename().string() || fs::exists(disk / name, ec)))
      return std::nullopt;
  }
  ResolvedDisk resolved;
  resolved.device = (sources_.devFolder / disk.filename()).string();
  resolved.devNumber = drives::readFirstLine(disk / "dev");
  if (resolved.devNumber.empty()) return std::nullopt;
  return resolved;
}

}  // namespace lp::scsi
