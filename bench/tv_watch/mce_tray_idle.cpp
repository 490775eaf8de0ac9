// mce_tray_idle [seconds]: starts build/bin/LpMceTray on the offscreen platform in a fresh
// LUMAPORT_ROOT with an empty queue, so it loads the library and asks the queue every 300 ms
// and finds nothing, and prints the share of one core it used and its peak resident memory
// over the time (60 s unless told). Goal: under 0.5 % and under 80 MB.
// Before that, its start: wall time, CPU time and peak memory until it settles (under 1 ms of CPU
// in 300 ms), 6 runs interleaved with the minimal Qt tray-icon program; goal 1.2x the wall time
// and 1.5x the CPU and memory of that program.
#include "../support/start_cost.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  char root[] = "/tmp/mce_tray_idle-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("LUMAPORT_ROOT", root, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::filesystem::create_directories(lp::paths::commonVideos() / "Lumaport");
  const std::string program =
      (lp::paths::programFolder().parent_path() / "bin" / "LpMceTray").string();
  const std::string anchor = (lp::paths::programFolder() / "lp_minimal_qt").string();
  std::printf("load average: %s\n", lp::bench::loadAverage().c_str());
  lp::bench::compareStarts(6, [&] { return lp::bench::costUntilIdle({program}); },
                           [&] { return lp::bench::costUntilIdle({anchor, "tray"}); })
      .print("LpMceTray start to idle", "the minimal tray program", 1.2, 1.5);

  // Its start is not its rest.
  const lp::bench::RestCost rest = lp::bench::costAtRest({program}, 3, seconds);
  std::filesystem::remove_all(root);
  lp::bench::printAtRest("LpMceTray", rest, 0.5, 80);
  return 0;
}
