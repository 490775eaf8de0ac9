// lumaport-install: prepares the machine for the suite. Run once as root (sudo) on a real
// installation; with LUMAPORT_ROOT set it prepares the relocated folders instead.
//   lumaport-install          prepare (again: every step keeps what is already there)
//   lumaport-install --help   print the usage and exit 0 without acting
// Any other argument prints one line on stderr and exits 2 without acting.
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/install_defaults.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: lumaport-install [--help]\n"
    "Prepares this machine for Lumaport 3: the group lumaport, the machine-wide folders and\n"
    "settings and the LPScsiHost service. Run it once as root (sudo lumaport-install).\n"
    "With LUMAPORT_ROOT set it prepares the folders below that directory instead, and\n"
    "registers no service.\n"
    "Exit code: 0 prepared, 1 a step failed, 2 an unknown argument.\n";

// A real installation serves device identification through the LPScsiHost service; without
// it the main program starts a plain local server that can only tell plain cards.
void registerScsiService() {
  const std::string host = (lp::paths::programFolder() / "LPScsiHost").string();
  int exitCode = -1;
  if (!lp::systemProcessRunner().run(host, {"-Service"}, nullptr, &exitCode) || exitCode != 0)
    std::fprintf(stderr,
                 "lumaport-install: the SCSI service could not be registered; devices are "
                 "identified as plain cards only\n");
}

int install() {
  if (!lp::install::prepareMachineFolders()) return 1;
  if (!lp::settings::writeMachineDefaults()) {
    std::fprintf(stderr, "lumaport-install: cannot write the machine-wide settings\n");
    return 1;
  }
  if (geteuid() == 0 && lp::paths::relocationRoot().empty()) registerScsiService();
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
