// Free and total bytes of the volume that holds a drive letter's root or a folder. Pages,
// batches and pickers ask through one process-wide query so that tests can stand in a nearly
// full card without filling a disk.
#pragma once

#include <cstdint>
#include <string>

namespace lp {

struct VolumeSpace {
  uint64_t freeBytes = 0;   // what an unprivileged user may still write (f_bavail)
  uint64_t totalBytes = 0;  // the file system's size (f_blocks)
};

class VolumeQuery {
 public:
  virtual ~VolumeQuery() = default;
  // "X:", "X:\", "X:/…" name a drive letter (its mount root); anything else is a folder.
  // False on failure with error an errno value: ENODEV for a letter no drive has, ENOENT or
  // ENOTDIR for a missing path, others as statvfs reports them.
  virtual bool space(const std::string& letterOrFolder, VolumeSpace& out, int& error) = 0;

  // The process-wide query: the machine's, unless a test installed another (null: back).
  static VolumeQuery& process();
  static void setProcess(VolumeQuery* query);
};

// The machine's volumes: lp::drives::rootOf for letters, statvfs for both.
class SystemVolumeQuery : public VolumeQuery {
 public:
  bool space(const std::string& letterOrFolder, VolumeSpace& out, int& error) override;
};

}  // namespace lp
