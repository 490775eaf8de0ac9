// feed_tray_idle [seconds]: starts build/bin/FeedTray on the offscreen platform in a fresh
// LUMAPORT_ROOT with feed watching on and the last run just done, so the schedule is checked
// every second but nothing is due, and prints the share of one core it used and its peak
// resident memory over the time (60 s unless told). Goal: under 0.5 % and under 80 MB.
// Before that, its start: wall time, CPU time and peak memory until it settles (no CPU used for
// 300 ms), 6 runs interleaved with the minimal Qt tray-icon program; goal 1.2x the wall time
// and 1.5x the CPU and memory of that program.
#include "feed_tray/schedule.h"
#include "../support/process_usage.h"
#include "../support/start_cost.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using lp::bench::cpuSeconds;
using lp::bench::peakMegabytes;

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  char root[] = "/tmp/feed_tray_idle-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("LUMAPORT_ROOT", root, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetRssAutoUpdate(1);
  lp::feedtray::StoreLastUpdateTime(static_cast<int64_t>(std::time(nullptr)));
  const std::string program = (lp::paths::programFolder().parent_path() / "bin" / "FeedTray").string();
  const std::string anchor = (lp::paths::programFolder() / "lp_minimal_qt").string();
  std::printf("load average: %s\n", lp::bench::loadAverage().c_str());
  lp::bench::compareStarts(6, [&] { return lp::bench::costUntilIdle({program}); },
                           [&] { return lp::bench::costUntilIdle({anchor, "tray"}); })
      .print("FeedTray start to idle", "the minimal tray program", 1.2, 1.5);

  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up is not idling
  double before = cpuSeconds(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double used = cpuSeconds(pid) - before;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double peak = peakMegabytes(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(root);
  double share = 100.0 * used / elapsed;
  std::printf("FeedTray idle %.0f s: cpu %.2f s = %.3f %% of one core, peak rss %.1f MB\n", elapsed,
              used, share, peak);
  std::printf("goal (cpu < 0.5 %%, rss < 80 MB): %s\n", share < 0.5 && peak < 80 ? "met" : "missed");
  return 0;
}
