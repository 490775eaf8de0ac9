/*
 * Turns each call of the SCSI pass-through interface into one request frame written to a Unix
 * socket and one reply frame read back. createPathThrough finds the server program in the
 * registry, then connects to the service socket when the AppID names a local service, or else to
 * the per-user socket, starting the program and retrying while nothing listens there. Each
 * PathThroughClient owns one connected descriptor; command and setting build a Request and pass it
 * to call, which frames it and decodes the Reply.
 */
#include "scsi_host/client.h"

#include "platform/drive_table.h"
#include "platform/unix_socket.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "scsi_host/protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace lp::scsi {

namespace {

// Only the 6-, 10- and 12-byte command forms pass; any other length, 16 included, is refused
// before anything is sent.
bool validCdbSize(long size) { return size == 6 || size == 10 || size == 12; }

// One object: one connection. Calls on one object are serialised, as the object's critical
// section does in the service.
class PathThroughClient final : public IScsiPathThrough {
 public:
  explicit PathThroughClient(int fd) : fd_(fd) {}

  HRESULT Exec(short nDrive, long lSizeCDB, const unsigned char* pCDB,
               unsigned char sSense[3]) override {
    return command(Op::Exec, nDrive, lSizeCDB, pCDB, 0, nullptr, nullptr, sSense);
  }
  HRESULT ExecIn(short nDrive, long lSizeCDB, const unsigned char* pCDB, long lSizeBuffer,
                 unsigned char* pBuffer, unsigned char sSense[3]) override {
    return command(Op::ExecIn, nDrive, lSizeCDB, pCDB, lSizeBuffer, nullptr, pBuffer, sSense);
  }
  HRESULT ExecOut(short nDrive, long lSizeCDB, const unsigned char* pCDB, long lSizeBuffer,
                  const unsigned char* pBuffer, unsigned char sSense[3]) override {
    return command(Op::ExecOut, nDrive, lSizeCDB, pCDB, lSizeBuffer, pBuffer, nullptr, sSense);
  }
  HRESULT ChangeMedium(short nDrive, long lSizeCDB, const unsigned char* pCDB,
                       unsigned char sSense[3]) override {
    return command(Op::ChangeMedium, nDrive, lSizeCDB, pCDB, 0, nullptr, nullptr, sSense);
  }
  HRESULT GetInquiry(short nDrive, long lSizeBuffer, unsigned char* pBuffer,
                     unsigned char sSense[3]) override {
    return command(Op::GetInquiry, nDrive, 0, nullptr, lSizeBuffer, nullptr, pBuffer, sSense);
  }

  HRESULT GetTimeOutValue(unsigned long* pValue) override {
    if (!pValue) return E_INVALIDARG;
    uint32_t value = 0;
    HRESULT hr = setting(Op::GetTimeOutValue, 0, &value);
    // pValue is written only on success, so a failed call leaves the caller's value as it was.
    if (SUCCEEDED(hr)) *pValue = value;
    return hr;
  }
  HRESULT PutTimeOutValue(unsigned long Value) override {
    // Clamped rather than cut: where unsigned long is 64 bits, 4294967301 becomes 4294967295, not
    // 5.
    return setting(Op::PutTimeOutValue,
                   static_cast<uint32_t>(std::min<unsigned long>(Value, UINT32_MAX)));
  }
  HRESULT PutDefaultTimeOutValue() override { return setting(Op::PutDefaultTimeOutValue); }
  HRESULT GetScsiStatus(unsigned char* pScsiStatus) override {
    if (!pScsiStatus) return E_INVALIDARG;
    uint32_t value = 0;
    HRESULT hr = setting(Op::GetScsiStatus, 0, &value);
    if (SUCCEEDED(hr)) *pScsiStatus = static_cast<unsigned char>(value);
    return hr;
  }

  // The destructor is private, so Release is the only way to end an object and close its
  // descriptor; the pointer is dead after it.
  void Release() override { delete this; }

 private:
  ~PathThroughClient() override { close(fd_); }

