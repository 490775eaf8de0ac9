/*
 * Provides the Qt side of the list. A flat table model reads element texts and column titles from
 * the list. A view base shared by the report and icon views forwards mouse, context-menu, drag and
 * paint events to the list. A custom header draws titles and sort marks, and a delegate sizes and
 * paints items. Each view applies queued selection before handling any event. Painting is layered:
 * background hooks, then the base view's rows (drawn by the list through drawRow or the delegate),
 * then the insert mark and focus ring.
 */
#include "list_views.h"

#include "element_drag.h"
#include "element_selection.h"
#include "list_columns.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace lp::stage {

int ElementModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: only the root has children, one row per element.
  return parent.isValid() ? 0 : list_->GetElementCount();
}

int ElementModel::columnCount(const QModelIndex& parent) const {
  // There is always at least one column, so the icon view has a column 0 even when none are
  // declared.
  return parent.isValid() ? 0 : std::max(1, list_->columns_->Count());
}

QVariant ElementModel::data(const QModelIndex& index, int role) const {
  // Only display and accessible text are served. Other roles fall back to Qt's defaults.
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const CPnItemListViewElement* element = list_->GetElement(index.row());
  // A column past the declared ones, such as the single fallback column, has no text.
  if (!element || index.column() >= list_->columns_->Count()) return {};
  return element->GetText(list_->columns_->At(index.column()).name);
}

QVariant ElementModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= list_->columns_->Count()) return {};
  return list_->columns_->At(section).title;
}

Qt::ItemFlags ElementModel::flags(const QModelIndex& index) const {
  // The root index is drop-enabled when the list is a drop target, which lets drops land on empty
  // space.
  if (!index.isValid()) return list_->drag_->DropTarget() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (list_->drag_->Draggable()) f |= Qt::ItemIsDragEnabled;
  return f;
}

// oldToNew[old row] gives the new row. Persistent indices, which include the selection and the
// current index, are moved to match. Rows outside the map keep their number. Example: with {2, 0,
// 1}, a selection on row 0 moves to row 2.
void ElementModel::endReorder(const std::vector<int>& oldToNew) {
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (const QModelIndex& index : persistent) {
    const int row = index.row() >= 0 && index.row() < static_cast<int>(oldToNew.size())
                        ? oldToNew[static_cast<size_t>(index.row())]
                        : index.row();
    moved << this->index(row, index.column());
  }
  changePersistentIndexList(persistent, moved);
  emit layoutChanged();
}

template <class Base>
bool ElementViewBase<Base>::event(QEvent* event) {
  // Selection queued through SetElementSelect is applied before the view handles any event, so the
  // view never acts on a stale selection.
  list_->selection_->Apply();
  return Base::event(event);
}

template <class Base>
bool ElementViewBase<Base>::viewportEvent(QEvent* event) {
  // Viewport events do not pass through event(), so they apply the queue here as well.
  list_->selection_->Apply();
  return Base::viewportEvent(event);
}

template <class Base>
void ElementViewBase<Base>::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = this->indexAt(pos);
  // This is decided before the base handler changes selection or current index. A left release
  // over the element that is already current counts as a click.
  const bool click = event->button() == Qt::LeftButton && index.isValid() && index == this->currentIndex();
  Base::mouseReleaseEvent(event);
  if (click) list_->RaiseElementClick(index.row(), pos);
}

template <class Base>
void ElementViewBase<Base>::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler runs first, so selection and current index are up to date when the command
  // goes out.
  Base::mouseDoubleClickEvent(event);
  const QModelIndex index = this->indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid()) list_->RaiseDoubleClick(index.row());
}

