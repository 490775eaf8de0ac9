// One running main program: per user through the mutex "Lumaport 3", across users through
// "Global\Lumaport 3 Global Mutex". A second start of the same user asks the first one to come
// to the front over its command endpoint.
#pragma once

#include "platform/global_names.h"
#include "platform/named_object.h"

#include <memory>
#include <string>

namespace lp::startup {

inline constexpr const char* kInstanceMutexName = "Lumaport 3";
inline constexpr const char* kGlobalInstanceMutexName = lp::kMainProgramName;
// The name of the main window's command endpoint and its one command.
inline constexpr const char* kEndpointName = "Lumaport 3";
inline constexpr const char* kActivateCommand = "activate";

inline constexpr int kIdsOtherUserRuns = 176;
inline constexpr int kIdsNotInstalled = 61004;
// Exit code of a start that could not run the program (not installed, another user's run, no
// instance lock).
inline constexpr int kExitCannotStart = 1;

enum class InstanceResult {
  First,          // this is the one instance; both mutexes are held
  SecondStarted,  // the user's program runs already: it was asked to come forward
  OtherUserRuns,  // another user's program runs (message 176)
  NotInstalled,   // the machine lock folder is missing (message 61004)
  Failed,         // the user's mutex could not be made
};

// Holds the instance mutexes for the program's run.
class InstanceGuard {
 public:
  InstanceResult acquire();
  // The message start-up shows for a result (0: none).
  static int messageFor(InstanceResult result);
  // The exit code of a start that ends with the result: 0 when this start handed over to the
  // user's running program, kExitCannotStart when the program cannot run for this user.
  static int exitCodeFor(InstanceResult result);

 private:
  std::unique_ptr<NamedMutex> instance_;
  std::unique_ptr<NamedMutex> global_;
};

// The socket the running main window listens at.
std::string instanceEndpointPath();

}  // namespace lp::startup
