/*
 * Lists a codec's quality names from kCodecQualities, using row 0 for an unknown codec and
 * skipping zero entries.
 */
#include "settings_pages/video_tables.h"

#include <algorithm>

namespace lp::settings_pages {

std::vector<int> codecQualities(int codecName) {
  const int codecAt = std::max(0, indexOf(kCodecNames, codecName));
  std::vector<int> names;
  for (int name : kCodecQualities[size_t(codecAt)])
    if (name) names.push_back(name);
  return names;
}

}  // namespace lp::settings_pages
