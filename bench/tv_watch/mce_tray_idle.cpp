// mce_tray_idle [seconds]: starts build/bin/LpMceTray on the offscreen platform in a fresh
// LUMAPORT_ROOT with an empty queue, so it loads the library and asks the queue every 300 ms
// and finds nothing, and prints the share of one core it used and its peak resident memory
// over the time (60 s unless told). Goal: under 0.5 % and under 80 MB.
// Before that, its start: wall time, CPU time and peak memory until it settles (no CPU used for
// 300 ms), 6 runs interleaved with the minimal Qt tray-icon program; goal 1.2x the wall time
// and 1.5x the CPU and memory of that program.
#include "../support/process_usage.h"
#include "../support/start_cost.h"
#include "platform/paths.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up is not idling
  const double before = lp::bench::cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = lp::bench::cpuSeconds(pid) - before;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = lp::bench::peakMegabytes(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(root);
  const double share = 100.0 * used / elapsed;
  std::printf("LpMceTray idle %.0f s: cpu %.2f s = %.3f %% of one core, peak rss %.1f MB\n",
              elapsed, used, share, peak);
  std::printf("goal (cpu < 0.5 %%, rss < 80 MB): %s\n", share < 0.5 && peak < 80 ? "met" : "missed");
  return 0;
}
