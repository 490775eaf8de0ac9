/*
 * Runs the SCSI host program: registration under the service manager's lock, or serving.
 * runScsiHost opens the log and handles a registration switch first; otherwise it needs the AppID
 * key, serves as the installed service only when LocalService is set and the service manager
 * handed over a listening socket, and else listens on the per-user socket for the calling user
 * alone. It then builds the resolver, the transport and the ScsiServer, routes SIGTERM and SIGINT
 * to stop through g_server, and in service mode also needs the control endpoint before serving.
 */
#include "scsi_host/host.h"

#include "platform/endpoint.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/unix_socket.h"
#include "scsi_host/protocol.h"

#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace lp::scsi {

namespace {

constexpr const char* kDisplayName = "Lumaport SCSI Service";
constexpr const char* kClassDescription = "LpScsiPathThrough Class";
// The first descriptor the service manager passes, after standard input, output and error.
constexpr int kSystemdFirstFd = 3;
// Event 0xE0000004.
constexpr const char* kNotInstalledText = "Tunekeep SCSI Server is not installed.";

std::string appIdKey() { return std::string("AppID\\") + kAppIdLpScsiHost; }
std::string clsidKey() { return std::string("CLSID\\") + kClsidLpScsiPathThrough; }

int exitCodeOf(reg::Status status) {
  switch (status) {
    case reg::Status::Ok: return 0;
    case reg::Status::NotFound: return 2;    // ERROR_FILE_NOT_FOUND
    case reg::Status::MoreData: return 234;  // ERROR_MORE_DATA
    case reg::Status::Failed: break;
  }
  // Failed, and any status not named, becomes 5.
  return 5;  // ERROR_ACCESS_DENIED: the machine store refused the write
}

// Debug level only: failures logged this way leave the exit code as it was.
void debugText(const char* text) { syslog(LOG_DEBUG, "%s", text); }

// The service manager's database, locked among the suite's programs (root's, in its own lock
// folder) from before the first change until the end of the registration run.
class ServiceControlSession {
 public:
  explicit ServiceControlSession(ServiceControl& services) : services_(services) {}

  // False when another program held the lock for the whole wait; it is then said plainly.
  bool lock(std::chrono::milliseconds wait) {
    lock_ = NamedMutex::create(kScmLockName, false);
    if (!lock_) {
      debugText("ERROR: the service manager's lock cannot be had.");
      // Without the lock the registration goes on unserialised.
      return true;  // not root's machine: nothing of root's to serialise against
    }
    // Any wait result other than Timeout lets the registration go on; lock_ keeps the mutex for
    // the session's life.
    if (lock_->wait(static_cast<int>(wait.count())) != WaitResult::Timeout) return true;
    // Whole seconds: 30000 ms is shown as 30 s, 1500 ms as 1 s.
    const std::string text = "another program has been changing the services for " +
                             std::to_string(wait.count() / 1000) +
                             " s; nothing was changed, try again when it has finished";
    syslog(LOG_ERR, "%s", text.c_str());
    return false;
  }

  bool install() {
    ServiceDefinition service;
    service.name = kScsiServiceName;
    service.displayName = kDisplayName;
    service.program = program_;
    service.scope = ServiceScope::System;
    service.start = ServiceStart::OnDemand;
    service.socketActivated = true;
    service.socketPath = serviceSocketPath();
    // The vendor read needs raw I/O; nothing else of root's powers is kept.
    service.extra = {"CapabilityBoundingSet=CAP_SYS_RAWIO", "NoNewPrivileges=yes"};
    return services_.install(service);
  }

