// Whether the desktop names a default application for a MIME type. Asking the desktop runs
// xdg-mime, which starts dozens of processes, so each type is asked once on a thread of its
// own and the answer kept until the desktop's associations change.
#pragma once

#include "platform/process.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lp {

// Asks the desktop at once and waits for the answer (up to 5 s): for a user's action only.
bool askDefaultApplication(ProcessRunner& runner, const std::string& mimeType);

class DefaultApplications {
 public:
  // runner runs "xdg-mime query default <type>"; watched are the files and folders the
  // associations come from (paths::desktopAssociationPaths), compared by their status only.
  DefaultApplications(ProcessRunner& runner, std::vector<std::filesystem::path> watched);
  // Waits for a question in progress.
  ~DefaultApplications();
  DefaultApplications(const DefaultApplications&) = delete;
  DefaultApplications& operator=(const DefaultApplications&) = delete;

  // Never waits and never starts a process on the calling thread: the answer kept for the
  // type, empty until the first one arrives. A type not asked yet, or asked before the watched
  // paths last changed, is (re)asked on the worker; meanwhile the kept answer stays.
  std::optional<bool> answer(const std::string& mimeType);

 private:
  struct Entry {
    std::optional<bool> value;
    uint64_t generation = 0;  // of the associations the question was put under (0: never)
  };
  // A fingerprint of the watched paths' status (existence, inode, size, change time).
  std::string fingerprint() const;
  void run();

  ProcessRunner& runner_;
  const std::vector<std::filesystem::path> watched_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> queue_;
  std::string fingerprint_;
  uint64_t generation_ = 1;
  bool stopping_ = false;
  std::thread worker_;
};

// The desktop's own answers, for the system desktop opener.
DefaultApplications& systemDefaultApplications();

}  // namespace lp
