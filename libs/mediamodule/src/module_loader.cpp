/*
 * Finds and opens a module file from a fixed list of folders, keeps the first one whose table the
 * caller accepts, and reports a single combined failure otherwise.
 */
#include "mediamodule/module_loader.h"

#include "platform/paths.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace lp::modules {

namespace {

// The order of the list is the search order.
std::vector<std::filesystem::path> candidates(const char* fileName) {
  const std::filesystem::path program = paths::programFolder();
  return {program / fileName, program.parent_path() / "lib" / "lumaport" / fileName,
          std::filesystem::path(LP_MODULE_BUILD_DIR) / fileName};
}

}  // namespace

const void* openModule(const char* fileName, const char* entryName, const char* lost,
                       const std::function<const void*(void* entry)>& take) {
  std::string reasons;
  for (const std::filesystem::path& file : candidates(fileName)) {
    std::error_code ec;
    // Errors while checking are treated as an absent file, without throwing.
    if (!std::filesystem::exists(file, ec)) continue;
    // RTLD_LOCAL: the module's library symbols stay out of the program's own lookups.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      reasons += std::string("; ") + dlerror();
      continue;
    }
    // A missing export is reported the same way as a rejected table, as "of another build".
    void* entry = dlsym(handle, entryName);
    const void* table = entry ? take(entry) : nullptr;
    if (table) return table;  // kept loaded for the process
    reasons += "; " + file.string() + " is of another build";
    dlclose(handle);
  }
  // "(not found)" appears only when no candidate existed at all. Otherwise each reason collected
  // is listed.
  const std::string text = "Lumaport: the module " + std::string(fileName) + " cannot be loaded, so " +
                           lost + (reasons.empty() ? std::string(" (not found)") : reasons);
  std::fprintf(stderr, "%s\n", text.c_str());
  syslog(LOG_ERR, "%s", text.c_str());
  return nullptr;
}

}  // namespace lp::modules
