// Sorting of the pages' lists, shared by both pages and their base: the order a header click
// gives (ties included), the toggled sort state and its header marks, and the lists' view
// modes in the registry.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace fileprops {
class CFileInfo;
}

namespace lp::sorting {

// A sort key: text (compared case-insensitively by the system locale) or a number.
struct SortKey {
  QString text;
  int64_t number = 0;
};

// Text compares by the system locale; PlainText compares case-insensitively by code unit, so
// its order is the same in every locale (the converted-video list's keys).
enum class SortKeyKind { Text, PlainText, Number };

// The new order of a list whose elements have keys (in their present order): order[n] is the
// present index of the element that comes to stand at n. Ascending when state is 1 or more.
// Equal keys: texts put the later element first in either direction; numbers do so ascending
// and keep their order descending.
std::vector<int> SortOrder(const std::vector<SortKey>& keys, SortKeyKind kind, int state);

// The state after a click on a column numbered number: -number when it is the sorted column
// already, else number.
int NextSortState(int number, int state);
// A column's header mark: "CheckUp" for the sorted column ascending, "CheckDown" descending,
// "Normal" for the others.
QString HeaderMode(bool sortedColumn, int state);

// Which list: a page's sources or targets, or the converted-video picker's list.
enum class ListSide { Source, Target, Converted };

// View modes: 1 large icons, 0 report; shared by both pages ("VIEWMODE_LLIST" for the
// sources, "VIEWMODE_RLIST" for the targets). Missing: 0, not written back.
int LoadViewMode(fileprops::CFileInfo& info, ListSide side);
void SaveViewMode(fileprops::CFileInfo& info, ListSide side, int mode);

}  // namespace lp::sorting
