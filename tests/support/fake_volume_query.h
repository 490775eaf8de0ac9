// Volume sizes a test sets per letter or folder (a nearly full card), installed as the
// process-wide query for the fake's lifetime. Tests that include it link lp_drive_helpers.
#pragma once

#include "drive_helpers/volume_query.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace lp::test {

class FakeVolumeQuery : public lp::VolumeQuery {
 public:
  FakeVolumeQuery() { lp::VolumeQuery::setProcess(this); }
  ~FakeVolumeQuery() override { lp::VolumeQuery::setProcess(nullptr); }

  // The answer for exactly this text ("E:" or a folder); others fail with ENOENT.
  void set(const std::string& letterOrFolder, uint64_t freeBytes, uint64_t totalBytes) {
    std::lock_guard lock(mutex_);
    answers_[letterOrFolder] = {freeBytes, totalBytes, 0};
  }
  void fail(const std::string& letterOrFolder, int error) {
    std::lock_guard lock(mutex_);
    answers_[letterOrFolder] = {0, 0, error};
  }

  bool space(const std::string& letterOrFolder, lp::VolumeSpace& out, int& error) override {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(letterOrFolder);
    error = found == answers_.end() ? ENOENT : found->second.error;
    if (error) return false;
    out = {found->second.freeBytes, found->second.totalBytes};
    return true;
  }

 private:
  struct Answer {
    uint64_t freeBytes, totalBytes;
    int error;
  };
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace lp::test
