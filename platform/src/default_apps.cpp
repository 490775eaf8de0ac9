/*
 * Answers whether a MIME type has a default application without making callers wait for the
 * desktop. answer() returns the last known result at once and hands stale types to one worker
 * thread, which starts on first need and runs "xdg-mime query default". Results are tagged with a
 * generation that goes up whenever the stat fingerprint of the watched association files changes,
 * so editing those files makes every type be asked again. The destructor stops the worker and
 * joins it; the process-wide instance is never destroyed.
 */
#include "platform/default_apps.h"

#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>

namespace lp {

namespace {

constexpr int kQueryTimeoutMs = 5000;

}  // namespace

// False when the run fails or times out, when xdg-mime exits non-zero, or when its output names no
// ".desktop" file, so every failure reads as "no default".
bool askDefaultApplication(ProcessRunner& runner, const std::string& mimeType) {
  std::string output;
  int exitCode = -1;
  return runner.run("xdg-mime", {"query", "default", mimeType}, &output, &exitCode, kQueryTimeoutMs) &&
         exitCode == 0 && output.find(".desktop") != std::string::npos;
}

DefaultApplications::DefaultApplications(ProcessRunner& runner, std::vector<std::filesystem::path> watched)
    : runner_(runner), watched_(std::move(watched)), fingerprint_(fingerprint()) {}

DefaultApplications::~DefaultApplications() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// One "inode,size,mtime,ctime;" group per watched path and "-;" for a path stat cannot read, so a
// file that appears, vanishes or is replaced changes the print.
std::string DefaultApplications::fingerprint() const {
  std::string print;
  for (const std::filesystem::path& path : watched_) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      print += "-;";
      continue;
    }
    print += std::to_string(st.st_ino) + ',' + std::to_string(st.st_size) + ',' + std::to_string(st.st_mtim.tv_sec) +
             '.' + std::to_string(st.st_mtim.tv_nsec) + ',' + std::to_string(st.st_ctim.tv_sec) + '.' +
             std::to_string(st.st_ctim.tv_nsec) + ';';
  }
  return print;
}

// The fingerprint is taken before locking so the stat calls never hold the mutex. The entry is
// stamped with the current generation when it is queued, so a type is asked once per generation
// even while its answer is still pending, and the old value is returned meanwhile.
std::optional<bool> DefaultApplications::answer(const std::string& mimeType) {
  std::string now = fingerprint();
  std::lock_guard hold(mutex_);
  if (now != fingerprint_) {
    fingerprint_ = std::move(now);
    ++generation_;
  }
  Entry& entry = entries_[mimeType];
  if (entry.generation != generation_ && !stopping_) {
    entry.generation = generation_;
    if (std::find(queue_.begin(), queue_.end(), mimeType) == queue_.end()) queue_.push_back(mimeType);
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake_.notify_one();
  }
  return entry.value;
}

// The lock is released during each ask so answer() never waits on xdg-mime. Work still queued when
// stopping_ is set is dropped.
void DefaultApplications::run() {
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string type = queue_.front();
    queue_.erase(queue_.begin());
    hold.unlock();
    const bool has = askDefaultApplication(runner_, type);
    hold.lock();
    entries_[type].value = has;
  }
}

DefaultApplications& systemDefaultApplications() {
  // Never destroyed: its worker may be asking the desktop while the process ends.
  static DefaultApplications* applications =
      new DefaultApplications(systemProcessRunner(), paths::desktopAssociationPaths());
  return *applications;
}

}  // namespace lp
