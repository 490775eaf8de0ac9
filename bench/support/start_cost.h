// What starting a program costs up to a moment (its first window mapped, or its idle state):
// wall time from the fork, CPU time and peak resident memory at that moment; and the same
// figures of an anchor program taken interleaved in the same run, as ratios.
#pragma once

#include "process_usage.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lp::bench {

struct StartCost {
  double wallMs = -1;  // negative: the moment never came
  double cpuMs = 0;
  double peakMb = 0;
};

inline pid_t startProgram(const std::vector<std::string>& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void endProgram(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

inline StartCost costNow(pid_t pid, std::chrono::steady_clock::time_point started) {
  StartCost cost;
  cost.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  cost.cpuMs = cpuSeconds(pid) * 1000.0;
  cost.peakMb = peakMegabytes(pid);
  return cost;
}

// Starts command and measures it when it has settled: its CPU time did not grow for quietMs
// (the wall time then counts up to the last growth). Negative wall time after timeoutMs.
inline StartCost costUntilIdle(const std::vector<std::string>& command, int quietMs = 300,
                               int timeoutMs = 20000) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = startProgram(command);
  StartCost last = costNow(pid, started);
  auto lastGrowth = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = std::chrono::steady_clock::now();
    if (waitpid(pid, nullptr, WNOHANG) == pid) return {};
    const StartCost cost = costNow(pid, started);
    if (cost.cpuMs > last.cpuMs) {
      last = cost;
      lastGrowth = now;
    } else if (now - lastGrowth > std::chrono::milliseconds(quietMs)) {
      last.peakMb = cost.peakMb;
      break;
    } else if (now - started > std::chrono::milliseconds(timeoutMs)) {
      last.wallMs = -1;
      break;
    }
  }
  endProgram(pid);
  return last;
}

// The machine's load (/proc/loadavg), printed beside the figures.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median figures of runs of a program beside those of its anchor, runs interleaved.
struct StartComparison {
  std::vector<StartCost> program, anchor;

  void print(const char* what, const char* anchorName, double wallGoal, double cpuMemGoal) const {
    auto pick = [](const std::vector<StartCost>& runs, double StartCost::*field) {
      std::vector<double> values;
      for (const StartCost& run : runs) values.push_back(run.*field);
      return median(values);
    };
    const double wall = pick(program, &StartCost::wallMs), anchorWall = pick(anchor, &StartCost::wallMs);
    const double cpu = pick(program, &StartCost::cpuMs), anchorCpu = pick(anchor, &StartCost::cpuMs);
    const double mem = pick(program, &StartCost::peakMb), anchorMem = pick(anchor, &StartCost::peakMb);
    std::printf("%s (median of %zu, interleaved with %s):\n", what, program.size(), anchorName);
    std::printf("  wall %7.1f ms vs %7.1f ms = %.2fx (goal <= %.1f)\n", wall, anchorWall, wall / anchorWall, wallGoal);
    std::printf("  cpu  %7.1f ms vs %7.1f ms = %.2fx (goal <= %.1f)\n", cpu, anchorCpu, cpu / anchorCpu, cpuMemGoal);
    std::printf("  peak %7.1f MB vs %7.1f MB = %.2fx (goal <= %.1f)\n", mem, anchorMem, mem / anchorMem, cpuMemGoal);
  }
};

// Runs program and anchor alternately, runs times each (the order swapped every run).
inline StartComparison compareStarts(int runs, const std::function<StartCost()>& program,
                                     const std::function<StartCost()>& anchor) {
  StartComparison result;
  for (int run = 0; run < runs; ++run) {
    if (run % 2) {
      result.program.push_back(program());
      result.anchor.push_back(anchor());
    } else {
      result.anchor.push_back(anchor());
      result.program.push_back(program());
    }
  }
  return result;
}

}  // namespace lp::bench
