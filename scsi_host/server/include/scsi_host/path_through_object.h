// The service's side of one LpScsiPathThrough object: its time-out, the argument checks, the
// list of commands it lets through, and the command itself.
#pragma once

#include "scsi_host/device_resolver.h"
#include "scsi_host/protocol.h"
#include "scsi_host/transport.h"

#include <mutex>

namespace lp::scsi {

// Only what the device model sends: INQUIRY, MODE SENSE(10) of page 0x21 with 18 bytes, and
// the vendor read 0xD7 of its five parameters, each with a buffer of exactly the block's
// allocation length.
bool isAllowedExecIn(const std::vector<uint8_t>& cdb, uint32_t length);

class LpScsiPathThrough {
 public:
  LpScsiPathThrough(const DeviceResolver& resolver, ScsiTransport& transport)
      : resolver_(resolver), transport_(transport) {}
  Reply handle(const Request& request);

 private:
  Reply command(const Request& request);
  Reply send(const ResolvedDisk& disk, std::vector<uint8_t> cdb, Direction direction,
             uint32_t length, unsigned timeout, uint32_t copyLength);

  const DeviceResolver& resolver_;
  ScsiTransport& transport_;
  std::mutex mutex_;
  std::string drive_;                        // root of the request under way or last used
  unsigned long timeOut_ = kDefaultTimeOut;  // seconds
  uint8_t scsiStatus_ = 0;
};

}  // namespace lp::scsi
