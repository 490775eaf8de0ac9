// A fake SCSI device that answers the identification commands (INQUIRY, MODE SENSE(10) page
// 0x21, the vendor read 0xD7), as a transport for the service and as an IScsiPathThrough for
// the device model.
#pragma once

#include "scsi_host/scsi_path_through.h"
#include "scsi_host/transport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lp::test {

class FakeScsiTarget {
 public:
  std::string vendor = "SOMEONE ";
  std::string product = "CARD READER     ";
  std::string formatId = "        ";    // INQUIRY bytes 36..43
  std::string modePageId;               // page 0x21 bytes 10..17; empty: no such page
  std::map<int, std::vector<uint8_t>> vendorAnswers;  // by parameter; missing: CHECK CONDITION
  int unitAttentions = 0;               // this many commands answer UNIT ATTENTION first
  std::vector<std::vector<uint8_t>> received;

  // The device information answer of parameter 0x0100.
  void setDeviceInfo(const std::string& name, const std::string& capabilities) {
    std::vector<uint8_t> a(136, 0);
    std::memcpy(a.data() + 40, name.data(), std::min<size_t>(name.size(), 16));
    std::memcpy(a.data() + 72, capabilities.data(), std::min<size_t>(capabilities.size(), 48));
    vendorAnswers[0x0100] = a;
  }
  // A capability page: id and length after the 8-byte header, 16-bit codes from byte 16.
  static std::vector<uint8_t> page(int size, int id, int length, const std::vector<int>& codes) {
    std::vector<uint8_t> a(size, 0);
    a[8] = static_cast<uint8_t>(id >> 8);
    a[9] = static_cast<uint8_t>(id);
    a[10] = static_cast<uint8_t>(length >> 8);
    a[11] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < codes.size() && 16 + 2 * i + 1 < a.size(); ++i) {
      a[16 + 2 * i] = static_cast<uint8_t>(codes[i] >> 8);
      a[17 + 2 * i] = static_cast<uint8_t>(codes[i]);
    }
    return a;
  }
  static std::vector<uint8_t> stillPage(int type, int a, int b, int id = 0x8200, int length = 48) {
    std::vector<uint8_t> p = page(56, id, length, {});
    p[16] = static_cast<uint8_t>(type);
    p[20] = static_cast<uint8_t>(a >> 8);
    p[21] = static_cast<uint8_t>(a);
    p[22] = static_cast<uint8_t>(b >> 8);
    p[23] = static_cast<uint8_t>(b);
    return p;
  }
  // A complete player of the family.
  void makePlayer(const std::string& name) {
    formatId = "EMFMT   ";
    modePageId = "EMPR1   ";
    setDeviceInfo(name, "$X$VID_TL$1.23$");
    vendorAnswers[0x0120] = page(88, 0x0120, 80, {0x0101, 0x0999, 0x0122});
    vendorAnswers[0x8100] = page(56, 0x8100, 48, {0x1010, 0x8103});
    vendorAnswers[0x8101] = page(56, 0x8101, 48, {0x0120, 0x1010, 0x8104});
    vendorAnswers[0x8200] = stillPage(2, 0x00F0, 0x0140);
  }

  // Answers one command; data is sized to the bytes asked.
  scsi::ScsiOutcome answer(const std::vector<uint8_t>& cdb, std::vector<uint8_t>& data) {
    received.push_back(cdb);
    scsi::ScsiOutcome o;
    o.sent = true;
    if (unitAttentions > 0) {
      --unitAttentions;
      return check(o, 0x06, 0x28, 0x00);
    }
    std::vector<uint8_t> reply;
    if (cdb[0] == 0x12) {
      reply.assign(96, ' ');
      reply[0] = 0;
      reply[4] = 91;
      put(reply, 8, vendor, 8);
      put(reply, 16, product, 16);
      put(reply, 36, formatId, 8);
    } else if (cdb[0] == 0x5A && cdb[2] == 0x21 && !modePageId.empty()) {
      reply.assign(18, 0);
      reply[8] = 0x21;
      reply[9] = 10;
      put(reply, 10, modePageId, 8);
    } else if (cdb[0] == 0xD7 && vendorAnswers.count((cdb[2] << 8) | cdb[3])) {
      reply = vendorAnswers[(cdb[2] << 8) | cdb[3]];
    } else {
      return check(o, 0x05, 0x24, 0x00);  // ILLEGAL REQUEST, invalid field in CDB
    }
    std::copy_n(reply.begin(), std::min(reply.size(), data.size()), data.begin());
    return o;
  }

 private:
  static void put(std::vector<uint8_t>& a, size_t at, const std::string& text, size_t n) {
    for (size_t i = 0; i < n && at + i < a.size(); ++i) a[at + i] = i < text.size() ? text[i] : ' ';
  }
  static scsi::ScsiOutcome check(scsi::ScsiOutcome o, uint8_t key, uint8_t asc, uint8_t ascq) {
    o.status = 0x02;  // CHECK CONDITION
    o.driverStatus = 0x08;
    o.sense.assign(18, 0);
    o.sense[0] = 0x70;
    o.sense[2] = key;
    o.sense[7] = 10;
    o.sense[12] = asc;
    o.sense[13] = ascq;
    return o;
  }
};

