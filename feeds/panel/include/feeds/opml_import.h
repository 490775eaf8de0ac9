// The OPML import of the feed window on a worker thread: the window stays responsive (and
// disabled) while each listed feed is downloaded and subscribed; a stop ends the import before
// its next outline.
#pragma once

#include "feeds/rss_manager.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace lp::feeds {

class OpmlImport {
 public:
  // done: the import's result (ImportOpmlAndSave), called on the worker unless stopped.
  OpmlImport(CRSSMamager& store, std::function<void(int result)> done)
      : store_(store), done_(std::move(done)) {}
  // Stop().
  ~OpmlImport() { Stop(); }
  OpmlImport(const OpmlImport&) = delete;
  OpmlImport& operator=(const OpmlImport&) = delete;

  // False while an import runs or after Stop.
  bool Start(const std::string& file);
  bool IsRunning() const { return running_; }
  // True once Stop has been called: the import ends before its next outline.
  bool IsStopping() const { return stopping_; }
  // Ends the import before its next outline and joins it.
  void Stop();

 private:
  CRSSMamager& store_;
  std::function<void(int)> done_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  std::thread worker_;
};

}  // namespace lp::feeds
