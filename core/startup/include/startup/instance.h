// One running main program: per user through the mutex "Lumaport 3", across users through
// "Global\Lumaport 3 Global Mutex". A second start of the same user asks the first one to come
// to the front over its command endpoint.
#pragma once

#include "platform/global_names.h"
#include "platform/lock_holders.h"
#include "platform/named_object.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace lp::startup {

inline constexpr const char* kInstanceMutexName = "Lumaport 3";
inline constexpr const char* kGlobalInstanceMutexName = lp::kMainProgramName;
// The name of the main window's command endpoint and its one command.
inline constexpr const char* kEndpointName = "Lumaport 3";
inline constexpr const char* kActivateCommand = "activate";

inline constexpr int kIdsOtherUserRuns = 176;
inline constexpr int kIdsNotInstalled = 61004;
// Said after 176: who holds the name (one of the suite's programs or not, a program that could
// not be verified, a process that inherited it from one that ended), or that nobody does and its
// lock files need the install; and the refusals of an account outside the group.
inline constexpr int kIdsHeldBySuiteProgram = 15720;
inline constexpr int kIdsHeldByOtherProgram = 15721;
inline constexpr int kIdsHeldByUnverifiedProgram = 15725;
inline constexpr int kIdsHeldByInheritor = 15726;
inline constexpr int kIdsLockFilesUnusable = 15722;
inline constexpr int kIdsNotGroupMember = 15723;
inline constexpr int kIdsGroupFromNextLogin = 15724;
// Exit code of a start that could not run the program (not installed, another user's run, no
// instance lock).
inline constexpr int kExitCannotStart = 1;

enum class InstanceResult {
  First,          // this is the one instance; both mutexes are held
  SecondStarted,  // the user's program runs already: it was asked to come forward
  OtherUserRuns,  // another user's program runs, or some process holds its name (message 176)
  NotMember,      // the account is not in the suite's group, which alone may take the name
  GroupNotActive, // the account joined the group after this session began
  NotInstalled,   // the machine lock folder is missing (message 61004)
  Failed,         // the user's mutex could not be made
};

// Holds the instance mutexes for the program's run.
class InstanceGuard {
 public:
  InstanceResult acquire();
  // The message start-up shows for a result (0: none).
  static int messageFor(InstanceResult result);
  // The whole text start-up shows for a result: 176 followed by who holds the name, or the
  // refusal of an account outside the group (empty: none).
  QString messageText(InstanceResult result) const;
  // Who held the global name when acquire gave OtherUserRuns (empty: nobody, its lock files
  // cannot be used).
  const std::vector<NameHolder>& holders() const { return holders_; }
  // The exit code of a start that ends with the result: 0 when this start handed over to the
  // user's running program, kExitCannotStart when the program cannot run for this user.
  static int exitCodeFor(InstanceResult result);

 private:
  std::unique_ptr<NamedMutex> instance_;
  std::unique_ptr<NamedMutex> global_;
  std::vector<NameHolder> holders_;
};

// The socket the running main window listens at.
std::string instanceEndpointPath();

}  // namespace lp::startup
