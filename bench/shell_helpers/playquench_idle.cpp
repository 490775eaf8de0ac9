// PlayQuench at rest: runs the program for a while (60 s unless given in seconds) in a
// temporary root with GSettings in a key file there, then prints the processor time it used
// as a share of one core and its resident memory.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// utime + stime of a process in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Vm…" line of /proc/<pid>/status in MiB.
double statusMiB(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  return -1;
}

}  // namespace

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
  const double startCpu = cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpuSeconds(pid) - startCpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("PlayQuench idle %.0f s: %.3f %% of one core, resident %.1f MiB (peak %.1f MiB)\n",
              wall, 100.0 * cpu / wall, statusMiB(pid, "VmRSS"), statusMiB(pid, "VmHWM"));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(root);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
