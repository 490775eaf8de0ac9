// Sorting of the video page's lists: the order a header click gives (ties included), the keys
// of the special columns, the toggled sort state and its place in the registry.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace fileprops {
class CFileInfo;
}

namespace lp::video {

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

// The key text of "State" and "Format": with "96" in it, a '0' goes just after the first line
// feed, so "96" rates come after the three-digit ones.
QString RateSortText(const QString& text);
// The key of "Date": the file's creation time as "%04d-%02d-%02d %02d:%02d:%02d" in local time;
// empty when the file cannot be opened, so an unreadable file never stops the sort.
QString DateSortText(const std::string& path);

// The state after a click on a column numbered number: -number when it is the sorted column
// already, else number.
int NextSortState(int number, int state);
// A column's header mark: "CheckUp" for the sorted column ascending, "CheckDown" descending,
// "Normal" for the others.
QString HeaderMode(bool sortedColumn, int state);

// Sort state of one list in the registry: its column name and its state, stored negated (the
// restore clicks the same column once more, which negates it back).
struct SortState {
  std::string column = "FileName";
  int state = 0;
};
// Converted: the converted-video picker's list ("SORT_TYPE", "SORT_INDEX").
enum class ListSide { Source, Target, Converted };
// Missing values give "FileName" and 0, both written back.
SortState LoadSortState(fileprops::CFileInfo& info, ListSide side);
void SaveSortState(fileprops::CFileInfo& info, ListSide side, const SortState& state);

// View modes: 1 large icons, 0 report; shared with the photo page ("VIEWMODE_LLIST" for the
// sources, "VIEWMODE_RLIST" for the targets). Missing: 0, not written back.
int LoadViewMode(fileprops::CFileInfo& info, ListSide side);
void SaveViewMode(fileprops::CFileInfo& info, ListSide side, int mode);

}  // namespace lp::video
