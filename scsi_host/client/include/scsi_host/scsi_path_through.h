// IScsiPathThrough: SCSI command blocks sent to a removable drive, named by its letter index,
// through the service LPScsiHost. The device model talks to this interface only, so tests run
// it against a fake target.
#pragma once

#include <cstdint>

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);

inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// A platform error number as an HRESULT of facility Win32.
inline constexpr HRESULT HRESULT_FROM_ERRNO(int error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFF) | 0x80070000u);
}

// Identity of the class as registered.
inline constexpr const char* kClsidLpScsiPathThrough = "{3B8E1D52-6A07-4C9F-B2E4-90D1F5A7C368}";
inline constexpr const char* kIidIScsiPathThrough = "{8D4F2A61-05B3-47E8-9C1A-6E2B7F40D593}";
inline constexpr const char* kAppIdLpScsiHost = "{A51C7E09-3F62-4B8D-8E27-C4D90B6F1A35}";
inline constexpr const char* kLibIdTkScsiSvLib = "{6E0B9D47-C2A5-4F13-A8D6-1B57E3C2904F}";
inline constexpr const char* kProgIdLpScsiPathThrough = "LpScsiHost.LpScsiPathThrough.1";
inline constexpr const char* kVersionIndependentProgId = "LpScsiHost.LpScsiPathThrough";
inline constexpr const char* kScsiServiceName = "LPScsiHost";

class IScsiPathThrough {
 public:
  virtual HRESULT Exec(short nDrive, long lSizeCDB, const unsigned char* pCDB,
                       unsigned char sSense[3]) = 0;
  virtual HRESULT ExecIn(short nDrive, long lSizeCDB, const unsigned char* pCDB, long lSizeBuffer,
                         unsigned char* pBuffer, unsigned char sSense[3]) = 0;
  virtual HRESULT ExecOut(short nDrive, long lSizeCDB, const unsigned char* pCDB,
                          long lSizeBuffer, const unsigned char* pBuffer,
                          unsigned char sSense[3]) = 0;
  virtual HRESULT GetTimeOutValue(unsigned long* pValue) = 0;
  virtual HRESULT PutTimeOutValue(unsigned long Value) = 0;
  virtual HRESULT PutDefaultTimeOutValue() = 0;
  virtual HRESULT GetScsiStatus(unsigned char* pScsiStatus) = 0;
  virtual HRESULT GetInquiry(short nDrive, long lSizeBuffer, unsigned char* pBuffer,
                             unsigned char sSense[3]) = 0;
  virtual HRESULT ChangeMedium(short nDrive, long lSizeCDB, const unsigned char* pCDB,
                               unsigned char sSense[3]) = 0;
  // Ends the object (its connection to the service).
  virtual void Release() = 0;

 protected:
  virtual ~IScsiPathThrough() = default;
};
