/*
 * Keeps one main program per user and one across users. acquire takes the user's mutex, checks for
 * the install's lock folder, then takes the global mutex, and stops at the first step that fails.
 * messageText and exitCodeFor turn the result into start-up's message and exit code, and
 * messageText reads the holders that acquire found.
 */
#include "startup/instance.h"

#include "platform/accounts.h"
#include "platform/endpoint.h"
#include "platform/resources.h"
#include "platform/shared_names.h"

#include <unistd.h>

#include <system_error>

namespace lp::startup {

std::string instanceEndpointPath() { return endpointPath(kEndpointName); }

InstanceResult InstanceGuard::acquire() {
  bool existed = false;
  instance_ = NamedMutex::create(kInstanceMutexName, true, &existed);
  if (!instance_) return InstanceResult::Failed;
  // The user's program already runs: it is asked to come to the front, and this start's handle is
  // let go so it holds no mutex.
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
  // A global mutex that already existed counts as refused, just like one that could not be made.
  // Both handles are dropped before asking why, so a refused start holds nothing.
  if (!global_ || globalExisted) {
    global_.reset();
    instance_.reset();
    switch (whyRefused(kGlobalInstanceMutexName)) {
      case NameRefusal::NotMember: return InstanceResult::NotMember;
      case NameRefusal::GroupNotActive: return InstanceResult::GroupNotActive;
      case NameRefusal::Held: holders_ = namedObjectHolders(kGlobalInstanceMutexName); break;
      // holders_ stays empty here, which messageText reports as unusable lock files.
      case NameRefusal::Unusable: break;
    }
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
    case InstanceResult::NotMember:
      return kIdsNotGroupMember;
    case InstanceResult::GroupNotActive:
      return kIdsGroupFromNextLogin;
    default:
      return 0;
  }
}

QString InstanceGuard::messageText(InstanceResult result) const {
  const int id = messageFor(result);
  if (id == 0) return {};
  const QString group = QString::fromLatin1(shared::kSuiteGroup);
  const QString account = QString::fromStdString(accountName(::getuid()));
  // Both group refusals are formatted with the group name first and the account second.
  if (result == InstanceResult::NotMember || result == InstanceResult::GroupNotActive)
    return resString(id).arg(group, account);
  QString text = resString(id);
  if (result != InstanceResult::OtherUserRuns) return text;
  if (holders_.empty()) return text + QLatin1String("\n\n") + resString(kIdsLockFilesUnusable);
  for (const NameHolder& h : holders_) {
    const QString pid = QString::number(h.pid);
    if (h.ended) {
      text += QLatin1String("\n\n") + resString(kIdsHeldByInheritor).arg(pid);
      continue;
    }
    // An unverified holder gets its own message before the suite check, so suite is only trusted
    // for verified holders.
    const int id = !h.verified ? kIdsHeldByUnverifiedProgram : h.suite ? kIdsHeldBySuiteProgram : kIdsHeldByOtherProgram;
    text += QLatin1String("\n\n") +
            resString(id).arg(QString::fromStdString(h.program), pid, QString::fromStdString(h.account));
  }
  return text;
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
