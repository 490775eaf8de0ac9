#include "feed_tray/output.h"

#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shared_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

std::string baseOf(const std::string& path) { return path.substr(folderOf(path).size()); }

// The folder of path as the gate opened and checked it (the save folder may be the shared one,
// and a member may exchange a folder above it for a link at any moment): every name below it is
// made, renamed and removed relative to it. A refusal is said.
lp::shared::CheckedFolder checkedFolderOf(const std::string& path) { return lp::shared::openCheckedFolder(folderOf(path)); }

// The first free device name in folder (output's), made as an empty placeholder of the outputs' mode
// (the group's to read); "" when none.
std::string makeDeviceNameIn(int folder, const std::string& output, int mode) {
  for (int number = 1; number <= kMaxDeviceFileNumber; ++number) {
    std::string name = DeviceFileName(output, mode, number);
    if (name.empty()) return {};
    int fd = ::openat(folder, baseOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string renameToDeviceNameIn(int folder, const std::string& path, int mode) {
  for (int number = 1; number <= kMaxDeviceFileNumber; ++number) {
    std::string name = DeviceFileName(path, mode, number);
    if (name.empty()) return {};
    if (name == path) return name;  // its own name counts as free
    if (lp::files::renameNoReplace(folder, baseOf(path).c_str(), folder, baseOf(name).c_str())) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Renames to a device name; the output keeps its own name when there is none.
std::string renamedOrOwn(int folder, const std::string& output, int mode, const OutputTools& tools) {
  std::string renamed = renameToDeviceNameIn(folder, output, mode);
  if (renamed.empty()) renamed = output;
  if (tools.embedThumbnail) tools.embedThumbnail(folder, baseOf(renamed));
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
  return folder.valid() ? makeDeviceNameIn(folder.fd(), path, mode) : std::string();
}

std::string RenameToDeviceFileName(const std::string& path, int mode) {
  const lp::shared::CheckedFolder folder = checkedFolderOf(path);
  return folder.valid() ? renameToDeviceNameIn(folder.fd(), path, mode) : std::string();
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

int AddOwnThumbnailToMp4(int folder, const std::string& name) {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int size = 0;
  if (Movie::GetThumbnailAt(folder, name.c_str(), width, height, 0, bits, size) != 0 || size <= 0) return -1;
  return Movie::CreateMP4AddFilesAt(folder, name.c_str(), bits.data(), size, width, height);
}

OutputTools OutputTools::real() {
  OutputTools tools;
  tools.readMetaData = [](int folder, const std::string& name, MovieMetaData& record) {
    return Movie::GetMP4MetaDataAt(folder, name.c_str(), &record);
  };
  tools.divide = [](int folder, const std::string& source, const std::string& target, int64_t& position,
                    int64_t partMs, bool lastPart, const std::string& title) {
    return Movie::DivideMP4At(folder, source.c_str(), target.c_str(), position, partMs, lastPart, title.c_str());
  };
  tools.embedThumbnail = [](int folder, const std::string& name) { AddOwnThumbnailToMp4(folder, name); };
  tools.freeSpace = [](int folder, uint64_t& freeBytes) {
    struct statvfs volume {};
    if (::fstatvfs(folder, &volume) != 0) return false;
    freeBytes = uint64_t(volume.f_bavail) * volume.f_frsize;
    return true;
  };
  return tools;
}

std::vector<std::string> FinishConvertedOutput(int folder, const std::string& output, int mode,
                                               const DivideSettings& settings,
                                               const OutputTools& tools) {
  std::vector<std::string> files;
  const std::string name = baseOf(output);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return files;
  MovieMetaData meta;
  int64_t partMs = static_cast<int64_t>(settings.minutes) * 60000;
  int64_t parts = 0;
  if (settings.enabled && tools.readMetaData(folder, name, meta) == 0)
    parts = DividePartCount(meta.duration, partMs);
  uint64_t freeBytes = 0;
  bool room = !tools.freeSpace || !tools.freeSpace(folder, freeBytes) ||
              freeBytes >= static_cast<uint64_t>(st.st_size) + kDivideMarginBytes +
                               kDividePartMarginBytes * static_cast<uint64_t>(parts);
  if (parts == 0 || !room) {
    files.push_back(renamedOrOwn(folder, output, mode, tools));
    return files;
  }
  bool allMade = true;
  int64_t start = 0;
  for (int part = 1; start < meta.duration; ++part, start += partMs) {
    std::string target = makeDeviceNameIn(folder, output, mode);
    if (target.empty()) {
      allMade = false;
      break;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (%d)", part);
    int64_t position = start;  // the nominal start, so pieces join without gap or overlap
    int result = tools.divide(folder, name, baseOf(target), position, partMs, start + partMs >= meta.duration,
                              meta.title + suffix);
    if (result != 0) {
      ::unlinkat(folder, baseOf(target).c_str(), 0);
      allMade = false;
      break;
    }
    if (tools.embedThumbnail) tools.embedThumbnail(folder, baseOf(target));
    files.push_back(target);
  }
  if (allMade) {
    ::unlinkat(folder, name.c_str(), 0);
    // The parts were made beside the output, above its number: with it gone, they move down to
    // the lowest free numbers in order, the first taking the output's own.
    for (std::string& part : files)
      if (std::string renamed = renameToDeviceNameIn(folder, part, mode); !renamed.empty()) part = renamed;
  } else {
    files.push_back(renamedOrOwn(folder, output, mode, tools));
  }
  return files;
}

}  // namespace lp::feedtray
