// Opens the media module once, at the first call that needs FFmpeg or exiv2.
#include "mediamodule/media_api.h"

#include "platform/paths.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace clipkit {
// Movie's TV source (movie.cpp). Weak: a program that links no Movie object (photometa alone)
// has no TV source to hand over.
__attribute__((weak)) TvSource* tvSource();
}  // namespace clipkit

namespace lp::media {

namespace {

clipkit::TvSource* noTvSource() { return nullptr; }

const Host kHost{clipkit::tvSource ? &clipkit::tvSource : &noTvSource};

// Where the module lies: next to the program (build/bin, or an installed program folder), in
// <program>/../lib/lumaport (/usr/bin with /usr/lib/lumaport), and in the build's program
// folder, for the tests and benchmarks built elsewhere in the tree.
std::vector<std::filesystem::path> candidates() {
  const std::filesystem::path program = paths::programFolder();
  return {program / kFileName, program.parent_path() / "lib" / "lumaport" / kFileName,
          std::filesystem::path(LP_MEDIA_BUILD_DIR) / kFileName};
}

const Api* load() {
  std::string reasons;
  for (const std::filesystem::path& file : candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    // RTLD_LOCAL: FFmpeg's and exiv2's symbols stay out of the program's own lookups.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      reasons += std::string("; ") + dlerror();
      continue;
    }
    auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, kEntryName));
    const Api* table = entry ? entry(&kHost) : nullptr;
    if (table && table->version == kApiVersion) return table;  // kept loaded for the process
    reasons += "; " + file.string() + " is of another build";
    dlclose(handle);
  }
  const std::string text = "Lumaport: the media module " + std::string(kFileName) +
                           " cannot be loaded, so videos and photo tags cannot be read" +
                           (reasons.empty() ? std::string(" (not found)") : reasons);
  std::fprintf(stderr, "%s\n", text.c_str());
  syslog(LOG_ERR, "%s", text.c_str());
  return nullptr;
}

}  // namespace

const Api* api() {
  static const Api* const table = load();
  return table;
}

}  // namespace lp::media
