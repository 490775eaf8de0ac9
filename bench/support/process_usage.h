// What a running program costs (its CPU clock, /proc): for the idle benchmarks of the resident
// programs.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace lp::bench {

// CPU seconds (user and system) the process has used so far, its ended threads included, at
// nanosecond grain (the /proc/PID/stat counters step in 10 ms ticks, too coarse for a program
// at rest); negative when the process's clock cannot be read.
inline double cpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A "Vm…" line of /proc/PID/status (VmRSS, VmHWM, …) in MB; negative when it cannot be read.
inline double statusMegabytes(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  return -1;
}

// Peak resident memory in MB.
inline double peakMegabytes(pid_t pid) { return statusMegabytes(pid, "VmHWM"); }

}  // namespace lp::bench
