/*
 * Defines the socket protocol between client and service: integers little-endian, each byte string
 * a 32-bit length then its bytes, and each message a frame of a 32-bit payload length then the
 * payload. A request holds the op byte, the root only for drive operations, the CDB only for those
 * other than GetInquiry, then length and data; a reply holds the HRESULT, three sense bytes, a
 * value and data. The encoders and decoders mirror each other field by field, so a change to one
 * needs the same change in the other.
 */
#include "scsi_host/protocol.h"

#include "platform/paths.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lp::scsi {

namespace {

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u32(uint32_t v) {
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void bytes(const uint8_t* p, size_t n) {
    u32(static_cast<uint32_t>(n));
    out_.insert(out_.end(), p, p + n);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

class Reader {
 public:
  // Keeps a reference, so the payload must outlive the reader.
  explicit Reader(const std::vector<uint8_t>& in) : in_(in) {}
  bool u8(uint8_t& v) {
    if (pos_ + 1 > in_.size()) return false;
    v = in_[pos_++];
    return true;
  }
  bool u32(uint32_t& v) {
    if (pos_ + 4 > in_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool bytes(std::vector<uint8_t>& v, uint32_t limit) {
    uint32_t n = 0;
    // The declared length is checked against limit before the bytes left, so a 20-byte CDB fails
    // against 16 even when all 20 are present.
    if (!u32(n) || n > limit || pos_ + n > in_.size()) return false;
    v.assign(in_.begin() + pos_, in_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  // The decoders require this, so any trailing byte after the last field rejects a message.
  bool done() const { return pos_ == in_.size(); }

 private:
  const std::vector<uint8_t>& in_;
  size_t pos_ = 0;
};

bool hasRoot(Op op) {
  return op == Op::Exec || op == Op::ExecIn || op == Op::ExecOut || op == Op::GetInquiry ||
         op == Op::ChangeMedium;
}

bool hasCdb(Op op) { return hasRoot(op) && op != Op::GetInquiry; }

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a peer that closed return an error instead of raising SIGPIPE.
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero from recv means the peer closed mid-frame, which counts as failure.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encode(const Request& r) {
  Writer w;
  w.u8(static_cast<uint8_t>(r.op));
  if (hasRoot(r.op))
    w.bytes(reinterpret_cast<const uint8_t*>(r.root.data()), r.root.size());
  if (hasCdb(r.op)) w.bytes(r.cdb.data(), r.cdb.size());
  w.u32(r.length);
  w.bytes(r.data.data(), r.data.size());
  return w.take();
}

std::vector<uint8_t> encode(const Reply& r) {
  Writer w;
  w.u32(static_cast<uint32_t>(r.hr));
  for (uint8_t s : r.sense) w.u8(s);
  w.u32(r.value);
  w.bytes(r.data.data(), r.data.size());
  return w.take();
}

std::optional<Request> decodeRequest(const std::vector<uint8_t>& payload) {
  Reader rd(payload);
  Request r;
  uint8_t op = 0;
  // Op bytes outside 1 to 9 are refused before the cast.
  if (!rd.u8(op) || op < 1 || op > 9) return std::nullopt;
  r.op = static_cast<Op>(op);
  if (hasRoot(r.op)) {
    std::vector<uint8_t> root;
    if (!rd.bytes(root, kMaxRoot)) return std::nullopt;
    r.root.assign(root.begin(), root.end());
    // A root holding a NUL byte is refused.
    if (r.root.find('\0') != std::string::npos) return std::nullopt;
  }
  if (hasCdb(r.op) && !rd.bytes(r.cdb, 16)) return std::nullopt;
  if (!rd.u32(r.length) || !rd.bytes(r.data, kMaxData) || !rd.done()) return std::nullopt;
  return r;
}

std::optional<Reply> decodeReply(const std::vector<uint8_t>& payload) {
  Reader rd(payload);
  Reply r;
  uint32_t hr = 0;
  if (!rd.u32(hr)) return std::nullopt;
  r.hr = static_cast<HRESULT>(hr);
  for (uint8_t& s : r.sense)
    if (!rd.u8(s)) return std::nullopt;
  if (!rd.u32(r.value) || !rd.bytes(r.data, kMaxData) || !rd.done()) return std::nullopt;
  return r;
}

std::vector<uint8_t> framed(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(4);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(payload.size() >> (8 * i));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

uint32_t frameLength(const uint8_t* head) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(head[i]) << (8 * i);
  return n;
}

bool writeFrame(int fd, const std::vector<uint8_t>& payload) {
  // An oversized payload is refused before any byte is sent, so the stream never holds a partial
  // frame from this side.
  if (payload.size() > kMaxFrame) return false;
  const std::vector<uint8_t> frame = framed(payload);
  return sendAll(fd, frame.data(), frame.size());
}

bool readFrame(int fd, std::vector<uint8_t>& payload) {
  uint8_t head[4];
  if (!recvAll(fd, head, 4)) return false;
  const uint32_t n = frameLength(head);
  // The length is checked before resize, so a bad header cannot cause a huge allocation.
  if (n > kMaxFrame) return false;
  payload.resize(n);
  return recvAll(fd, payload.data(), n);
}

std::string serviceSocketPath() { return (paths::machineRuntime() / "LPScsiHost.sock").string(); }

// Same file name as the service socket, but in the per-user runtime folder.
std::string localServerSocketPath() { return (paths::runtime() / "LPScsiHost.sock").string(); }

}  // namespace lp::scsi
