// Sorting of the video page's lists beyond the shared rules (list_sorting): the keys of the
// special columns and the sort state's place in the registry.
#pragma once

#include <QString>

#include <string>

#include "list_sorting/list_sorting.h"

namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// The key text of "State" and "Format": with "96" in it, a '0' goes just after the first line
// feed, so "96" rates come after the three-digit ones.
QString RateSortText(const QString& text);
// The key of "Date": the file's creation time as "%04d-%02d-%02d %02d:%02d:%02d" in local time;
// empty when the file cannot be opened, so an unreadable file never stops the sort.
QString DateSortText(const std::string& path);

// Sort state of one list in the registry: its column name and its state, stored negated (the
// restore clicks the same column once more, which negates it back).
struct SortState {
  std::string column = "FileName";
  int state = 0;
};
// Converted: the converted-video picker's list ("SORT_TYPE", "SORT_INDEX"). Missing values give
// "FileName" and 0, both written back.
SortState LoadSortState(fileprops::CFileInfo& info, lp::sorting::ListSide side);
void SaveSortState(fileprops::CFileInfo& info, lp::sorting::ListSide side, const SortState& state);

}  // namespace lp::video
