// What starting a program costs up to a moment (its first window mapped, or its idle state):
// wall time from the fork, CPU time and peak resident memory at that moment; and the same
// figures of an anchor program taken interleaved in the same run, as ratios. Then what a
// resident program costs at rest.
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

// Starts command and measures it when it has settled: it used under kSettledCpuMs of CPU in
// quietMs (a program at rest still wakes for its timers; the wall time then counts up to the
// last greater growth). Negative wall time after timeoutMs.
constexpr double kSettledCpuMs = 1.0;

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
    if (cost.cpuMs - last.cpuMs >= kSettledCpuMs) {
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

inline double median(std::vector<double> values) {  // 0 for none
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median figures of runs of a program beside those of its anchor, runs interleaved. A figure
// is measured only where both sides have one (a run whose moment never came has none).
struct StartComparison {
  std::vector<StartCost> program, anchor;

  void print(const char* what, const char* anchorName, double wallGoal, double cpuMemGoal) const {
    std::printf("%s (median of %zu, interleaved with %s):\n", what, program.size(), anchorName);
    line("wall", "ms", &StartCost::wallMs, wallGoal);
    line("cpu ", "ms", &StartCost::cpuMs, cpuMemGoal);
    line("peak", "MB", &StartCost::peakMb, cpuMemGoal);
  }

 private:
  // The median of the runs that reached the moment and have the figure; 0 when none has.
  static double medianOf(const std::vector<StartCost>& runs, double StartCost::*field) {
    std::vector<double> values;
    for (const StartCost& run : runs)
      if (run.wallMs >= 0 && run.*field > 0) values.push_back(run.*field);
    return median(values);
  }
  void line(const char* name, const char* unit, double StartCost::*field, double goal) const {
    const double value = medianOf(program, field), anchorValue = medianOf(anchor, field);
    if (value <= 0 || anchorValue <= 0) {
      std::printf("  %s not measured\n", name);
      return;
    }
    std::printf("  %s %7.1f %s vs %7.1f %s = %.2fx (goal <= %.1f)\n", name, value, unit,
                anchorValue, unit, value / anchorValue, goal);
  }
};

// A resident program at rest: CPU seconds over the time (negative: not measured) and its peak
// resident memory.
struct RestCost {
  double seconds = 0;
  double cpuSeconds = -1;
  double peakMb = -1;
};

// Starts command, lets its start pass (settleSeconds), then measures it at rest for seconds and
// ends it with SIGTERM. A program that ends meanwhile is not measured.
inline RestCost costAtRest(const std::vector<std::string>& command, double settleSeconds,
                           double seconds) {
  const pid_t pid = startProgram(command);
  std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  const double before = cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = cpuSeconds(pid);
  RestCost cost;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.peakMb = peakMegabytes(pid);
  const bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
  if (alive && before >= 0 && after >= before) cost.cpuSeconds = after - before;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return cost;
}

// "<what> idle N s: cpu … = …% of one core, peak rss … MB" and the verdict on the goals.
inline void printAtRest(const char* what, const RestCost& cost, double cpuGoalPercent,
                        double peakGoalMb) {
  if (cost.cpuSeconds < 0 || cost.peakMb <= 0) {
    std::printf("%s idle %.0f s: not measured (the program ended or could not be read)\n", what,
                cost.seconds);
    std::printf("goal (cpu < %.1f %%, rss < %.0f MB): not measured\n", cpuGoalPercent, peakGoalMb);
    return;
  }
  const double share = 100.0 * cost.cpuSeconds / cost.seconds;
  std::printf("%s idle %.0f s: cpu %.4f s = %.4f %% of one core, peak rss %.1f MB\n", what,
              cost.seconds, cost.cpuSeconds, share, cost.peakMb);
  std::printf("goal (cpu < %.1f %%, rss < %.0f MB): %s\n", cpuGoalPercent, peakGoalMb,
              share < cpuGoalPercent && cost.peakMb < peakGoalMb ? "met" : "missed");
}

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
