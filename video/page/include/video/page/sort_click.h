// A click on a list's column header, as the video page's lists and the converted-video picker
// take it.
#pragma once

#include <QString>

class CPnItemListView;

// Resolves the sorted column (one the list lacks, or one numbered 0, counts as "FileName"),
// toggles state (lp::video::NextSortState) and marks the headers. False, with nothing changed,
// when the list has not even "FileName".
bool ApplySortClick(CPnItemListView& list, const QString& requested, int& state, QString& column);