  HRESULT command(Op op, short nDrive, long lSizeCDB, const unsigned char* pCDB, long lSizeBuffer,
                  const unsigned char* out, unsigned char* in, unsigned char sSense[3]) {
    const bool hasCdb = op != Op::GetInquiry;
    // Drive numbers 0 to 25 stand for the letters A to Z: 3 becomes 'D' below.
    if (nDrive < 0 || nDrive > 25) return E_INVALIDARG;
    if (hasCdb && (!pCDB || !validCdbSize(lSizeCDB))) return E_INVALIDARG;
    if (!sSense) return E_INVALIDARG;
    // Sense is cleared only once the first checks pass, so an earlier E_INVALIDARG leaves the
    // caller's bytes untouched.
    std::memset(sSense, 0, 3);
    // Buffers cross the process boundary, so their sizes are checked here, not trusted.
    if (lSizeBuffer < 0 || lSizeBuffer > static_cast<long>(kMaxData)) return E_INVALIDARG;
    // A zero-length buffer may be null; a nonzero one must exist on the side the operation uses.
    if (lSizeBuffer > 0 && ((op == Op::ExecOut && !out) ||
                            ((op == Op::ExecIn || op == Op::GetInquiry) && !in)))
      return E_INVALIDARG;
    const std::filesystem::path root = drives::rootOf(static_cast<char>('A' + nDrive));
    if (root.empty()) return E_ACCESSDENIED;

    Request r;
    r.op = op;
    r.root = root.string();
    if (hasCdb) r.cdb.assign(pCDB, pCDB + lSizeCDB);
    if (op == Op::ExecIn || op == Op::GetInquiry) r.length = static_cast<uint32_t>(lSizeBuffer);
    if (op == Op::ExecOut && lSizeBuffer > 0) r.data.assign(out, out + lSizeBuffer);
    Reply reply;
    HRESULT hr = call(r, reply);
    // On a lost connection sense stays zeroed and the buffer untouched; a failing HRESULT from the
    // server still copies its sense and any data.
    if (hr == RPC_E_DISCONNECTED) return hr;
    std::memcpy(sSense, reply.sense, 3);
    // At most lSizeBuffer bytes are copied: asking 18 and getting 10 fills the first 10 and leaves
    // the rest as it was; getting 30 keeps only 18.
    if (in && lSizeBuffer > 0 && !reply.data.empty())
      std::memcpy(in, reply.data.data(),
                  std::min<size_t>(reply.data.size(), static_cast<size_t>(lSizeBuffer)));
    return hr;
  }

  // The calls that carry at most one number each way and no drive.
  HRESULT setting(Op op, uint32_t length = 0, uint32_t* value = nullptr) {
    Request r;
    r.op = op;
    r.length = length;
    Reply reply;
    HRESULT hr = call(r, reply);
    if (value) *value = reply.value;
    return hr;
  }

  HRESULT call(const Request& request, Reply& reply) {
    // The lock spans the write and the read, so two threads on one object cannot interleave frames
    // and take each other's replies.
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> payload;
    // A failed send, a failed read or an undecodable reply all count as a lost connection.
    if (!writeFrame(fd_, encode(request)) || !readFrame(fd_, payload)) return RPC_E_DISCONNECTED;
    std::optional<Reply> decoded = decodeReply(payload);
    if (!decoded) return RPC_E_DISCONNECTED;
    reply = std::move(*decoded);
    return reply.hr;
  }

  int fd_;
  std::mutex mutex_;
};

}  // namespace

HRESULT connectPathThrough(const std::string& socketPath, IScsiPathThrough** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  int fd = connectUnixSocket(socketPath);
  if (fd < 0) return CO_E_SERVER_EXEC_FAILURE;
  *out = new PathThroughClient(fd);
  return S_OK;
}

HRESULT createPathThrough(IScsiPathThrough** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::string clsidKey = std::string("CLSID\\") + kClsidLpScsiPathThrough;
  reg::Key server = reg::Key::open(reg::Hive::ClassesRoot, clsidKey + "\\LocalServer32");
  std::string program;
  // A missing or empty LocalServer32 value means the class is not registered, even if a server is
  // already listening.
  if (!server.valid() || server.readString("", program) != reg::Status::Ok || program.empty())
    return REGDB_E_CLASSNOTREG;
  reg::Key appId = reg::Key::open(reg::Hive::ClassesRoot, std::string("AppID\\") + kAppIdLpScsiHost);
  std::string localService;
  // In service mode a failed connect is returned as is; there is no fallback to the per-user
  // socket.
  if (appId.valid() && appId.readString("LocalService", localService) == reg::Status::Ok &&
      !localService.empty())
    return connectPathThrough(serviceSocketPath(), out);  // systemd starts it on connect

  const std::string local = localServerSocketPath();
  if (SUCCEEDED(connectPathThrough(local, out))) return S_OK;
  std::unique_ptr<ChildProcess> child = systemProcessRunner().start(program, {});
  if (!child) return CO_E_SERVER_EXEC_FAILURE;
  // Up to 200 tries 25 ms apart, about 5 s; wait(0) only polls. Once the child has ended, one last
  // connect is still tried, which finds a server that another start already put on the socket.
  for (int i = 0; i < 200; ++i) {
    const bool ended = child->wait(0);  // e.g. another server came first
    if (SUCCEEDED(connectPathThrough(local, out))) return S_OK;
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace lp::scsi