  bool uninstall() {
    // Stopped before removal; the state is then polled whether or not it was installed.
    if (services_.query(kScsiServiceName) != ServiceState::NotInstalled) {
      services_.stop(kScsiServiceName);
      services_.remove(kScsiServiceName);
    }
    // Up to 2000 polls 10 ms apart, about 20 s; false if the service still shows as installed.
    for (int i = 0; i < 2000; ++i) {
      if (services_.query(kScsiServiceName) == ServiceState::NotInstalled) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void setProgram(const std::string& program) { program_ = program; }

 private:
  ServiceControl& services_;
  std::unique_ptr<NamedMutex> lock_;
  std::string program_;
};

reg::Status writeDefault(const std::string& path, const std::string& value) {
  reg::Status status = reg::Status::Ok;
  reg::Key key = reg::Key::create(reg::Hive::ClassesRoot, path, nullptr, &status);
  // An invalid key returns the status create reported.
  if (!key.valid()) return status;
  return key.writeString("", value);
}

reg::Status writeClassScript(const std::string& modulePath) {
  const std::string clsid = kClsidLpScsiPathThrough;
  struct Entry {
    std::string path, value;
  };
  // The whole CLSID key goes first so no subkey of an earlier registration stays; the delete's
  // result is ignored.
  reg::deleteKey(reg::Hive::ClassesRoot, clsidKey());  // ForceRemove
  const Entry entries[] = {
      {kProgIdLpScsiPathThrough, kClassDescription},
      {std::string(kProgIdLpScsiPathThrough) + "\\CLSID", clsid},
      {kVersionIndependentProgId, kClassDescription},
      {std::string(kVersionIndependentProgId) + "\\CLSID", clsid},
      {std::string(kVersionIndependentProgId) + "\\CurVer", kProgIdLpScsiPathThrough},
      {clsidKey(), "LPScsiPathThrough Class"},
      {clsidKey() + "\\ProgID", kProgIdLpScsiPathThrough},
      {clsidKey() + "\\VersionIndependentProgID", kVersionIndependentProgId},
      {clsidKey() + "\\LocalServer32", modulePath},
      {clsidKey() + "\\TypeLib", kLibIdTkScsiSvLib},
  };
  // The first failing write ends the loop and is returned; later entries stay unwritten.
  for (const Entry& e : entries)
    if (reg::Status s = writeDefault(e.path, e.value); s != reg::Status::Ok) return s;
  reg::Key key = reg::Key::open(reg::Hive::ClassesRoot, clsidKey());
  return key.writeString("AppID", kAppIdLpScsiHost);
}

std::string modulePathOf(const HostEnvironment& env) {
  if (!env.modulePath.empty()) return env.modulePath;
  std::error_code ec;
  // Falls back to the target of /proc/self/exe; empty when that cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The listening socket systemd handed over, when it started us.
int systemdSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // LISTEN_PID must be this process, so variables a parent passed on to a child are not taken as
  // the child's own.
  if (!pid || !fds || std::atoi(pid) != getpid() || std::atoi(fds) < 1) return -1;
  int type = 0, listening = 0, domain = 0;
  socklen_t size = sizeof type;
  // Descriptor 3 must be a listening Unix stream socket; anything else gives -1 and a plain
  // server.
  if (getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      type != SOCK_STREAM)
    return -1;
  size = sizeof domain;
  if (getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
      domain != AF_UNIX)
    return -1;
  size = sizeof listening;
  if (getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      !listening)
    return -1;
  return kSystemdFirstFd;
}

bool hasRawIo() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 is a prefix test.
    if (line.rfind("CapEff:", 0) != 0) continue;
    // CapEff is a hex mask; strtoull skips the spaces after the colon.
    const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
    return caps & (1ull << 17);  // CAP_SYS_RAWIO
  }
  return false;
}

// Set only while a server exists so the signal handler can reach stop; cleared before the server
// is destroyed.
ScsiServer* g_server = nullptr;

void onStopSignal(int) {
  if (g_server) g_server->stop();
}

}  // namespace

