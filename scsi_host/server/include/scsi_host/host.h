// The program LPScsiHost: its switches, its registration in HKEY_CLASSES_ROOT and the service
// manager, and its run as an installed service (socket activation) or a plain local server.
#pragma once

#include "platform/process.h"
#include "scsi_host/server.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lp::scsi {

enum class HostSwitch { None, UnregServer, RegServer, Service };

// Each '-' or '/' of the command line followed by the whole rest of it, without regard to case.
HostSwitch parseHostSwitch(const std::vector<std::string>& args);

struct HostEnvironment {
  ServiceControl* services = nullptr;       // the service manager (systemd or a fake)
  std::string modulePath;                   // this program's full path
  ResolverSources sources;                  // the machine as the service sees it
  ScsiTransport* transport = nullptr;       // SG_IO unless a test gives another
  AccessPolicy servicePolicy;               // default: root and the group "lumaport"
  ServerLimits limits;                      // connections, deadlines, the first caller's wait
  // How long a registration waits for another program's service-manager changes.
  std::chrono::milliseconds scmLockWait{30000};
  std::function<void(ScsiServer&)> onServing;  // tests: the server is up
};

// Exit code of a registration that found the service manager's lock held past scmLockWait
// (ERROR_SEM_TIMEOUT); nothing was changed.
inline constexpr int kScmLockTimeout = 121;

// Registration; the result is the exit code (0 done, kScmLockTimeout, else the registry's
// error number).
int registerHost(HostEnvironment& env, bool asService);
int unregisterHost(HostEnvironment& env);

// The whole program: exit code.
int runScsiHost(const std::vector<std::string>& args, HostEnvironment& env);

}  // namespace lp::scsi
