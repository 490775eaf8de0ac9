// How an element looks in a view: the selection box, the texts and pictures of its cells in the
// report view, its name under the picture among large icons, and the insert mark of a drag.
// The list decides where; these draw.
#pragma once

#include "stage/list_view.h"

#include <vector>

namespace lp::stage {

class ListColumns;

// Where a large icon's name starts, from the top of its cell.
inline constexpr int kIconTextTop = 100;

void PaintSelection(QPainter& painter, const QRect& rect, bool report);
// placed: the columns with their edges in the view.
void PaintCells(QPainter& painter, CPnItemListViewElement& element, const QRect& rect,
                const std::vector<CItemListViewColumnInfo>& placed, const ListColumns& columns);
void PaintIconName(QPainter& painter, CPnItemListViewElement& element, const QRect& rect, const ListColumns& columns);
// The insert mark: a line across the view at y (report), or a bar at the left of element
// (large icons).
void PaintInsertLine(QPainter& painter, const QRect& viewRect, int y);
void PaintInsertBar(QPainter& painter, const QRect& viewRect, const QRect& element);

}  // namespace lp::stage
