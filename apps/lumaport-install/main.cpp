// lumaport-install: prepares the machine for the suite. Run once as root (sudo) on a real
// installation; with LUMAPORT_ROOT set it prepares the relocated folders instead.
//   lumaport-install          prepare (again: every step keeps what is already there)
//   lumaport-install --help   print the usage and exit 0 without acting
// Any other argument prints one line on stderr and exits 2 without acting.
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/systemd.h"
#include "scsi_host/scsi_path_through.h"
#include "settings/install_defaults.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: lumaport-install [--help]\n"
    "Prepares this machine for Lumaport 3: the group lumaport, the machine-wide folders and\n"
    "settings and the LPScsiHost service (which needs a running systemd). Run it once as\n"
    "root (sudo lumaport-install).\n"
    "With LUMAPORT_ROOT set it prepares the folders below that directory instead, and\n"
    "registers no service.\n"
    "Exit code: 0 prepared, 1 a step failed, 2 an unknown argument.\n";

// A real installation serves device identification through the LPScsiHost service; without
// it the main program starts a plain local server that can only tell plain cards. The host's
// registration goes on when the service manager refuses (as the service host's own does), so
// the install checks the service itself; when it is not loaded and enabled, the host is
// registered as a plain server, no unit is left behind, and the install fails, saying why.
bool registerScsiService() {
  const std::string host = (lp::paths::programFolder() / "LPScsiHost").string();
  int exitCode = -1;
  std::string why;
  if (!lp::systemProcessRunner().run(host, {"-Service"}, nullptr, &exitCode) || exitCode != 0)
    why = "LPScsiHost -Service failed";
  else if (lp::systemd::checkRegistered(kScsiServiceName, why))
    return true;
  lp::systemServiceControl().remove(kScsiServiceName);
  lp::systemProcessRunner().run(host, {"-RegServer"}, nullptr, &exitCode);
  std::fprintf(stderr,
               "lumaport-install: the SCSI service could not be registered: %s; devices are "
               "identified as plain cards only until an install succeeds\n",
               why.c_str());
  return false;
}

int install() {
  if (!lp::install::prepareMachineFolders()) return 1;
  if (!lp::settings::writeMachineDefaults()) {
    std::fprintf(stderr, "lumaport-install: cannot write the machine-wide settings\n");
    return 1;
  }
  if (geteuid() == 0 && lp::paths::relocationRoot().empty() && !registerScsiService()) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return install();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "lumaport-install: unknown argument \"%s\" (see lumaport-install --help)\n",
               argv[1]);
  return kExitUsage;
}
