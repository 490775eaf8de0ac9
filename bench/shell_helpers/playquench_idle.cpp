// PlayQuench at rest: runs the program for a while (60 s unless given in seconds) in a
// temporary root with GSettings in a key file there, then prints the processor time it used
// as a share of one core and its resident memory.
#include "../support/process_usage.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  char folder[] = "/tmp/playquench-idle-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string root = folder;
  setenv("LUMAPORT_ROOT", (root + "/root").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);

  char program[] = LP_BIN_DIR_VALUE "/PlayQuench";
  char* args[] = {program, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
  const double startCpu = lp::bench::cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = lp::bench::cpuSeconds(pid) - startCpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("PlayQuench idle %.0f s: %.3f %% of one core, resident %.1f MiB (peak %.1f MiB)\n",
              wall, 100.0 * cpu / wall, lp::bench::statusMegabytes(pid, "VmRSS"),
              lp::bench::peakMegabytes(pid));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(root);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
