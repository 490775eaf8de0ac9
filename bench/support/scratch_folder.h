// A bench's scratch folder, removed as the bench ends. Declared before everything else in main,
// it is removed last: after the page, the window and the application, which may still write
// settings into it as they are destroyed, and also on an early return.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace lp::bench {

class ScratchFolder {
 public:
  // <temporary folder>/<name>_<pid>, made empty.
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lp::bench
