/*
 * Makes a new, uniquely named empty folder, named from the caller's prefix, under the application
 * data temp folder.
 */
#include "temp_folders.h"

#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace lp::photo {

std::filesystem::path MakeFreshTempFolder(const std::string& prefix) {
  const std::filesystem::path parent = lp::paths::appData() / "temp";
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place; if it fails, an empty path is returned.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace lp::photo
