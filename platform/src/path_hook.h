// A hook a test sets to act at a chosen moment of the platform's work (a folder checked, an entry
// about to be set aside), called with the path concerned; unset, nothing is called.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

namespace lp {

class PathHook {
 public:
  void set(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Calls the hook outside the lock, so that it may set another.
  void operator()(const std::filesystem::path& path) const {
    std::function<void(const std::filesystem::path&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(path);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(const std::filesystem::path&)> hook_;
};

}  // namespace lp
