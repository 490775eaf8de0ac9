// libLpMceWatch.so: the Media Status Sink a Media Center host loads, and the queue exports
// LpMceTray calls. Nothing else leaves the library (exports.map).
#include "mce_sink/conv_task_queue.h"
#include "mce_sink/media_status.h"
#include "mce_sink/status_sink.h"

#include <dlfcn.h>

#include <new>
#include <string>

using namespace mce;

namespace {

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    const size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string modulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&utf8ToUtf16), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace

#define LP_EXPORT __attribute__((visibility("default")))

extern "C" {

// The oldest queued recording as a new string (release it with FreeWSTR); NULL when the
// queue is empty or cannot be reached. The entry moves to the in-progress file.
LP_EXPORT char16_t* GetQueuedFile() {
  try {
    const std::optional<std::string> path = lp::mce::TakeQueuedTask();
    if (!path) return nullptr;
    const std::u16string text = utf8ToUtf16(*path);
    char16_t* copy = new char16_t[text.size() + 1];
    text.copy(copy, text.size());
    copy[text.size()] = u'\0';
    return copy;
  } catch (const std::exception&) {  // nothing may leave through the C interface
    return nullptr;
  }
}

LP_EXPORT void FreeWSTR(char16_t* text) { delete[] text; }

LP_EXPORT HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid) return E_INVALIDARG;
  if (!(*clsid == CLSID_StatusSink)) return CLASS_E_CLASSNOTAVAILABLE;
  return lp::mce::StatusSinkFactory()->QueryInterface(*iid, out);
}

LP_EXPORT HRESULT DllCanUnloadNow() { return lp::mce::CanUnload() ? S_OK : S_FALSE; }

LP_EXPORT HRESULT DllRegisterServer() { return lp::mce::RegisterStatusSink(modulePath()); }

LP_EXPORT HRESULT DllUnregisterServer() { return lp::mce::UnregisterStatusSink(); }

}  // extern "C"
