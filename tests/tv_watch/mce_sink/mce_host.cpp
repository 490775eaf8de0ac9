/*
 * Loads the watch library from the test binary folder with dlopen when constructed and resolves
 * its six exported entry points into the public function-pointer members. If the load fails, every
 * pointer stays null and loaded() reports false. takeQueued and createSink call through those
 * pointers, so they need a successful load first. close gives the handle back once; the destructor
 * calls it, and any later call returns false.
 */
#include "mce_host.h"

#include <QString>

#include <dlfcn.h>

#include <cstdlib>

namespace mce_test {

std::string LoadedWatch::libraryPath() {
  return std::string(std::getenv("LP_TEST_BIN_DIR")) + "/libLpMceWatch.so";
}

// RTLD_NOW resolves every undefined symbol at load, so a missing dependency makes handle_ null
// here rather than failing at a later call; RTLD_LOCAL keeps the library's symbols out of the
// global namespace.
LoadedWatch::LoadedWatch() : handle_(dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) return;
  getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
  canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, "DllCanUnloadNow"));
  registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, "DllRegisterServer"));
  // DllUnregisterServer has the same signature as DllRegisterServer, so it shares that pointer
  // type.
  unregisterServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, "DllUnregisterServer"));
  getQueuedFile = reinterpret_cast<GetQueuedFileFn>(dlsym(handle_, "GetQueuedFile"));
  freeWstr = reinterpret_cast<FreeWSTRFn>(dlsym(handle_, "FreeWSTR"));
}

LoadedWatch::~LoadedWatch() { close(); }

bool LoadedWatch::close() {
  if (!handle_) return false;
  const bool closed = dlclose(handle_) == 0;
  // Cleared whether or not dlclose succeeded, so the destructor's close after an explicit one
  // returns false instead of closing twice.
  handle_ = nullptr;
  return closed;
}

std::optional<std::string> LoadedWatch::takeQueued() const {
  char16_t* text = getQueuedFile();
  if (!text) return std::nullopt;
  // The UTF-8 copy is made before the string goes back through freeWstr, because text must not be
  // read after that.
  std::string utf8 = QString::fromUtf16(text).toStdString();
  freeWstr(text);
  return utf8;
}

mce::IMediaStatusSink* LoadedWatch::createSink() const {
  void* factory = nullptr;
  // Any result other than S_OK, including a refused class or interface, gives nullptr.
  if (getClassObject(&mce::CLSID_StatusSink, &mce::IID_IClassFactory, &factory) != mce::S_OK)
    return nullptr;
  void* sink = nullptr;
  static_cast<mce::IClassFactory*>(factory)->CreateInstance(nullptr, mce::IID_IMediaStatusSink,
                                                            &sink);
  // The factory is only needed for the one CreateInstance call; the caller releases the returned
  // sink.
  static_cast<mce::IClassFactory*>(factory)->Release();
  return static_cast<mce::IMediaStatusSink*>(sink);
}

}  // namespace mce_test