// Joins the arguments with spaces, then at each '-' or '/' compares the whole rest of the line:
// {"-RegServer"} gives RegServer, {"-RegServer", "x"} gives None, and {"/x", "-Service"} fails at
// '/' and matches at '-', giving Service.
HostSwitch parseHostSwitch(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  auto equalNoCase = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '-' && line[i] != '/') continue;
    const std::string_view rest = std::string_view(line).substr(i + 1);
    if (equalNoCase(rest, "UnregServer")) return HostSwitch::UnregServer;
    if (equalNoCase(rest, "RegServer")) return HostSwitch::RegServer;
    if (equalNoCase(rest, "Service")) return HostSwitch::Service;
  }
  return HostSwitch::None;
}

int registerHost(HostEnvironment& env, bool asService) {
  ServiceControlSession session(*env.services);
  if (!session.lock(env.scmLockWait)) return kScmLockTimeout;
  session.setProgram(modulePathOf(env));
  // Any installed service is removed first, so registering as a plain server leaves none behind.
  if (!session.uninstall()) debugText("ERROR: Service uninstall failed.");

  // Every change counts: a registration that was not saved in full is no success.
  reg::Status unsaved = reg::Status::Ok;
  // Keeps only the first failure.
  const auto note = [&unsaved](reg::Status s) {
    if (unsaved == reg::Status::Ok) unsaved = s;
  };
  note(writeDefault(appIdKey(), kScsiServiceName));
  reg::Status status = reg::Status::Ok;
  reg::Key exe = reg::Key::create(reg::Hive::ClassesRoot, "AppID\\LPScsiHost.EXE", nullptr, &status);
  note(exe.valid() ? exe.writeString("AppID", kAppIdLpScsiHost) : status);

  reg::Key appId = reg::Key::open(reg::Hive::ClassesRoot, appIdKey(), &status);
  // Without the AppID key the run ends with its status and no class keys are written.
  if (!appId.valid()) {
    // As root the store has said why (a process that held it, say).
    syslog(LOG_ERR, "the registration cannot be written to the machine store (error %d)%s", exitCodeOf(status),
           geteuid() == 0 ? "" : "; only root may register the host");
    return exitCodeOf(status);
  }
  // NotFound just means no service was registered before; any other failure counts.
  if (const reg::Status removed = appId.deleteValue("LocalService"); removed != reg::Status::NotFound) note(removed);
  if (asService) {
    note(appId.writeString("LocalService", kScsiServiceName));
    note(appId.writeString("ServiceParameters", "-Service"));
    // A failed install is only logged and leaves the exit code as it was.
    if (!session.install()) debugText("ERROR: Service install failed.");
  }
  int result = exitCodeOf(writeClassScript(modulePathOf(env)));
  // A class-key failure outranks any failure noted earlier.
  if (result == 0) result = exitCodeOf(unsaved);
  if (result != 0) syslog(LOG_ERR, "the registration cannot be written to the machine store in full (error %d)", result);
  return result;
}

int unregisterHost(HostEnvironment& env) {
  ServiceControlSession session(*env.services);
  if (!session.lock(env.scmLockWait)) return kScmLockTimeout;
  // The deletes' results are ignored: once the lock is had, unregistering returns 0.
  reg::deleteKey(reg::Hive::ClassesRoot, appIdKey());
  reg::deleteKey(reg::Hive::ClassesRoot, "AppID\\LPScsiHost.EXE");
  if (!session.uninstall()) debugText("ERROR: Service uninstall failed.");
  reg::deleteKey(reg::Hive::ClassesRoot, kProgIdLpScsiPathThrough);
  reg::deleteKey(reg::Hive::ClassesRoot, kVersionIndependentProgId);
  reg::deleteKey(reg::Hive::ClassesRoot, clsidKey());
  return 0;
}

