// Fresh folders under the suite's temporary folder for the page's own copies.
#pragma once

#include <filesystem>
#include <string>

namespace lp::photo {

// A new, empty folder <appData>/temp/<prefix>XXXXXX (mode 0700); empty on failure.
std::filesystem::path MakeFreshTempFolder(const std::string& prefix);

}  // namespace lp::photo