// The service's transport over fake targets, one per device node.
class FakeTransport final : public scsi::ScsiTransport {
 public:
  std::map<std::string, FakeScsiTarget> targets;
  std::vector<scsi::ScsiCommand> commands;
  // Runs before each command, outside the lock: a test makes a device slow with it.
  std::function<void(const scsi::ScsiCommand&)> before;
  scsi::ScsiOutcome execute(scsi::ScsiCommand& c) override {
    if (before) before(c);
    std::lock_guard<std::mutex> lock(mutex_);  // the service runs commands of several objects at once
    commands.push_back(c);
    auto it = targets.find(c.device);
    if (it == targets.end()) {
      scsi::ScsiOutcome o;
      o.openError = 2;  // ENOENT
      return o;
    }
    return it->second.answer(c.cdb, c.data);
  }
 private:
  std::mutex mutex_;
};

// IScsiPathThrough over fake targets by drive index, with the results the service gives.
class FakePathThrough final : public IScsiPathThrough {
 public:
  std::map<int, FakeScsiTarget> drives;

  HRESULT Exec(short, long, const unsigned char*, unsigned char s[3]) override { return deny(s); }
  HRESULT ExecOut(short, long, const unsigned char*, long, const unsigned char*,
                  unsigned char s[3]) override {
    return deny(s);
  }
  HRESULT ChangeMedium(short, long, const unsigned char*, unsigned char s[3]) override {
    return deny(s);
  }
  HRESULT ExecIn(short nDrive, long lSizeCDB, const unsigned char* pCDB, long lSizeBuffer,
                 unsigned char* pBuffer, unsigned char sSense[3]) override {
    return run(nDrive, std::vector<uint8_t>(pCDB, pCDB + lSizeCDB), lSizeBuffer, pBuffer, sSense);
  }
  HRESULT GetInquiry(short nDrive, long lSizeBuffer, unsigned char* pBuffer,
                     unsigned char sSense[3]) override {
    return run(nDrive, {0x12, 0, 0, 0, static_cast<uint8_t>(lSizeBuffer), 0}, lSizeBuffer, pBuffer,
               sSense);
  }
  HRESULT GetTimeOutValue(unsigned long* p) override {
    *p = 5;
    return S_OK;
  }
  HRESULT PutTimeOutValue(unsigned long) override { return S_OK; }
  HRESULT PutDefaultTimeOutValue() override { return S_OK; }
  HRESULT GetScsiStatus(unsigned char* p) override {
    *p = 0;
    return S_OK;
  }
  void Release() override {}

 private:
  static HRESULT deny(unsigned char s[3]) {
    std::memset(s, 0, 3);
    return E_ACCESSDENIED;
  }
  HRESULT run(short nDrive, const std::vector<uint8_t>& cdb, long size, unsigned char* out,
              unsigned char sense[3]) {
    std::memset(sense, 0, 3);
    auto it = drives.find(nDrive);
    if (it == drives.end()) return E_ACCESSDENIED;
    std::vector<uint8_t> data(size, 0);
    scsi::ScsiOutcome o = it->second.answer(cdb, data);
    scsi::reduceSense(o.sense, sense);
    std::copy(data.begin(), data.end(), out);
    return o.status == 0 ? S_OK : E_ABORT;
  }
};

}  // namespace lp::test
