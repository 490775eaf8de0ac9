// One SCSI command to a whole-disk device, opened and closed for each command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lp::scsi {

enum class Direction { None, In, Out };

struct ScsiCommand {
  std::string device;          // the disk's device node ("/dev/sdb")
  std::string devNumber;       // its "major:minor", which the node must carry
  std::vector<uint8_t> cdb;
  Direction direction = Direction::None;
  std::vector<uint8_t> data;   // In: sized to the bytes asked; Out: the bytes to send
  unsigned timeoutSeconds = 5;
};

struct ScsiOutcome {
  int openError = 0;           // errno when the device could not be opened
  bool sent = false;           // the request reached the device (the ioctl succeeded)
  uint8_t status = 0;          // SCSI status
  uint8_t hostStatus = 0;
  uint8_t driverStatus = 0;
  std::vector<uint8_t> sense;  // as the device returned it
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  virtual ScsiOutcome execute(ScsiCommand& command) = 0;
};

// SG_IO on the block device, opened read-only: the commands we allow only read.
class SgIoTransport final : public ScsiTransport {
 public:
  ScsiOutcome execute(ScsiCommand& command) override;
};

// Key, ASC and ASCQ of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data; zeros for
// anything else.
void reduceSense(const std::vector<uint8_t>& sense, uint8_t out[3]);

}  // namespace lp::scsi
