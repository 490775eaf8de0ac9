/*
 * Turns a header click into a sort. The requested column is used unless it is unknown or has
 * number 0; then "FileName" is used instead. The sort state advances, every header's mode is reset
 * around the chosen column, and false comes back only when neither column exists.
 */
#include "video/page/sort_click.h"

#include "stage/list_view.h"
#include "video/model/sorting.h"

bool ApplySortClick(CPnItemListView& list, const QString& requested, int& state, QString& column) {
  CItemListViewColumnInfo info;
  QString resolved = requested;
  if (!list.GetColumnInfo(resolved, info) || info.number == 0) {
    resolved = QStringLiteral("FileName");
    if (!list.GetColumnInfo(resolved, info)) return false;
  }
  state = lp::video::NextSortState(info.number, state);
  for (const CItemListViewColumnInfo& each : list.GetColumnInfo())
    list.SetColumnMode(each.name, lp::video::HeaderMode(each.name == resolved, state));
  column = resolved;
  return true;
}
