// LPScsiHost: serves SCSI identification reads to the suite's programs over a Unix socket,
// as an installed service or as a plain local server of its user.
#include "scsi_host/host.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  lp::scsi::HostEnvironment env;
  env.services = &lp::systemServiceControl();
  return lp::scsi::runScsiHost(args, env);
}