template <class Base>
void ElementViewBase<Base>::contextMenuEvent(QContextMenuEvent* event) {
  const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
  QModelIndex index;
  // From the keyboard the menu targets the current row if it is selected, else the first selected
  // row, else no element.
  if (keyboard) {
    index = this->currentIndex();
    if (!index.isValid() || !this->selectionModel()->isRowSelected(index.row(), {})) {
      const int first = list_->GetSelectedElementIndex();
      index = first >= 0 ? this->model()->index(first, 0) : QModelIndex();
    }
  } else {
    index = this->indexAt(event->pos());
    // A right click on an element that is not selected selects it alone.
    if (index.isValid() && !this->selectionModel()->isRowSelected(index.row(), {})) {
      this->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      this->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
  }
  list_->RaiseContextMenu(index.isValid() ? index.row() : -1, event->pos(), keyboard);
  // Accepting stops the event from reaching the parent widget.
  event->accept();
}

template <class Base>
void ElementViewBase<Base>::startDrag(Qt::DropActions) {
  // The allowed actions are ignored. The selected rows are dragged, and nothing happens when none
  // are selected.
  const std::vector<int> rows = list_->GetSelectedElementIndices();
  if (rows.empty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(list_->CreateDragData(rows));
  // exec blocks until the drag ends. The insert mark is then cleared whatever the outcome.
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  list_->OnDragLeave();
}

namespace {
// kDropEffectNone ignores the event. A copy effect maps to CopyAction and every other effect to
// MoveAction.
void answer(QDropEvent* event, int effect) {
  if (effect == kDropEffectNone) {
    event->ignore();
    return;
  }
  event->setDropAction(effect == kDropEffectCopy ? Qt::CopyAction : Qt::MoveAction);
  event->accept();
}
}  // namespace

template <class Base>
void ElementViewBase<Base>::dragEnterEvent(QDragEnterEvent* event) {
  answer(event, list_->OnDragEnter(event->mimeData(), event->position().toPoint()));
}

template <class Base>
void ElementViewBase<Base>::dragMoveEvent(QDragMoveEvent* event) {
  answer(event, list_->OnDragOver(event->mimeData(), event->position().toPoint()));
}

template <class Base>
void ElementViewBase<Base>::dragLeaveEvent(QDragLeaveEvent*) {
  list_->OnDragLeave();
}

template <class Base>
void ElementViewBase<Base>::dropEvent(QDropEvent* event) {
  answer(event, list_->OnDrop(event->mimeData(), event->position().toPoint()));
  // Clears the mark even when OnDrop refused the drop.
  list_->OnDragLeave();
}

template <class Base>
void ElementViewBase<Base>::paintEvent(QPaintEvent* event) {
  {
    // The scope closes this painter before the base view paints, since a device takes only one
    // active painter at a time.
    QPainter painter(this->viewport());
    list_->PaintBackground(painter, this->viewport()->rect(), event->rect());
  }
  Base::paintEvent(event);
  QPainter painter(this->viewport());
  // The insert mark and focus ring go on top of the rows.
  list_->PaintInsertMark(painter, this->viewport()->rect());
  if (this->hasFocus()) list_->PaintFocus(painter, this->viewport()->rect());
}

template <class Base>
void ElementViewBase<Base>::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  Base::currentChanged(current, previous);
  // The focus ring follows the current index, so the viewport repaints when the index moves.
  this->viewport()->update();
}

template <class Base>
void ElementViewBase<Base>::focusInEvent(QFocusEvent* event) {
  Base::focusInEvent(event);
  // The ring is drawn only while the view has focus, so gaining or losing focus repaints.
  this->viewport()->update();
}

template <class Base>
void ElementViewBase<Base>::focusOutEvent(QFocusEvent* event) {
  Base::focusOutEvent(event);
  this->viewport()->update();
}

// The member templates are defined in this file, so both view bases are instantiated here.
template class ElementViewBase<QTreeView>;
template class ElementViewBase<QListView>;

namespace {

const QColor kHeaderText(0x5A, 0x64, 0x6E);
const QColor kHeaderLine(0xDD, 0xE2, 0xE7);
const QColor kSortMark(0x3A, 0x7B, 0xD5);
constexpr int kHeaderPadding = 8;

// A small chevron pointing up or down, centred on centre.
void drawSortMark(QPainter& painter, QPointF centre, bool up) {
  // Example: up at centre (50, 10) gives the points (46, 12), (50, 8), (54, 12), a chevron
  // pointing up.
  const qreal dy = up ? -2 : 2;
  const QPointF points[] = {{centre.x() - 4, centre.y() - dy}, {centre.x(), centre.y() + dy},
                            {centre.x() + 4, centre.y() - dy}};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kSortMark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(points, 3);
  painter.restore();
}

}  // namespace

void ElementHeader::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect all = viewport()->rect();
  // DrawSkinImage returns false when no skin image is drawn, and the fallback is painted instead.
  if (!list_->DrawSkinImage(painter, all, kHeaderImage, {}, kHeaderBorder)) {
    // Outside a stage: a plain band with a line under it.
    painter.fillRect(all, palette().base());
    painter.fillRect(QRect(all.left(), all.bottom(), all.width(), 1), kHeaderLine);
  }
  const std::vector<CItemListViewColumnInfo> columns = list_->GetColumnInfo();
  // Sections are walked in visual order. A section the list has no column for, a hidden section,
  // or one outside the dirty rect is skipped.
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    if (logical >= static_cast<int>(columns.size()) || isSectionHidden(logical)) continue;
    const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), all.height());
    if (rect.intersects(event->rect())) {
      paintColumn(painter, rect, columns[static_cast<size_t>(logical)], logical == hovered_);
    }
  }
}

