/*
 * Runs one CDB on a block device through the Linux SG_IO ioctl and condenses its sense data.
 * execute opens the node read-only and checks that it is the block device whose major:minor the
 * command names. It then fills an sg_io_hdr with the CDB, buffer, direction and time-out. It
 * reports the open error, or whether the ioctl went through, with the status bytes and the sense
 * bytes written; reduceSense cuts fixed- or descriptor-format sense down to key, ASC and ASCQ.
 */
#include "scsi_host/transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lp::scsi {

void reduceSense(const std::vector<uint8_t>& s, uint8_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (s.empty()) return;
  const uint8_t code = s[0] & 0x7F;
  // Fixed format keeps the key in byte 2 and ASC/ASCQ in bytes 12-13, descriptor format in bytes
  // 1-3; parts beyond short data stay zero.
  if ((code == 0x70 || code == 0x71) && s.size() >= 3) {
    out[0] = s[2] & 0x0F;
    if (s.size() >= 13) out[1] = s[12];
    if (s.size() >= 14) out[2] = s[13];
  } else if ((code == 0x72 || code == 0x73) && s.size() >= 2) {
    out[0] = s[1] & 0x0F;
    if (s.size() >= 3) out[1] = s[2];
    if (s.size() >= 4) out[2] = s[3];
  }
}

ScsiOutcome SgIoTransport::execute(ScsiCommand& c) {
  ScsiOutcome outcome;
  // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps the open from waiting on the
  // device.
  const int fd = open(c.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    outcome.openError = errno;
    return outcome;
  }
  // The node must be the very disk the mount table led to.
  struct stat st {};
  unsigned major = 0, minor = 0;
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) ||
      std::sscanf(c.devNumber.c_str(), "%u:%u", &major, &minor) != 2 ||
      st.st_rdev != makedev(major, minor)) {
    close(fd);
    outcome.openError = EACCES;
    return outcome;
  }
  uint8_t sense[64] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = static_cast<unsigned char>(c.cdb.size());
  io.cmdp = c.cdb.data();
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.dxfer_len = static_cast<unsigned>(c.data.size());
  io.dxferp = c.data.empty() ? nullptr : c.data.data();
  io.dxfer_direction = c.direction == Direction::In    ? SG_DXFER_FROM_DEV
                       : c.direction == Direction::Out ? SG_DXFER_TO_DEV
                                                       : SG_DXFER_NONE;
  if (c.data.empty()) io.dxfer_direction = SG_DXFER_NONE;
  // Seconds to milliseconds, e.g. 60 becomes 60000.
  io.timeout = c.timeoutSeconds * 1000;
  if (ioctl(fd, SG_IO, &io) == 0) {
    outcome.sent = true;
    outcome.status = io.status;
    outcome.hostStatus = static_cast<uint8_t>(io.host_status);
    outcome.driverStatus = static_cast<uint8_t>(io.driver_status);
    outcome.sense.assign(sense, sense + io.sb_len_wr);
  }
  close(fd);
  return outcome;
}

}  // namespace lp::scsi
