// The real libLpMceWatch.so, loaded as a host loads it.
#pragma once

#include "mce_sink/media_status.h"

#include <optional>
#include <string>

namespace mce_test {

class LoadedWatch {
 public:
  LoadedWatch();
  ~LoadedWatch();
  bool loaded() const { return handle_ != nullptr; }
  static std::string libraryPath();

  // GetQueuedFile, as UTF-8, with the string given back through FreeWSTR.
  std::optional<std::string> takeQueued() const;
  // A new sink through the class factory.
  mce::IMediaStatusSink* createSink() const;

  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllRegisterServerFn unregisterServer = nullptr;
  GetQueuedFileFn getQueuedFile = nullptr;
  FreeWSTRFn freeWstr = nullptr;

  bool close();  // dlclose; true when it succeeded

 private:
  void* handle_ = nullptr;
};

}  // namespace mce_test
