// feed_tray_idle [seconds]: starts build/bin/FeedTray on the offscreen platform in a fresh
// LUMAPORT_ROOT with feed watching on and the last run just done, so the schedule is checked
// every second but nothing is due, and prints the share of one core it used and its peak
// resident memory over the time (60 s unless told). Goal: under 0.5 % and under 80 MB.
#include "feed_tray/schedule.h"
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

namespace {

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peakMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  char root[] = "/tmp/feed_tray_idle-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("LUMAPORT_ROOT", root, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetRssAutoUpdate(1);
  lp::feedtray::StoreLastUpdateTime(static_cast<int64_t>(std::time(nullptr)));
  const std::string program = (lp::paths::programFolder().parent_path() / "bin" / "FeedTray").string();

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
