#include "mce_tray/tray_log.h"

#include "platform/files.h"
#include "platform/shared_names.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace lp::mcetray {

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Orvane Corporation\\Lumaport 3";
constexpr char kLogExtension[] = ".log";
constexpr mode_t kLogMode = 0640;

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  return local;
}

// Makes the log of this start in the folder open at folder, always a new file of our own: never
// one planted under its name, nor through a link. A name already taken (by a start in the same
// second, or planted by another account) gives way to the same name with a random suffix, which
// nobody can plant ahead. The open descriptor, or -1.
int createLogFile(int folder) {
  const std::tm t = localNow();
  char stem[64];
  std::snprintf(stem, sizeof stem, "LpMceTray_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  int fd = ::openat(folder, (std::string(stem) + kLogExtension).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLogMode);
  if (fd >= 0 || errno != EEXIST) return fd;
  std::string suffixed = std::string(stem) + "_XXXXXX" + kLogExtension;
  fd = lp::files::createUniqueAt(folder, suffixed, std::strlen(kLogExtension));
  if (fd >= 0) (void)::fchmod(fd, kLogMode);  // else it stays 0600, the owner's alone
  return fd;
}

}  // namespace

TrayLog::TrayLog() {
  uint32_t flags = 0;
  const auto key = lp::reg::Key::open(lp::reg::Hive::LocalMachine, kProductKey);
  if (!key.valid() || key.readDword("OUTPUTLOG", flags) != lp::reg::Status::Ok || !(flags & 1))
    return;
  // Shared by every member of the suite's group; sticky, so no member removes or replaces
  // another's log.
  // Checked from the shared root down: a member may have put a folder of its own in its place.
  // The log is made relative to the folder as the gate checked it: a member may exchange a
  // folder above it for a link at any moment.
  const auto folder = lp::shared::openCheckedFolder(lp::shared::pathOf("Lumaport/log"), true);
  if (!folder.valid()) return;
  const int fd = createLogFile(folder.fd());
  if (fd < 0) return;
  file_ = fdopen(fd, "w");
  if (!file_) {
    ::close(fd);
    return;
  }
  write("LpMceTray.exe started");
}

TrayLog::~TrayLog() {
  if (!file_) return;
  write("LpMceTray.exe stopped");
  std::fclose(file_);
}

void TrayLog::write(const std::string& message, const std::string& detail) {
  if (!file_) return;
  const std::tm t = localNow();
  std::fprintf(file_, "%04d/%02d/%02d %02d:%02d:%02d : %s", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, message.c_str());
  if (!detail.empty()) std::fprintf(file_, " : %s", detail.c_str());
  std::fputs("\r\n", file_);
  std::fflush(file_);
}

}  // namespace lp::mcetray
