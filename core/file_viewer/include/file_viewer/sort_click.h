// A click on a list's column header, as the pages' lists and the converted-video picker take
// it, and a list's view mode as the pages show it.
#pragma once

#include <QString>

class CPnItem;
class CPnItemListView;

// Resolves the sorted column (one the list lacks, or one numbered 0, counts as "FileName"),
// toggles state (lp::sorting::NextSortState) and marks the headers. False, with nothing changed,
// when the list has not even "FileName".
bool ApplySortClick(CPnItemListView& list, const QString& requested, int& state, QString& column);

// Shows list (may be null) in large icons (1) or report view (0): its drawing map, the
// "FileName" text format of that view, and panel's group buttons "LargeIconButton" and
// "ReportIconButton" (followed by buttonSuffix) selected to match; a missing one is skipped.
void ApplyListViewMode(CPnItem& panel, CPnItemListView* list, const QString& buttonSuffix, int mode);
