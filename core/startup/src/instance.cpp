#include "startup/instance.h"

#include "platform/endpoint.h"
#include "platform/shared_names.h"

#include <system_error>

namespace lp::startup {

std::string instanceEndpointPath() { return endpointPath(kEndpointName); }

InstanceResult InstanceGuard::acquire() {
  bool existed = false;
  instance_ = NamedMutex::create(kInstanceMutexName, true, &existed);
  if (!instance_) return InstanceResult::Failed;
  if (existed) {
    // The files of this start are not passed on; the first instance only comes forward.
    sendCommand(instanceEndpointPath(), kActivateCommand);
    instance_.reset();
    return InstanceResult::SecondStarted;
  }
  // The machine-wide lock folder is made by the install; without it no other user's run can
  // be seen, so the program does not start.
  std::error_code ec;
  if (!std::filesystem::is_directory(shared::placeFolder(shared::Place::Locks), ec)) {
    instance_.reset();
    return InstanceResult::NotInstalled;
  }
  bool globalExisted = false;
  global_ = NamedMutex::create(kGlobalInstanceMutexName, true, &globalExisted);
  if (!global_ || globalExisted) {
    global_.reset();
    instance_.reset();
    return InstanceResult::OtherUserRuns;
  }
  return InstanceResult::First;
}

int InstanceGuard::messageFor(InstanceResult result) {
  switch (result) {
    case InstanceResult::OtherUserRuns:
      return kIdsOtherUserRuns;
    case InstanceResult::NotInstalled:
      return kIdsNotInstalled;
    default:
      return 0;
  }
}

int InstanceGuard::exitCodeFor(InstanceResult result) {
  switch (result) {
    case InstanceResult::First:
    case InstanceResult::SecondStarted:
      return 0;
    default:
      return kExitCannotStart;
  }
}

}  // namespace lp::startup
