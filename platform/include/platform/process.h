// Starting other programs, opening documents and URLs, and controlling services, each behind
// an interface so that callers are tested with recording fakes (tests/support).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lp {

// A started program. Destroying the object does not end the program.
class ChildProcess {
 public:
  static constexpr int kInfinite = -1;
  virtual ~ChildProcess() = default;
  // Waits up to timeoutMs (kInfinite: -1 waits forever). True when it ended; exitCode then holds
  // its exit status (128 + signal when killed).
  virtual bool wait(int timeoutMs, int* exitCode = nullptr) = 0;
  virtual int pid() const = 0;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts program with an argument vector, never through a shell. lowPriority runs it at idle
  // priority. Null (errno set) when it cannot be started.
  virtual std::unique_ptr<ChildProcess> start(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& workingFolder = {},
                                              bool lowPriority = false) = 0;
  // The same through pkexec, for the few actions that need the administrator.
  virtual std::unique_ptr<ChildProcess> startElevated(const std::string& program,
                                                      const std::vector<std::string>& args) = 0;
  // Runs program to its end and collects what it writes to standard output (at most 1 MiB).
  // False when it cannot be started or has not ended within timeoutMs (it is then killed).
  // This default collects nothing; the real runner and the recording fake override it.
  virtual bool run(const std::string& program, const std::vector<std::string>& args,
                   std::string* output, int* exitCode, int timeoutMs = 30000);
};

// Puts the calling process at idle priority (nice 19, SCHED_IDLE where the system has it), as
// ProcessRunner::start does for a lowPriority child.
void lowerOwnPriority();

// True for an http or https URL (scheme in any letter case) with a host and without blanks or
// control characters: the only URLs the suite hands to the desktop.
bool isWebUrl(const std::string& url);

// Opens a document or an http/https URL through the desktop.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  virtual bool openDocument(const std::string& path) = 0;
  // Refuses anything but http and https; false too when no web browser is set up.
  virtual bool openUrl(const std::string& url) = 0;
  // Whether the desktop has a default application for the MIME type of the file's name; empty
  // while the desktop is still being asked. Never waits: callers are idle refreshes and menu
  // update rules on the UI thread.
  virtual std::optional<bool> hasDefaultApplication(const std::string& path) { return false; }
};

enum class ServiceState { NotInstalled, Stopped, Starting, Running, Stopping, Unknown };
enum class ServiceStart { Automatic, OnDemand };
enum class ServiceScope { System, User };

struct ServiceDefinition {
  std::string name;          // service name ("LPScsiHost")
  std::string displayName;
  std::string program;       // absolute path of the executable
  std::vector<std::string> args;
  ServiceScope scope = ServiceScope::System;
  ServiceStart start = ServiceStart::OnDemand;
  std::vector<std::string> dependsOn;
  bool socketActivated = false;   // served through a listening socket unit
  std::string socketPath;         // with socketActivated
  std::vector<std::string> extra; // further [Service] lines the service needs (capabilities)
};

// The environment variable through which a service receives its start argument.
inline constexpr char kServiceArgVariable[] = "LP_SERVICE_ARG";

// The service control manager: one unit per service. A refusal leaves errno saying why:
// EEXIST installed already, ENOENT not installed, EBUSY running already, ENOTSUP no service
// manager to call (a relocated install), EHOSTDOWN none runs; any other value, the manager's own
// refusal.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool install(const ServiceDefinition& service) = 0;
  virtual bool remove(const std::string& name) = 0;
  // Fails when the service is already active, as on Windows. The optional argument reaches
  // the service through a per-start environment file (LP_SERVICE_ARG).
  virtual bool start(const std::string& name, const std::string& argument = {}) = 0;
  virtual bool stop(const std::string& name) = 0;
  // Sends a user-defined control code (128-255) to the service's own control socket.
  virtual bool control(const std::string& name, int code) = 0;
  virtual bool setStartType(const std::string& name, ServiceStart start) = 0;
  virtual ServiceState query(const std::string& name) = 0;
};

// The real implementations.
ProcessRunner& systemProcessRunner();
DesktopOpener& systemDesktopOpener();
ServiceControl& systemServiceControl();

// Opens the system log for a program under ident. Unless the service manager already keeps the
// program's stderr in its journal, every line logged is printed on stderr too: many machines
// have no system log socket, and a user who started the program sees why it ended.
void openProgramLog(const char* ident, int facility);

// Path of the control socket of a service, where ServiceControl::control sends its codes.
std::string serviceControlSocket(const std::string& serviceName, ServiceScope scope);
// The line ServiceControl::control sends ("control <code>"), and its reading on the service's
// side: true only for exactly that form with a code of 128-255.
std::string controlCommand(int code);
bool parseControlCommand(const std::string& line, int& code);

}  // namespace lp
