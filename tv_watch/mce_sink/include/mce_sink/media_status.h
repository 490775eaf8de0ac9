// The Media Status Sink interface of our own, in place of the Media Center host's COM types: the
// objects a host creates through DllGetClassObject and calls. The layout is ours and matches no
// real host; there is no type library. An array is a pointer and a count; a VARIANT a tagged
// value (VT_BOOL, VT_I4, VT_BSTR as NUL-terminated UTF-16).
#pragma once

#include <cstdint>

namespace mce {

using HRESULT = int32_t;
using ULONG = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const GUID&) const = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr GUID IID_IClassFactory{1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {C92A4F18-7D36-4E05-B1C8-5A03E6D7F294}
inline constexpr GUID CLSID_StatusSink{
    0xC92A4F18, 0x7D36, 0x4E05, {0xB1, 0xC8, 0x5A, 0x03, 0xE6, 0xD7, 0xF2, 0x94}};
// The sink interface of this system: {3E2C5B07-8A41-4F6D-9C13-D7B0A5E48F21}
inline constexpr GUID IID_IMediaStatusSink{
    0x3E2C5B07, 0x8A41, 0x4F6D, {0x9C, 0x13, 0xD7, 0xB0, 0xA5, 0xE4, 0x8F, 0x21}};
// {A70D81F2-C9D2-4053-AF0E-CDEA39BDD1AD}
inline constexpr GUID IID_IMediaStatusSession{
    0xA70D81F2, 0xC9D2, 0x4053, {0xAF, 0x0E, 0xCD, 0xEA, 0x39, 0xBD, 0xD1, 0xAD}};

enum VARTYPE : uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11 };
inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

struct VARIANT {
  uint16_t vt = VT_EMPTY;
  union {
    int32_t lVal;
    int16_t boolVal;
    const char16_t* bstrVal;
  };
};

using MEDIASTATUSPROPERTYTAG = int32_t;
inline constexpr MEDIASTATUSPROPERTYTAG MSPROPTAG_Stop = 4099;
inline constexpr MEDIASTATUSPROPERTYTAG MSPROPTAG_Recording = 4102;

struct TagArray {
  const MEDIASTATUSPROPERTYTAG* items;
  uint32_t count;
};
struct VariantArray {
  const VARIANT* items;
  uint32_t count;
};

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IMediaStatusSession : IUnknown {
  virtual HRESULT MediaStatusChange(const TagArray* tags, const VariantArray* properties) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IMediaStatusSession() = default;
};

struct IMediaStatusSink : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT CreateSession(IMediaStatusSession** session) = 0;

 protected:
  ~IMediaStatusSink() = default;
};

}  // namespace mce

// The library's exports, as a host resolves them with dlsym.
extern "C" {
using DllGetClassObjectFn = mce::HRESULT (*)(const mce::GUID* clsid, const mce::GUID* iid,
                                             void** out);
using DllCanUnloadNowFn = mce::HRESULT (*)();
using DllRegisterServerFn = mce::HRESULT (*)();
using GetQueuedFileFn = char16_t* (*)();
using FreeWSTRFn = void (*)(char16_t*);
}
