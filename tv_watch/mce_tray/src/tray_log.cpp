#include "mce_tray/tray_log.h"

#include "platform/shared_names.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace lp::mcetray {

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Orvane Corporation\\Lumaport 3";

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  return local;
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
  const auto folder = lp::shared::pathOf("Lumaport/log");
  if (!lp::shared::prepareFolder(folder)) return;
  const std::tm t = localNow();
  char name[64];
  std::snprintf(name, sizeof name, "LpMceTray_%04d%02d%02d_%02d%02d%02d.log", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // A new file of our own: never one planted under that name, nor through a link (a name
  // already taken, by a start in the same second or by anybody else, leaves this run unlogged).
  const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0640);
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
