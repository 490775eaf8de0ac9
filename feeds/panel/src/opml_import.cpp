#include "feeds/opml_import.h"

namespace lp::feeds {

bool OpmlImport::Start(const std::string& file) {
  if (stopping_ || running_) return false;
  if (worker_.joinable()) worker_.join();
  running_ = true;
  worker_ = std::thread([this, file] {
    int result = store_.ImportOpmlAndSave(file, &stopping_);
    const bool stopped = stopping_;
    // Not running once done is told: the next Start may come as soon as it has been.
    running_ = false;
    if (done_ && !stopped) done_(result);
  });
  return true;
}

void OpmlImport::Stop() {
  stopping_ = true;
  if (worker_.joinable()) worker_.join();
}

}  // namespace lp::feeds
