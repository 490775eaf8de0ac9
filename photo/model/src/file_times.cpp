/*
 * File times as locale-free "YYYY-MM-DD hh:mm:ss" local text: stat gives the last write, statx the
 * birth time, and a stored text is compared with a file's present one.
 */
#include "photo/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace lp::photo {

std::string keptTimeText(time_t when) {
  if (when == 0) return {};
  struct tm local {};
  if (!localtime_r(&when, &local)) return {};
  char text[64];  // room for any year an int holds
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string updateTimeText(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return {};
  return keptTimeText(st.st_mtime);
}

std::string createTimeText(const std::filesystem::path& file) {
  struct statx st {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return {};
  // A birth time left out of the mask or reading 0 falls back to the last-write time.
  const bool born = (st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec != 0;
  return keptTimeText(born ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec);
}

bool IsUpdateTimeUnchanged(const std::filesystem::path& file, const std::string& stored) {
  const std::string now = updateTimeText(file);
  // An unreadable file never counts as unchanged, whatever text was stored.
  return !now.empty() && now == stored;
}

}  // namespace lp::photo
