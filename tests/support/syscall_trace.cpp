/*
 * Runs strace on this very process so a test can read which system calls it and the processes it
 * starts make, and picks spans out of that trace. The constructor makes a private folder, lets any
 * process trace this one, spawns strace with its log in that folder and its error messages in a
 * second file, then spins until /proc/self/status names strace as tracer or strace has already
 * ended. stop() interrupts strace, reaps it and reads the log back line by line; the destructor
 * does the same and deletes the folder. mark() leaves a findable line in the trace, which
 * callsNamingBetween can use as its from and to anchors.
 */
#include "syscall_trace.h"

#include "platform/shared_names.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lp::test {

namespace fs = std::filesystem;

namespace {

// An unopenable file gives an empty string.
std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process tracing this one; 0 when none.
pid_t tracerOfSelf() {
  // "TracerPid:" is ten characters, so substr(10) leaves the number with its leading tab, which
  // stol skips: "TracerPid:\t4321" gives 4321.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(10)));
  return 0;
}

}  // namespace

SyscallTrace::SyscallTrace() {
  // mkdtemp replaces the six X's in place, so the pattern must sit in a writable array.
  char folder[] = "/tmp/lp-trace-XXXXXX";
  if (!::mkdtemp(folder)) {
    refusal_ = "no folder for the trace";
    return;
  }
  log_ = fs::path(folder) / "calls";
  const std::string errors = (fs::path(folder) / "errors").string();
  // Yama's scope 1 lets only an ancestor trace: this process names its tracer.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string self = std::to_string(::getpid()), log = log_.string();
  // -f follows threads and started processes, -qq drops attach and exit notices, -s 4096 keeps
  // long paths whole so quoted names can be matched, and signal=none keeps signal lines out of the
  // log.
  const char* argv[] = {"strace", "-f", "-qq", "-s", "4096", "-e", "signal=none", "-o", log.c_str(), "-p", self.c_str(),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // strace's own messages land in the errors file, which becomes the refusal text when it gives
  // up.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawnp(&tracer_, "strace", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    tracer_ = -1;
    refusal_ = "strace cannot be started (install it)";
    return;
  }
  // Attached, or gone: strace ends at once when ptrace is refused.
  while (tracerOfSelf() != tracer_) {
    int status = 0;
    // Before attaching, strace can only have ended because ptrace was refused; WNOHANG reaps it
    // without blocking the spin.
    if (::waitpid(tracer_, &status, WNOHANG) == tracer_) {
      tracer_ = -1;
      refusal_ = "ptrace refused: " + readWhole(errors);
      return;
    }
    // Yields instead of sleeping, so the constructor returns as soon as /proc shows the attach.
    std::this_thread::yield();
  }
}

SyscallTrace::~SyscallTrace() {
  stop();
  // log_ stays empty only when mkdtemp failed, and then there is no folder to delete.
  if (!log_.empty()) fs::remove_all(log_.parent_path());
}

// A second call skips the kill, since tracer_ is already -1, and only rereads the log; with no
// folder the read gives an empty vector.
std::vector<std::string> SyscallTrace::stop() {
  if (tracer_ > 0) {
    ::kill(tracer_, SIGINT);  // detaches and writes what it holds
    int status = 0;
    ::waitpid(tracer_, &status, 0);
    tracer_ = -1;
  }
  std::vector<std::string> lines;
  // Read only after waitpid, once strace has written what it held.
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string SyscallTrace::markOf(const std::string& name) { return "/lumaport-trace/" + name; }

// access on a path that does not exist fails, but the call still shows in the trace as a line
// holding markOf(name).
void SyscallTrace::mark(const std::string& name) { ::access(markOf(name).c_str(), F_OK); }

std::optional<std::vector<std::string>> callsNamingBetween(const std::vector<std::string>& lines,
                                                           const std::string& from, const std::string& to,
                                                           const std::vector<fs::path>& folders) {
  // Skips to the first line holding from; with none there is no span.
  auto line = lines.begin();
  while (line != lines.end() && line->find(from) == std::string::npos) ++line;
  if (line == lines.end()) return std::nullopt;
  std::vector<std::string> naming;
  for (++line; line != lines.end(); ++line) {
    // Reaching the end without a line holding to gives nullopt, even when lines were gathered.
    if (line->find(to) != std::string::npos) return naming;
    for (const fs::path& folder : folders)
      if (line->find('"' + (folder / "").string()) != std::string::npos) {
        naming.push_back(*line);
        break;
      }
  }
  return std::nullopt;
}

std::vector<fs::path> sharedOutputFolders() {
  // The two machine-wide places, each with the program's subfolder below it.
  return {shared::placeFolder(shared::Place::CommonVideos) / "Lumaport",
          shared::placeFolder(shared::Place::CommonAppData) / "Orvane Corporation"};
}

}  // namespace lp::test
