// lumaport-install: prepares the machine for the suite. Run once as root (sudo) on a real
// installation; with LUMAPORT_ROOT set it prepares the relocated folders instead.
#include "platform/install.h"
#include "settings/install_defaults.h"

#include <cstdio>

int main() {
  if (!lp::install::prepareMachineFolders()) return 1;
  if (!lp::settings::writeMachineDefaults()) {
    std::fprintf(stderr, "lumaport-install: cannot write the machine-wide settings\n");
    return 1;
  }
  return 0;
}
