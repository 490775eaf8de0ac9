#include "feed_tray/output.h"

#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shared_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace lp::feedtray {

namespace {

const char* devicePrefix(int mode) {
  if (mode == 0) return "MAS0";
  if (mode >= 1 && mode <= 3) return "MAQ0";
  if (mode >= 4 && mode <= 6) return "MAV0";
  if (mode >= 7 && mode <= kMaxDeviceMode) return "M4V0";
  return nullptr;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string baseOf(const std::string& path) { return path.substr(folderOf(path).size()); }

// The folder of path as the gate opened and checked it (the save folder may be the shared one,
// and a member may exchange a folder above it for a link at any moment): every name below it is
// made, renamed and removed relative to it. A refusal is said.
lp::shared::CheckedFolder checkedFolderOf(const std::string& path) { return lp::shared::openCheckedFolder(folderOf(path)); }

// Renames to a device name; the output keeps its own name when there is none.
std::string renamedOrOwn(const std::string& output, int mode, const OutputTools& tools) {
  std::string renamed = RenameToDeviceFileName(output, mode);
  if (renamed.empty()) renamed = output;
  if (tools.embedThumbnail) tools.embedThumbnail(renamed);
  return renamed;
}

}  // namespace

std::string DeviceFileName(const std::string& path, int mode, int number) {
  const char* prefix = devicePrefix(mode);
  if (!prefix || number < 1 || number > kMaxDeviceFileNumber) return {};
  char name[16];
  std::snprintf(name, sizeof name, "%s%04d.MP4", prefix, number);
  return folderOf(path) + name;
}

std::string MakeDeviceFileName(const std::string& path, int mode) {
  // The gate refuses a folder a member put in place of the install's.
  const lp::shared::CheckedFolder folder = checkedFolderOf(path);
  if (!folder.valid()) return {};
  for (int number = 1; number <= kMaxDeviceFileNumber; ++number) {
    std::string name = DeviceFileName(path, mode, number);
    if (name.empty()) return {};
    int fd = ::openat(folder.fd(), baseOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string RenameToDeviceFileName(const std::string& path, int mode) {
  const lp::shared::CheckedFolder folder = checkedFolderOf(path);
  if (!folder.valid()) return {};
  for (int number = 1; number <= kMaxDeviceFileNumber; ++number) {
    std::string name = DeviceFileName(path, mode, number);
    if (name.empty()) return {};
    if (name == path) return name;  // its own name counts as free
    if (folder.renameNoReplace(baseOf(path), baseOf(name))) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

DivideSettings ReadDivideSettings() {
  DivideSettings settings;
  auto key = lp::reg::Key::open(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  uint32_t enable = 0;
  uint32_t minutes = 0;
  if (key.valid() && key.readDword("DIVIDE_ENABLE", enable) == lp::reg::Status::Ok &&
      key.readDword("DIVIDE_TIME", minutes) == lp::reg::Status::Ok && enable != 0 &&
      minutes != 0) {
    settings.enabled = true;
    settings.minutes = minutes;
  }
  return settings;
}

int64_t DividePartCount(int64_t durationMs, int64_t partMs) {
  if (partMs <= 0 || partMs >= durationMs) return 0;
  return (durationMs + partMs - 1) / partMs;
}

int AddOwnThumbnailToMp4(const std::string& path) {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int size = 0;
  if (Movie::GetThumbnail(path.c_str(), width, height, 0, bits, size) != 0 || size <= 0) return -1;
  return Movie::CreateMP4AddFiles(path.c_str(), bits.data(), size, width, height);
}

OutputTools OutputTools::real() {
  OutputTools tools;
  tools.readMetaData = [](const std::string& path, MovieMetaData& record) {
    return Movie::GetMP4MetaData(path.c_str(), &record);
  };
  tools.divide = [](const std::string& source, const std::string& target, int64_t& position,
                    int64_t partMs, bool lastPart, const std::string& title) {
    return Movie::DivideMP4(source.c_str(), target.c_str(), position, partMs, lastPart,
                            title.c_str());
  };
  tools.embedThumbnail = [](const std::string& path) { AddOwnThumbnailToMp4(path); };
  tools.freeSpace = [](const std::string& path, uint64_t& freeBytes) {
    uint64_t total = 0;
    return lp::files::volumeSpace(std::filesystem::path(path).parent_path(), freeBytes, total);
  };
  return tools;
}

std::vector<std::string> FinishConvertedOutput(const std::string& output, int mode,
                                               const DivideSettings& settings,
                                               const OutputTools& tools) {
  std::vector<std::string> files;
  if (!exists(output)) return files;
  MovieMetaData meta;
  int64_t partMs = static_cast<int64_t>(settings.minutes) * 60000;
  int64_t parts = 0;
  if (settings.enabled && tools.readMetaData(output, meta) == 0)
    parts = DividePartCount(meta.duration, partMs);
  uint64_t freeBytes = 0;
  bool room = !tools.freeSpace || !tools.freeSpace(output, freeBytes) ||
              freeBytes >= fileSize(output) + kDivideMarginBytes +
                               kDividePartMarginBytes * static_cast<uint64_t>(parts);
  if (parts == 0 || !room) {
    files.push_back(renamedOrOwn(output, mode, tools));
    return files;
  }
  // A refused folder makes no piece, and the output keeps its name.
  const lp::shared::CheckedFolder folder = checkedFolderOf(output);
  bool allMade = true;
  int64_t start = 0;
  for (int part = 1; start < meta.duration; ++part, start += partMs) {
    std::string target = MakeDeviceFileName(output, mode);
    if (target.empty()) {
      allMade = false;
      break;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (%d)", part);
    int64_t position = start;  // the nominal start, so pieces join without gap or overlap
    int result = tools.divide(output, target, position, partMs, start + partMs >= meta.duration,
                              meta.title + suffix);
    if (result != 0) {
      folder.remove(baseOf(target));
      allMade = false;
      break;
    }
    if (tools.embedThumbnail) tools.embedThumbnail(target);
    files.push_back(target);
  }
  if (allMade)
    folder.remove(baseOf(output));
  else
    files.push_back(renamedOrOwn(output, mode, tools));
  return files;
}

}  // namespace lp::feedtray
