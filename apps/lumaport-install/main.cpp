// lumaport-install: prepares the machine for the suite. Run once as root (sudo) on a real
// installation; with LUMAPORT_ROOT set it prepares the relocated folders instead.
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/install_defaults.h"

#include <unistd.h>

#include <cstdio>

namespace {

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

}  // namespace

int main() {
  if (!lp::install::prepareMachineFolders()) return 1;
  if (!lp::settings::writeMachineDefaults()) {
    std::fprintf(stderr, "lumaport-install: cannot write the machine-wide settings\n");
    return 1;
  }
  if (geteuid() == 0 && lp::paths::relocationRoot().empty()) registerScsiService();
  return 0;
}
