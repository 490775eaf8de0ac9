/*
 * Gives the process one VolumeQuery: the one setProcess installed, or a built-in SystemVolumeQuery
 * when none is. The system query maps a drive letter ("E:", "E:/" or "E:\") to its mount root and
 * reports free and total bytes of that volume, with error set to 0 or an errno value.
 */
#include "drive_helpers/volume_query.h"

#include "platform/drive_table.h"
#include "platform/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>

namespace lp {
namespace {

// Atomic so process and setProcess may run on different threads; the pointer is not owned.
std::atomic<VolumeQuery*> installed{nullptr};

bool namesDriveLetter(const std::string& text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

}  // namespace

VolumeQuery& VolumeQuery::process() {
  static SystemVolumeQuery system;
  VolumeQuery* query = installed.load();
  return query ? *query : system;
}

void VolumeQuery::setProcess(VolumeQuery* query) { installed.store(query); }

// A letter with no root gives ENODEV, an empty path ENOENT, and a failed volumeSpace the errno it
// left.
bool SystemVolumeQuery::space(const std::string& letterOrFolder, VolumeSpace& out, int& error) {
  std::filesystem::path path = letterOrFolder;
  if (namesDriveLetter(letterOrFolder)) {
    path = lp::drives::rootOf(letterOrFolder[0]);
    if (path.empty()) {
      error = ENODEV;
      return false;
    }
  }
  if (path.empty()) {
    error = ENOENT;
    return false;
  }
  if (!lp::files::volumeSpace(path, out.freeBytes, out.totalBytes)) {
    error = errno;
    return false;
  }
  error = 0;
  return true;
}

}  // namespace lp
