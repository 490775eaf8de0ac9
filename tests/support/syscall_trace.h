// A trace of the system calls of this very process (strace -f attached to it, every thread and
// every process it starts), for tests that show which names a road hands the kernel. ptrace may
// be refused (a container without it, Yama's scope 3): the trace then says why, and the test skips.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lp::test {

class SyscallTrace {
 public:
  // Starts strace on this process and returns once it is attached, or once it gave up.
  SyscallTrace();
  ~SyscallTrace();
  SyscallTrace(const SyscallTrace&) = delete;
  SyscallTrace& operator=(const SyscallTrace&) = delete;

  // Empty while tracing; else why there is no trace (strace's own words).
  const std::string& refusal() const { return refusal_; }
  // Stops the trace; its lines, in the order the calls ended.
  std::vector<std::string> stop();
  // A call naming "/lumaport-trace/<name>" (a name nothing has), which the trace shows.
  static void mark(const std::string& name);
  static std::string markOf(const std::string& name);

 private:
  pid_t tracer_ = -1;
  std::filesystem::path log_;
  std::string refusal_;
};

// The commit of a conversion's output under its final name: the end of the conversion.
inline constexpr const char* kOutputCommitted = ".MP4\", RENAME_";

// The calls after the first line holding from and before the first later one holding to that
// name an absolute path inside one of folders (a quoted argument beginning with it); nullopt
// when the trace holds no such span.
std::optional<std::vector<std::string>> callsNamingBetween(const std::vector<std::string>& lines,
                                                           const std::string& from, const std::string& to,
                                                           const std::vector<std::filesystem::path>& folders);

// The folders below which the steps after a conversion act only through descriptors:
// videos/Lumaport and appdata/Orvane Corporation of the machine's places.
std::vector<std::filesystem::path> sharedOutputFolders();

}  // namespace lp::test