void ElementHeader::paintColumn(QPainter& painter, const QRect& rect, const CItemListViewColumnInfo& column,
                                bool hovered) const {
  // Only sortable columns answer a click, so only they light up.
  if (hovered && column.number != 0) list_->DrawSkinImage(painter, rect, kHeaderImage, QStringLiteral("_hover"), kHeaderBorder);
  // A 1-pixel separator at the right edge, inset 6 pixels at top and bottom.
  painter.fillRect(QRect(rect.right(), rect.top() + 6, 1, rect.height() - 12), kHeaderLine);
  // Example: a 100-pixel section leaves 84 pixels for the title, or 70 once a sort mark takes its
  // 14.
  QRect text = rect.adjusted(kHeaderPadding, 0, -kHeaderPadding, 0);
  const QString mode = list_->GetColumnMode(column.name);
  // Only the CheckUp and CheckDown modes draw a mark. Any other mode leaves the full width to the
  // title.
  if (mode == QLatin1String("CheckUp") || mode == QLatin1String("CheckDown")) {
    drawSortMark(painter, QPointF(text.right() - 4, rect.center().y() + 0.5), mode == QLatin1String("CheckUp"));
    text.setRight(text.right() - 14);
  }
  if (column.title.isEmpty() || text.width() <= 0) return;
  painter.save();
  QFont font = painter.font();
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(kHeaderText);
  // A title too long for the space is cut with an ellipsis on the right.
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(column.title, Qt::ElideRight, text.width()));
  painter.restore();
}

void ElementHeader::mouseMoveEvent(QMouseEvent* event) {
  QHeaderView::mouseMoveEvent(event);
  // logicalIndexAt gives -1 off the sections. Repainting only on a change keeps mouse moves cheap.
  const int hovered = logicalIndexAt(event->position().toPoint());
  if (hovered != hovered_) {
    hovered_ = hovered;
    viewport()->update();
  }
}

bool ElementHeader::viewportEvent(QEvent* event) {
  // Leaving the header clears the hover highlight.
  if (event->type() == QEvent::Leave && hovered_ >= 0) {
    hovered_ = -1;
    viewport()->update();
  }
  return QHeaderView::viewportEvent(event);
}

ReportView::ReportView(CPnItemListView* list) : ElementViewBase<QTreeView>(list) {
  setHeader(new ElementHeader(list));
  // Mouse tracking makes mouseMoveEvent fire without a button held, which the hover highlight
  // needs.
  header()->setMouseTracking(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Qt's own editors are off. Inline edits go through DoTextEditMode and its CellEditor.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setItemDelegate(new ElementDelegate(list, true));
  setDragDropMode(QAbstractItemView::DragDrop);
  // Dragging stays off until AddDragProp turns it on.
  setDragEnabled(false);
  // The list never sorts itself (pages do, on the header command). This comes before the
  // header's clickability: turning sorting off also makes the sections unclickable.
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ReportView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The list paints the whole row as one rect, spanning its full width, with option.rect as the
  // clip. That is why the delegate's paint does nothing in report mode.
  const QRect row = list_->ElementRect(index.row());
  list_->PaintElement(*painter, index.row(), QRect(row.left(), option.rect.top(), row.width(), option.rect.height()),
                      option.rect, true);
}

IconView::IconView(CPnItemListView* list) : ElementViewBase<QListView>(list) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setWrapping(true);
  setFlow(QListView::LeftToRight);
  // The default cell. SetIconCellSize changes it.
  setGridSize(QSize(112, 140));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setItemDelegate(new ElementDelegate(list, false));
  setDragDropMode(QAbstractItemView::DragDrop);
  // Dragging stays off until AddDragProp turns it on.
  setDragEnabled(false);
}

QSize ElementDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Report rows take their height from the list. Icon items are the grid cell less 4 pixels each
  // way, or 108 by 136 when the widget is not a QListView.
  if (report_) return QSize(option.rect.width(), list_->GetRowHeight());
  auto* view = qobject_cast<const QListView*>(option.widget);
  return view ? view->gridSize() - QSize(4, 4) : QSize(108, 136);
}

void ElementDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // In report mode drawRow has already painted the whole row.
  if (report_) return;
  list_->PaintElement(*painter, index.row(), option.rect, option.rect, false);
}

}  // namespace lp::stage
