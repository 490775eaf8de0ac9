// Helpers that reach outside the program: the recording monitor service of LpKzMon, the
// utilities folder ROOTPATH and the programs in it, and the hold that keeps the automatic
// transfer off while the main program shows a message or deletes videos.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/process.h"

// Service name of LpKzMon's recording monitor.
inline constexpr char kRecMonitorServiceName[] =
    "Lumaport video recording monitor for Korvo Entertainment";

// True while the monitor of the older product version runs (its mutex exists).
bool IsOldRecMonitorRunning();
// Starts the service with one argument, or none when argument is null.
bool StartRecMonitorService(const char* argument,
                            lp::ServiceControl& services = lp::systemServiceControl());
// Sends a user-defined control code (the TV-recording page sends 128). A refused code is
// signalled to the user by the beep set with setRecMonitorFailureSignal.
bool ControlRecMonitorService(int code, lp::ServiceControl& services = lp::systemServiceControl());
// Automatic start (true) or start on demand (false).
bool SetRecMonitorStartType(bool automatic,
                            lp::ServiceControl& services = lp::systemServiceControl());

// ROOTPATH (a REG_SZ) of the machine-wide utilities key, zero-terminated in buffer; false when
// it is missing, not REG_SZ or does not fit (the buffer then holds the empty text).
bool ReadRootPath(char* buffer, size_t size = 260);
// Starts "<ROOTPATH>/<fileName>" in ROOTPATH with parameters split at blanks into its
// arguments; never through a shell. False when ROOTPATH cannot be read, the name is not a
// plain file name, the path is too long, or the program does not start.
bool RunUtilityProgram(const char* fileName, const char* parameters,
                       lp::ProcessRunner& runner = lp::systemProcessRunner());
// The same, handing back the started program to wait for; null where RunUtilityProgram fails.
std::unique_ptr<lp::ChildProcess> StartUtilityProgram(
    const char* fileName, const char* parameters,
    lp::ProcessRunner& runner = lp::systemProcessRunner());
// The same for a program that needs the administrator: run directly by an administrator,
// through pkexec for anyone else, and waited for (at most 2 minutes). False as above, and when
// it does not start, does not end in time or the authorisation was refused (exit 126 or 127).
bool RunUtilityElevated(const char* fileName, const char* parameters, bool asAdministrator,
                        lp::ProcessRunner& runner = lp::systemProcessRunner());

namespace lp::settings {

// How a refused control code is signalled (the main program sets the desktop beep).
void setRecMonitorFailureSignal(std::function<void()> beep);

// "AutoTransMutexVariable": while any hold lives in this process, the automatic transfer
// waits. Only the main program uses it, so it is a counter and not a lock file.
class AutoTransferHold {
 public:
  AutoTransferHold();
  ~AutoTransferHold();
  AutoTransferHold(const AutoTransferHold&) = delete;
  AutoTransferHold& operator=(const AutoTransferHold&) = delete;

  static bool held();

 private:
  static std::atomic<int> count_;
};

}  // namespace lp::settings
