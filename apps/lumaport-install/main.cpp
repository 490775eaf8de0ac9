// lumaport-install: prepares the machine for the suite. Run once as root (sudo) on a real
// installation; with LUMAPORT_ROOT set it prepares the relocated folders instead.
#include "platform/install.h"

int main() {
  if (!lp::install::prepareMachineFolders()) return 1;
  // Machine-wide settings defaults are written here, once the settings store exists.
  return 0;
}
