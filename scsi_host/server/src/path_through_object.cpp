/*
 * Serves one caller's pass-through requests. handle answers the time-out and status queries itself
 * and passes every other op, under the object's mutex, to command. command checks CDB sizes,
 * allows only standard INQUIRY, one MODE SENSE page and a fixed set of vendor pages, and resolves
 * the caller's root to a disk before calling send. send runs a zero-filled buffer through the
 * transport, turns failures into HRESULTs and returns at most the requested bytes.
 */
#include "scsi_host/path_through_object.h"

#include <algorithm>

namespace lp::scsi {

namespace {

constexpr unsigned kInquiryTimeOut = 2;
constexpr uint32_t kInquiryDataArea = 512;
constexpr uint32_t kMaxInquiry = 255;

// Only ops named by hasCdb are checked; GetInquiry carries no CDB of its own.
bool validCdbSize(size_t size) { return size == 6 || size == 10 || size == 12; }

unsigned boundedTimeOut(unsigned long seconds) {
  // A caller's 0 becomes 1 s and anything above 60 becomes 60 s, so a command never waits longer
  // than a minute whatever PutTimeOutValue stored.
  return static_cast<unsigned>(std::clamp<unsigned long>(seconds, 1, 60));
}

bool hasCdb(Op op) {
  return op == Op::Exec || op == Op::ExecIn || op == Op::ExecOut || op == Op::ChangeMedium;
}

}  // namespace

// Each allowed CDB must match exactly: bytes outside the opcode, the page and the length must be
// zero. The requested data length must equal the allocation length in the CDB, e.g. INQUIRY with
// c[4]=36 passes only with length 36.
bool isAllowedExecIn(const std::vector<uint8_t>& c, uint32_t length) {
  if (c.size() == 6 && c[0] == 0x12)  // INQUIRY, standard data
    return c[1] == 0 && c[2] == 0 && c[3] == 0 && c[5] == 0 && length == c[4];
  if (c.size() == 10 && c[0] == 0x5A) {
    static const uint8_t kModeSense21[10] = {0x5A, 0, 0x21, 0, 0, 0, 0, 0, 18, 0};
    return std::equal(c.begin(), c.end(), kModeSense21) && length == 18;
  }
  if (c.size() == 12 && c[0] == 0xD7) {
    static const struct {
      uint16_t parameter;
      uint16_t length;
    } kVendorPages[] = {{0x0100, 136}, {0x0120, 88}, {0x8100, 56}, {0x8101, 56}, {0x8200, 56}};
    // Bytes 2-3 and 8-9 are read big-endian: c[2]=0x81, c[3]=0x01 gives 0x8101, which passes only
    // with c[8..9]=0x0038 (56) and length 56.
    const uint16_t parameter = static_cast<uint16_t>((c[2] << 8) | c[3]);
    const uint16_t l = static_cast<uint16_t>((c[8] << 8) | c[9]);
    const bool zeros = c[1] == 0 && c[4] == 0 && c[5] == 0 && c[6] == 0 && c[7] == 0 &&
                       c[10] == 0 && c[11] == 0;
    return zeros && l == length &&
           std::any_of(std::begin(kVendorPages), std::end(kVendorPages),
                       [&](const auto& p) { return p.parameter == parameter && p.length == l; });
  }
  return false;
}

Reply LpScsiPathThrough::handle(const Request& r) {
  Reply reply;
  switch (r.op) {
    case Op::GetTimeOutValue:
      reply.value = static_cast<uint32_t>(timeOut_);
      return reply;
    case Op::PutTimeOutValue:
      // Stored as given; boundedTimeOut clamps it only when a command is sent.
      timeOut_ = r.length;
      return reply;
    case Op::PutDefaultTimeOutValue:
      timeOut_ = kDefaultTimeOut;
      return reply;
    case Op::GetScsiStatus:
      reply.value = scsiStatus_;
      return reply;
    // Only device commands take mutex_, so commands on one object reach the device one at a time.
    default: {
      std::lock_guard lock(mutex_);
      return command(r);
    }
  }
}

Reply LpScsiPathThrough::command(const Request& r) {
  Reply reply;
  // A wrong size answers E_INVALIDARG before the allow-list, e.g. a 16-byte CDB is never reported
  // as denied.
  if (hasCdb(r.op) && !validCdbSize(r.cdb.size())) {
    reply.hr = E_INVALIDARG;
    return reply;
  }
  // Writes, plain commands and medium changes are never needed by a caller, and anything
  // outside the identification reads could harm a medium.
  const bool allowed =
      (r.op == Op::ExecIn && isAllowedExecIn(r.cdb, r.length)) ||
      (r.op == Op::GetInquiry && r.length <= kMaxInquiry);
  if (!allowed) {
    reply.hr = E_ACCESSDENIED;
    return reply;
  }
  const std::optional<ResolvedDisk> disk = resolver_.resolve(r.root);
  if (!disk) {
    reply.hr = E_ACCESSDENIED;
    return reply;
  }
  drive_ = r.root;
  if (r.op == Op::GetInquiry) {
    // kMaxInquiry keeps r.length within one byte, so the cast loses nothing; the device gets a
    // 512-byte area but only r.length bytes come back.
    const std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, static_cast<uint8_t>(r.length), 0};
    return send(*disk, inquiry, Direction::In, kInquiryDataArea, kInquiryTimeOut, r.length);
  }
  return send(*disk, r.cdb, Direction::In, r.length, boundedTimeOut(timeOut_), r.length);
}

Reply LpScsiPathThrough::send(const ResolvedDisk& disk, std::vector<uint8_t> cdb,
                              Direction direction, uint32_t length, unsigned timeout,
                              uint32_t copyLength) {
  Reply reply;
  ScsiCommand c;
  c.device = disk.device;
  c.devNumber = disk.devNumber;
  c.cdb = std::move(cdb);
  c.direction = direction;
  c.data.assign(length, 0);
  c.timeoutSeconds = timeout;
  const ScsiOutcome outcome = transport_.execute(c);
  // An open or node-check failure never reached the device, so no sense or data is returned.
  if (outcome.openError != 0) {
    reply.hr = HRESULT_FROM_ERRNO(outcome.openError);
    return reply;
  }
  if (!outcome.sent) {
    reply.hr = E_ABORT;
    return reply;
  }
  reduceSense(outcome.sense, reply.sense);
  const bool done = outcome.status == 0 && outcome.hostStatus == 0 && outcome.driverStatus == 0;
  reply.hr = done ? S_OK : E_ABORT;
  // The buffer starts zero-filled, so bytes the device did not write come back as zeros.
  c.data.resize(std::min<size_t>(c.data.size(), copyLength));
  reply.data = std::move(c.data);
  return reply;
}

}  // namespace lp::scsi
