/*
 * Fetches one enclosure into a temporary file in the target folder, then renames it to the first
 * free name made from the base, a number in parentheses and the extension. FirstFreeEnclosurePath
 * gives the same kind of name without creating anything. RemoveEnclosureTemporary deletes a
 * temporary file together with its ".part-" files.
 */
#include "feeds/enclosure_fetch.h"

#include "feeds/feed_names.h"
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lp::feeds {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // Uses lstat, so even a dangling symbolic link takes its name.
  return lstat(path.c_str(), &st) == 0;
}

std::string candidate(const std::string& folder, const std::string& base,
                      const std::string& extension, int number) {
  // For folder /d, base ep and .mp4 the names tried are /d/ep.mp4, then /d/ep(1).mp4, /d/ep(2).mp4
  // and so on.
  std::string name = folder + "/" + base;
  if (number > 0) name += "(" + std::to_string(number) + ")";
  return name + extension;
}

}  // namespace

std::string FirstFreeEnclosurePath(const std::string& folder, const std::string& base,
                                   const std::string& extension) {
  for (int number = 0;; ++number) {
    std::string name = candidate(folder, base, extension, number);
    if (!exists(name)) return name;
  }
}

EnclosureFetch::EnclosureFetch(FeedSettings& settings, DownloadObserver* observer)
    : get_(settings, kEnclosureDownloadBounds) {
  get_.SetObserver(observer);
}

int EnclosureFetch::Fetch(const std::string& url, const std::string& feedUrl,
                          const std::string& folder, const std::string& base, const std::string& extension,
                          std::string& finalPath, const std::function<bool()>& stillWanted,
                          const std::function<void(const std::string&)>& onTemporary) {
  finalPath.clear();
  uint64_t freeBytes = 0;
  uint64_t total = 0;
  if (!lp::files::volumeSpace(folder, freeBytes, total)) return kHttpFileFailed;
  // No free space fails at once; otherwise the free bytes cap the download's size.
  if (freeBytes == 0) return kHttpTooLarge;
  std::string temporary;
  int fd = lp::files::createAnnouncedTemporary(folder, kEnclosureTemporaryPrefix, temporary, onTemporary);
  if (fd < 0) return kHttpFileFailed;
  ::close(fd);
  int result = get_.Download(url, temporary, static_cast<int64_t>(freeBytes), feedUrl);
  if (result == kHttpDone && stillWanted && !stillWanted()) result = kHttpCancelled;
  if (result == kHttpDone) {
    // The first free name, never replacing a file that took a name meanwhile.
    for (int number = 0;; ++number) {
      std::string name = candidate(folder, base, extension, number);
      // A name taken meanwhile (EEXIST) moves on to the next number; any other rename error fails
      // the fetch.
      if (lp::files::renameNoReplace(temporary, name)) {
        finalPath = name;
        return kHttpDone;
      }
      if (errno != EEXIST) {
        result = kHttpFileFailed;
        break;
      }
    }
  }
  ::unlink(temporary.c_str());
  // Every path that reaches here has removed the temporary file.
  return result;
}

void RemoveEnclosureTemporary(const std::string& temporaryPath) {
  auto slash = temporaryPath.rfind('/');
  if (slash == std::string::npos) return;
  std::string folder = temporaryPath.substr(0, slash);
  // For /d/tmp1 this also removes every /d/.tmp1.part-* entry; a path without a slash removes
  // nothing.
  std::string partPrefix = "." + temporaryPath.substr(slash + 1) + ".part-";
  ::unlink(temporaryPath.c_str());
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.compare(0, partPrefix.size(), partPrefix) == 0)
        ::unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
}

}  // namespace lp::feeds
