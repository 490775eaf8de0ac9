/*
 * Identifies devices by sending SCSI commands through IScsiPathThrough: INQUIRY, MODE SENSE(10)
 * for page 0x21, and the vendor read 0xD7, whose two parameter bytes select a page. Each send
 * retries once when the sense data shows UNIT ATTENTION. IsEmprDevice and IsHvxDevice match fixed
 * text in the inquiry and mode data. ReadVtlDeviceInfo accepts a device only when its information
 * block holds a name and the player marker.
 */
#include "devices/identify.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char kUnitAttention = 0x06;

// A medium that was just inserted answers its first command with UNIT ATTENTION; one retry
// keeps it from counting as a plain card.
template <typename Send>
bool sendWithRetry(Send send) {
  unsigned char sense[3] = {0, 0, 0};
  HRESULT hr = send(sense);
  // The low nibble of sense byte 0 is compared. Any other failure, or a second failure, yields
  // false.
  if (FAILED(hr) && (sense[0] & 0x0F) == kUnitAttention) hr = send(sense);
  return SUCCEEDED(hr);
}

bool equalBytes(const unsigned char* p, std::string_view text) {
  return std::memcmp(p, text.data(), text.size()) == 0;
}

bool equalBytesNoCase(const unsigned char* p, std::string_view text) {
  // Only text.size() bytes are compared, so "HVX" matches any product field that starts with those
  // three letters in any case.
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(p[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

bool ReadInquiry(IScsiPathThrough* pScsi, int driveIndex, unsigned char* pBuffer, int length) {
  if (!pScsi) return false;
  return sendWithRetry([&](unsigned char* sense) {
    // The length is cut to one byte, so 56 stays 56 but 300 would become 44.
    return pScsi->GetInquiry(static_cast<short>(driveIndex), length & 0xFF, pBuffer, sense);
  });
}

bool ReadModePage21(IScsiPathThrough* pScsi, int driveIndex, unsigned char* pBuffer, int length) {
  if (!pScsi) return false;
  // Byte 2 holds page 0x21 and byte 8 the allocation length 18, whatever length is passed.
  const unsigned char cdb[10] = {0x5A, 0, 0x21, 0, 0, 0, 0, 0, 18, 0};
  return sendWithRetry([&](unsigned char* sense) {
    return pScsi->ExecIn(static_cast<short>(driveIndex), 10, cdb, length & 0xFF, pBuffer, sense);
  });
}

bool ExecVendorRead(IScsiPathThrough* pScsi, int driveIndex, int parameter,
                    unsigned char* pBuffer, int length) {
  if (!pScsi) return false;
  // Parameter and length go big-endian into bytes 2-3 and 8-9: parameter 0x8100 with length 56
  // gives 0x81, 0x00 and 0x00, 0x38.
  const unsigned char cdb[12] = {0xD7,
                                 0,
                                 static_cast<unsigned char>(parameter >> 8),
                                 static_cast<unsigned char>(parameter),
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<unsigned char>(length >> 8),
                                 static_cast<unsigned char>(length),
                                 0,
                                 0};
  return sendWithRetry([&](unsigned char* sense) {
    return pScsi->ExecIn(static_cast<short>(driveIndex), 12, cdb, length & 0xFFFF, pBuffer,
                         sense);
  });
}

bool IsEmprDevice(IScsiPathThrough* pScsi, int driveIndex) {
  unsigned char inquiry[56] = {};
  if (!ReadInquiry(pScsi, driveIndex, inquiry, sizeof inquiry)) return false;
  // Inquiry bytes 36 to 43 must hold one of two names, and then mode-page bytes 10 to 17 must hold
  // the family name padded with spaces.
  if (!equalBytes(inquiry + 36, "EMFMT   ") && !equalBytes(inquiry + 36, "VOXENAD2"))
    return false;
  unsigned char page[18] = {};
  if (!ReadModePage21(pScsi, driveIndex, page, sizeof page)) return false;
  return equalBytes(page + 10, "EMPR1   ");
}

bool IsHvxDevice(IScsiPathThrough* pScsi, int driveIndex) {
  unsigned char inquiry[56] = {};
  if (!ReadInquiry(pScsi, driveIndex, inquiry, sizeof inquiry)) return false;
  // Vendor bytes 8 to 15 and the start of the product at byte 16 are both compared without case.
  return equalBytesNoCase(inquiry + 8, "ORVANE  ") &&
         (equalBytesNoCase(inquiry + 16, "HVX") || equalBytesNoCase(inquiry + 16, "\"HVX\" CT"));
}

bool HasVtlMarker(const char* text, size_t length) {
  // Searching stops at the first NUL or after length bytes, whichever comes first.
  const std::string_view all(text, strnlen(text, length));
  constexpr std::string_view marker = "$VID_TL$1.";
  size_t from = 0;
  while (true) {
    const size_t at = all.find(marker, from);
    if (at == std::string_view::npos) return false;
    const size_t digits = at + marker.size();
    // "$VID_TL$1.23$" and "$VID_TL$1.$" match. "$VID_TL$1.x$" fails that occurrence, and the
    // search resumes at its closing '$'.
    const size_t end = all.find('$', digits);
    if (end == std::string_view::npos) return false;
    bool allDigits = true;
    for (size_t i = digits; i < end; ++i)
      if (!std::isdigit(static_cast<unsigned char>(all[i]))) allDigits = false;
    if (allDigits) return true;
    from = end;
  }
}

bool ReadVtlDeviceInfo(IScsiPathThrough* pScsi, int driveIndex, int* pKind, QString* pName) {
  if (pKind) *pKind = 0;
  if (pName) pName->clear();
  unsigned char info[136] = {};
  if (!ExecVendorRead(pScsi, driveIndex, 0x0100, info, sizeof info)) return false;
  // The name is at bytes 40 to 55 and ends at the first NUL. The marker text is at bytes 72 to
  // 119.
  const char* name = reinterpret_cast<const char*>(info + 40);
  const QString deviceName = QString::fromUtf8(name, static_cast<int>(strnlen(name, 16)));
  if (!HasVtlMarker(reinterpret_cast<const char*>(info + 72), 48) || deviceName.isEmpty())
    return false;
  if (pKind) *pKind = 2;
  if (pName) *pName = deviceName;
  return true;
}