int runScsiHost(const std::vector<std::string>& args, HostEnvironment& env) {
  lp::openProgramLog(kScsiServiceName, LOG_DAEMON);
  // Registration switches run before, and without, the registry check below.
  switch (parseHostSwitch(args)) {
    case HostSwitch::UnregServer: return unregisterHost(env);
    case HostSwitch::RegServer: return registerHost(env, false);
    case HostSwitch::Service: return registerHost(env, true);
    case HostSwitch::None: break;
  }

  reg::Status status = reg::Status::Ok;
  reg::Key appIds = reg::Key::open(reg::Hive::ClassesRoot, "AppID", &status);
  reg::Key appId = appIds.valid() ? appIds.openSubKey(kAppIdLpScsiHost, &status) : reg::Key();
  if (!appId.valid()) {
    // A relocated suite's registry is its own: only the host itself registers there.
    if (lp::paths::relocationRoot().empty())
      syslog(LOG_ERR, "not registered (no AppID %s): run \"LPScsiHost -RegServer\" or \"sudo lumaport-install\"",
             kAppIdLpScsiHost);
    else
      syslog(LOG_ERR, "not registered (no AppID %s): run \"LPScsiHost -RegServer\" with the same LUMAPORT_ROOT",
             kAppIdLpScsiHost);
    // The status of whichever open failed becomes the exit code.
    return exitCodeOf(status);
  }
  std::string localService;
  bool serviceMode =
      appId.readString("LocalService", localService) == reg::Status::Ok && !localService.empty();

  int listenFd = serviceMode ? systemdSocket() : -1;
  // With LocalService set but no handed-over socket, for example when started by hand, the program
  // runs as a plain server.
  if (listenFd < 0) serviceMode = false;  // not started by the service manager: plain server

  AccessPolicy policy;
  std::optional<UnixListener> listener;  // its lock is held while the plain server runs
  if (serviceMode) {
    bool ok = true;
    // A policy in env replaces the group policy; ok then stays true.
    policy = env.servicePolicy ? env.servicePolicy : lumaportGroupPolicy(&ok);
    if (!ok) {
      syslog(LOG_ERR, "cannot read the group database; the access check is not set up");
      return 1;
    }
  } else {
    // Mode 0600 lets only the owner connect; listener stays in scope so its lock is held until
    // return.
    listener = listenUnixSocket(localServerSocketPath(), 0600);
    if (!listener) {
      syslog(LOG_ERR, "cannot listen at %s: %m", localServerSocketPath().c_str());
      return 1;
    }
    // The descriptor passes to the server, which owns it from here on.
    listenFd = listener->socket.release();
    policy = ownerPolicy(getuid());
    if (!hasRawIo())
      syslog(LOG_NOTICE,
             "running as a plain local server without raw I/O: only plain cards can be told");
  }

  DeviceResolver resolver(env.sources);
  SgIoTransport sgio;
  ScsiTransport& transport = env.transport ? *env.transport : sgio;
  ScsiServer server(listenFd, policy, resolver, transport, env.limits);
  g_server = &server;
  // No flags are set; the handler only calls stop, which may run in a signal handler.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // The service manager's stop arrives as SIGTERM; any other control code is one this service
  // does not know.
  std::unique_ptr<CommandEndpoint> controls;
  if (serviceMode) {
    controls = std::make_unique<CommandEndpoint>(
        serviceControlSocket(kScsiServiceName, ServiceScope::System),
        [](const std::string& line, uid_t) {
          int code = 0;
          // A parsed control code is only logged; nothing acts on it.
          if (parseControlCommand(line, code)) syslog(LOG_ERR, "%s", kNotInstalledText);
        });
    if (!controls->listening()) {  // the control handler cannot be had
      syslog(LOG_ERR, "%s", kNotInstalledText);
      // Cleared because the server object is destroyed on return.
      g_server = nullptr;
      return 1;
    }
  }

  syslog(LOG_INFO, "Tunekeep SCSI Server is started.");
  if (env.onServing) env.onServing(server);
  // endWhenIdle only for the plain server: the service serves until stopped, the plain one ends
  // when its objects are gone or the first never came.
  server.run(!serviceMode);
  g_server = nullptr;
  if (serviceMode) syslog(LOG_INFO, "Tunekeep SCSI Server is stopped.");
  return 0;
}

}  // namespace lp::scsi
