// Whether a file dragged over the source list is a video the page takes, asked of a worker: the
// drag-over never opens a file, so a large or hostile one cannot hold the window.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lp::video {

class DragExaminer {
 public:
  DragExaminer() = default;
  // Waits for the file being read, if any.
  ~DragExaminer();
  DragExaminer(const DragExaminer&) = delete;
  DragExaminer& operator=(const DragExaminer&) = delete;

  // The answer for path when it was examined as it is now (same file, size and time): true for a
  // video the library converts. Otherwise the worker is asked and nothing is known yet.
  std::optional<bool> Answer(const std::string& path);

  // Runs on the worker before each file is read (tests hold the read there).
  void SetBeforeRead(std::function<void(const std::string&)> hook);

 private:
  // What identifies the file examined: a replaced or rewritten file is examined again.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    Identity identity;
    std::optional<bool> supported;  // empty while queued or being read
  };
  static std::optional<Identity> identityOf(const std::string& path);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> queue_;
  std::function<void(const std::string&)> beforeRead_;
  bool stop_ = false;
  std::thread worker_;  // started by the first question
};

}  // namespace lp::video
