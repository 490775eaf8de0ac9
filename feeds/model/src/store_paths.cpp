/*
 * Puts the paths read from the store's files into one normal form and checks that they stay inside
 * the feed folder before they are used or deleted. Every other function here starts from normal.
 * isInside and isDirectChild first compare the text, then also require lp::files::isInside.
 * resolveInside and removeInside rely on isInside.
 */
#include "store_paths.h"

#include "feed_xml.h"
#include "platform/files.h"

#include <unistd.h>

#include <filesystem>

namespace lp::feeds::storepaths {

namespace fs = std::filesystem;

// Example: "a\b/../c/" becomes "a/c". The backslash turns into a slash, "b/.." drops out and the
// trailing slash goes. A lone "/" is kept.
std::string normal(const std::string& path) {
  if (path.empty()) return {};
  std::string text = fs::path(xml::forwardSlashes(path)).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string parentOf(const std::string& path) {
  return fs::path(normal(path)).parent_path().string();
}

std::string fileNameOf(const std::string& path) {
  return fs::path(normal(path)).filename().string();
}

bool isDirectChild(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::string child = normal(path);
  std::string name = fileNameOf(child);
  if (name.empty() || name == "." || name == ".." || parentOf(child) != normal(folder))
    return false;
  return lp::files::isInside(child, normal(folder));
}

bool isInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::string inner = normal(path);
  std::string outer = normal(folder);
  // The size test rejects the folder itself. The '/' test keeps "/feeds2/x" from counting as
  // inside "/feeds".
  if (inner.size() <= outer.size() + 1 || inner.compare(0, outer.size(), outer) != 0 ||
      inner[outer.size()] != '/')
    return false;
  return lp::files::isInside(inner, outer);
}

std::string resolveInside(const std::string& stored, const std::string& folder) {
  if (stored.empty() || folder.empty()) return {};
  std::string path = xml::forwardSlashes(stored);
  // Example: "../x" against "/f" normalizes to "/x", which fails isInside, so the result is "".
  if (path.front() != '/') path = folder + "/" + path;
  path = normal(path);
  return isInside(path, folder) ? path : std::string();
}

bool removeInside(const std::string& path, const std::string& folder) {
  if (!isInside(path, folder)) return false;
  return ::unlink(normal(path).c_str()) == 0;
}

}  // namespace lp::feeds::storepaths
