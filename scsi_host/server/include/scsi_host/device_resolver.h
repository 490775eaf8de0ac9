// Maps a drive's mount root, as a client names it, to the whole removable disk behind it, in
// the service's own view of the mounts.
#pragma once

#include "platform/drive_table.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lp::scsi {

struct ResolvedDisk {
  std::string device;     // "/dev/sdb"
  std::string devNumber;  // "8:16"
};

struct ResolverSources {
  drives::DriveSources drives;               // sysfs and mount table
  std::filesystem::path devFolder = "/dev";
  std::filesystem::path swaps = "/proc/swaps";
};

class DeviceResolver {
 public:
  explicit DeviceResolver(ResolverSources sources = {}) : sources_(std::move(sources)) {}
  // The disk when root is the mount point of a file system on a removable disk none of whose
  // parts, nor anything built on them (device-mapper, RAID), holds a system folder, swap or a
  // swap file; nullopt otherwise.
  std::optional<ResolvedDisk> resolve(const std::string& root) const;

 private:
  ResolverSources sources_;
};

// Mount points a removable disk must not hold (the system's own folders).
bool isSystemMountPoint(const std::filesystem::path& mountPoint);

}  // namespace lp::scsi
