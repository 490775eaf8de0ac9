/*
 * Implements the list item. One model over an element store feeds two views, a report tree and an
 * icon grid, stacked so that only one shows, and both use the report view's selection model.
 * Creating, deleting and reordering elements bracket each store change with the model's begin/end
 * calls and bump a change counter. Selection, dragging and inline editing are handed to helper
 * objects. Column geometry is recomputed from the report header on each query. The views call the
 * Raise and On handlers here, which turn user input into commands bound on the item.
 */
#include "stage/list_view.h"

#include "cell_editor.h"
#include "element_drag.h"
#include "element_painter.h"
#include "element_selection.h"
#include "element_store.h"
#include "focus_ring.h"
#include "list_columns.h"
#include "list_views.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>

using lp::stage::ElementModel;
using lp::stage::IconView;
using lp::stage::ReportView;

// Null for an unknown column name.
CItem* CItemColumnHeader::GetColumn(const QString& name) const { return list_->columns_->Item(name); }

CPnItemListView::CPnItemListView(QWidget* parent)
    : CPnItem(parent),
      columns_(std::make_unique<lp::stage::ListColumns>(this)),
      elements_(std::make_unique<lp::stage::ElementStore>()),
      selection_(std::make_unique<lp::stage::ElementSelection>()),
      drag_(std::make_unique<lp::stage::ElementDrag>()),
      editor_(std::make_unique<lp::stage::CellEditor>()),
      model_(new ElementModel(this)),
      report_(new ReportView(this)),
      icons_(new IconView(this)),
      stack_(new QStackedLayout(this)) {
  stack_->setContentsMargins(0, 0, 0, 0);
  // The page order matters: SetViewMode shows page 0 for the report view and page 1 for the icon
  // view.
  stack_->addWidget(report_);
  stack_->addWidget(icons_);
  report_->setModel(model_);
  icons_->setModel(model_);
  // Sharing one selection model keeps the selected rows the same in both modes, so switching views
  // loses nothing.
  icons_->setSelectionModel(report_->selectionModel());
  // Header clicks arrive as logical section numbers, which are the column positions in
  // ListColumns.
  connect(report_->header(), &QHeaderView::sectionClicked, this, [this](int c) { RaiseHeaderClick(c); });
  selection_->Attach(report_->selectionModel(), this);
  // A finished edit goes through EndTextEdit, which writes the text only when commit is true.
  connect(editor_.get(), &lp::stage::CellEditor::endRequested, this, [this](bool commit) { EndTextEdit(commit); });
}

CPnItemListView::~CPnItemListView() {
  // An edit in progress is abandoned before the views are torn down.
  editor_->Abandon();
  // The views call into the list on every event (hiding a window sends some): they go while the
  // list is whole. The icon view first: it borrows the report view's selection.
  delete icons_;
  delete report_;
}

void CPnItemListView::AddColumn(const CItemListViewColumnInfo& column) {
  columns_->Add(column);
  // The model learns of the column first, so the header has a section for it when refreshColumns
  // sizes them.
  model_->columnsChanged();
  refreshColumns();
}

void CPnItemListView::refreshColumns() {
  QHeaderView* header = report_->header();
  for (int c = 0; c < columns_->Count(); ++c) {
    // Every section is reset to its declared width and visibility, so adding a column undoes any
    // width the user dragged.
    header->resizeSection(c, columns_->At(c).width);
    report_->setColumnHidden(c, !columns_->At(c).visible);
  }
}

bool CPnItemListView::GetColumnInfo(const QString& name, CItemListViewColumnInfo& info) const {
  // Copies the first column with the name from the full geometry list. When none matches, info is
  // left as it was.
  const auto all = GetColumnInfo();
  for (const auto& c : all) {
    if (c.name == name) {
      info = c;
      return true;
    }
  }
  return false;
}

// In report mode positions come from the header, so they include horizontal scrolling and user
// resizing. Otherwise columns are laid side by side from 0 at their declared widths. A hidden
// column has zero span. Example outside report mode, widths 80, 60 (hidden), 50: lefts 0, 80, 80
// and rights 80, 80, 130.
std::vector<CItemListViewColumnInfo> CPnItemListView::GetColumnInfo() const {
  std::vector<CItemListViewColumnInfo> result = columns_->All();
  const QHeaderView* header = report_->header();
  int x = 0;
  for (int c = 0; c < static_cast<int>(result.size()); ++c) {
    auto& info = result[static_cast<size_t>(c)];
    // A column the header has no section for yet falls back to the side-by-side layout.
    if (viewMode_ == kViewModeReport && header->count() > c) {
      info.left = header->sectionViewportPosition(c);
      info.width = header->sectionSize(c);
    } else {
      info.left = x;
    }
    info.right = info.left + (info.visible ? info.width : 0);
    x = info.right;
  }
  return result;
}

void CPnItemListView::SetColumnMode(const QString& name, const QString& mode) {
  columns_->SetMode(name, mode);
  // The header draws the sort mark from the modes.
  report_->header()->viewport()->update();
}

QString CPnItemListView::GetColumnMode(const QString& name) const { return columns_->Mode(name); }

bool CPnItemListView::CreateElements(int count, std::vector<CPnItemListViewElement*>* created) {
  // A count of zero succeeds with nothing made. A negative count fails.
  if (count <= 0) return count == 0;
  const int first = GetElementCount();
  std::vector<std::unique_ptr<CPnItemListViewElement>> made;
  made.reserve(static_cast<size_t>(count));
  // All elements are built before any is inserted. If NewElement returns null partway, made frees
  // the ones already built and the list is unchanged.
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<CPnItemListViewElement> element(NewElement());
    if (!element) return false;
    element->list_ = this;
    made.push_back(std::move(element));
  }
  ++elementChanges_;
  // Rows first..first+count-1 are announced before the store grows, as the model's insert protocol
  // needs.
  model_->beginInsert(first, first + count - 1);
  elements_->Append(std::move(made), created);
  model_->endInsert();
  return true;
}

CPnItemListViewElement* CPnItemListView::GetElement(int index) const { return elements_->At(index); }

int CPnItemListView::GetElementCount() const { return elements_->Count(); }

int CPnItemListView::GetElementIndex(const CPnItemListViewElement* element) const {
  return elements_->IndexOf(element);
}

bool CPnItemListView::DeleteElement(int index) {
  CPnItemListViewElement* element = GetElement(index);
  if (!element) return false;
  // An edit on the element being removed is dropped without committing. The editor is matched by
  // the element's handle.
  if (editor_->Editing() && editor_->Element() == element->GetHandle()) EndTextEdit(false);
  // Apply runs while rows still have their old numbers, which any selection queued through
  // SetElementSelect refers to.
  selection_->Apply();
  ++elementChanges_;
  model_->beginRemove(index, index);
  elements_->Erase(index);
  model_->endRemove();
  return true;
}

void CPnItemListView::DeleteElementAll() {
  if (editor_->Editing()) EndTextEdit(false);
  // Unlike a single removal, queued selection is dropped rather than applied, because no row
  // survives.
  selection_->Drop();
  ++elementChanges_;
  model_->beginReset();
  elements_->Clear();
  model_->endReset();
}

bool CPnItemListView::SetElementSelect(int index, bool select) {
  if (index < 0 || index >= GetElementCount()) return false;
  // This only queues the change. The views apply it at the start of their next event.
  selection_->Queue(index, select);
  return true;
}

bool CPnItemListView::isRowSelected(int row) const { return selection_->IsRowSelected(row); }

void CPnItemListView::SetSelectAll(bool select) { selection_->SelectAll(select); }

std::vector<int> CPnItemListView::GetSelectedElementIndices() const { return selection_->Rows(); }

int CPnItemListView::GetSelectedElementIndex() const {
  const auto rows = GetSelectedElementIndices();
  // -1 when nothing is selected.
  return rows.empty() ? -1 : rows.front();
}

int CPnItemListView::GetSelectedCount() const { return static_cast<int>(GetSelectedElementIndices().size()); }

// Comparing two readings tells whether elements or selection changed. Each create, delete, reorder
// or rename adds to elementChanges_.
uint64_t CPnItemListView::GetChangeCount() const { return elementChanges_ + selection_->Changes(); }

bool CPnItemListView::ReplaceOrder(int insertIndex, const std::vector<int>& indices) {
  const std::vector<int> order = lp::stage::MovedOrder(GetElementCount(), insertIndex, indices);
  // An empty order from MovedOrder refuses the move, and nothing changes.
  return !order.empty() && SetOrder(order);
}

bool CPnItemListView::SetOrder(const std::vector<int>& order) {
  // Refused unless IsOrderOf accepts the order for the current count.
  if (!lp::stage::IsOrderOf(order, GetElementCount())) return false;
  selection_->Apply();
  ++elementChanges_;
  model_->beginReorder();
  // endReorder uses the old-to-new row map from Reorder to move persistent indices such as the
  // selection and the current row.
  model_->endReorder(elements_->Reorder(order));
  return true;
}

void CPnItemListView::SetViewMode(int mode) {
  // A pending edit is committed before the cell it covers moves to the other view.
  if (editor_->Editing()) EndTextEdit(true);
  // Any value other than the large-icon mode means report.
  viewMode_ = mode == kViewModeLargeIcon ? kViewModeLargeIcon : kViewModeReport;
  stack_->setCurrentIndex(viewMode_ == kViewModeReport ? 0 : 1);
  GetViewport()->update();
}

void CPnItemListView::SetRowHeight(int height) {
  // Heights under 8 become 8. The relayout makes the report view ask the delegate again, and the
  // delegate reads GetRowHeight.
  rowHeight_ = std::max(8, height);
  report_->doItemsLayout();
}

void CPnItemListView::SetIconCellSize(const QSize& size) { icons_->setGridSize(size); }

QAbstractItemView* CPnItemListView::shownView() const {
  return viewMode_ == kViewModeReport ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
}

void CPnItemListView::ScrollToElement(int index) {
  if (index < 0 || index >= GetElementCount()) return;
  // Column 0 is enough, since rows are scrolled to as a whole.
  shownView()->scrollTo(model_->index(index, 0));
}

bool CPnItemListView::GetTextSetting(const QString& column, CPnHookListViewElementDraw::CTextSetting& setting) const {
  // setting always receives the column's own setting or the default. The return value only says
  // whether the column is declared, not whether it has a setting of its own.
  setting = columns_->TextSetting(column);
  return columns_->Has(column);
}

void CPnItemListView::SetTextSetting(const QString& column, const CPnHookListViewElementDraw::CTextSetting& setting) {
  columns_->SetTextSetting(column, setting);
  GetViewport()->update();
}

void CPnItemListView::AddDragProp(const QRect&, const QSize&) {
  // The rect and size arguments are not used. The call only marks the list draggable and enables
  // dragging in both views.
  drag_->SetDraggable();
  report_->setDragEnabled(true);
  icons_->setDragEnabled(true);
}

void CPnItemListView::SetDropTarget(bool on) {
  drag_->SetDropTarget(on);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setAcceptDrops(on);
    view->viewport()->setAcceptDrops(on);
    // The views' own drop indicator stays off, because PaintInsertMark draws the list's mark
    // instead.
    view->setDropIndicatorShown(false);
  }
}

int CPnItemListView::GetReplaceInsertIndex() const { return drag_->InsertIndex(); }

QMimeData* CPnItemListView::CreateDragData(const std::vector<int>& indices) const {
  return lp::stage::ElementDrag::Encode(GetHandle().id(), indices);
}

std::vector<int> CPnItemListView::DraggedIndices(const QMimeData* data) const {
  return lp::stage::ElementDrag::Decode(data, GetHandle().id(), GetElementCount());
}

// Entering and moving over the list answer alike.
int CPnItemListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  // The qualified call runs this class's OnDragOver, bypassing any override.
  return CPnItemListView::OnDragOver(data, pos);
}

int CPnItemListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  // DraggedIndices decodes against this list's id and element count. An empty result, or a list
  // not marked draggable, refuses the drop.
  if (!drag_->Draggable() || DraggedIndices(data).empty()) return kDropEffectNone;
  updateInsertIndex(pos);
  return kDropEffectMove;
}

int CPnItemListView::OnDrop(const QMimeData* data, const QPoint& pos) {
  const std::vector<int> rows = DraggedIndices(data);
  if (!drag_->Draggable() || rows.empty()) return kDropEffectNone;
  // The gap from the last drag-over is preferred, so the drop lands where the mark was shown. pos
  // is used only when no gap was kept.
  const int target = drag_->InsertIndex() >= 0 ? drag_->InsertIndex() : insertIndexAt(pos);
  ReplaceOrder(target, rows);
  // Clears the mark for the next drag.
  drag_->SetInsertIndex(-1);
  GetViewport()->update();
  return kDropEffectMove;
}

void CPnItemListView::OnDragLeave() {
  drag_->SetInsertIndex(-1);
  GetViewport()->update();
}

void CPnItemListView::updateInsertIndex(const QPoint& pos) {
  // Repaints only when SetInsertIndex returns true.
  if (drag_->SetInsertIndex(insertIndexAt(pos))) GetViewport()->update();
}

// Returns a gap index from 0 to count. Over an element, the gap is before or after it depending on
// which half holds pos: vertical halves in report mode, horizontal halves in icon mode. Example:
// over row 3, below its centre, in report mode gives 4. Off every element, a point above the first
// row gives 0 and anything else gives count.
int CPnItemListView::insertIndexAt(const QPoint& pos) const {
  const int count = GetElementCount();
  if (count == 0) return 0;
  const QAbstractItemView* view = shownView();
  const QModelIndex mi = view->indexAt(pos);
  if (!mi.isValid()) {
    const QRect first = ElementRect(0);
    return pos.y() < first.top() ? 0 : count;
  }
  const QRect r = view->visualRect(mi);
  const bool after = viewMode_ == kViewModeReport ? pos.y() > r.center().y() : pos.x() > r.center().x();
  return mi.row() + (after ? 1 : 0);
}

bool CPnItemListView::DoTextEditMode(int index, const QString& column) {
  CPnItemListViewElement* element = GetElement(index);
  if (!element || !IsInlineEdittable(column)) return false;
  // Starting a new edit commits the one already open.
  if (editor_->Editing()) EndTextEdit(true);
  QStringList candidates;
  OnPnItemListView_EditBoxGetStringCandidate(index, column, candidates);
  // Scrolling first makes ElementRect give the element's visible position.
  ScrollToElement(index);
  QRect cell = ElementRect(index);
  if (viewMode_ == kViewModeReport) {
    CItemListViewColumnInfo info;
    // In report mode the editor spans the column's current left to right within the row. An
    // undeclared column keeps the whole row.
    if (GetColumnInfo(column, info)) cell = QRect(info.left, cell.top(), info.right - info.left, cell.height());
  } else {
    // In icon mode the editor is a box 24 pixels high, inset 2 pixels on each side and placed
    // kIconTextTop below the element's top.
    cell = QRect(cell.left() + 2, cell.top() + lp::stage::kIconTextTop, cell.width() - 4, 24);
  }
  editor_->Begin(GetViewport(), cell, element->GetText(column), element->GetHandle(), column);
  return true;
}

bool CPnItemListView::IsTextEditing() const { return editor_->Editing(); }

void CPnItemListView::EndTextEdit(bool commit) {
  const auto edit = editor_->End();
  // No open edit means nothing to end.
  if (!edit) return;
  auto* element = dynamic_cast<CPnItemListViewElement*>(edit->element.get());
  // A cancelled edit stops here. So does an edit whose element is gone or now belongs to another
  // list, because the handle yields null or the owner differs; its text is dropped.
  if (!commit || !element || element->GetListView() != this) return;
  element->SetText(edit->column, edit->text);
  // The listener hears of the change after the element holds the new text.
  OnPnListViewElementTextChanged(element->GetIndex(), edit->column, edit->text);
}

QWidget* CPnItemListView::GetViewport() const { return shownView()->viewport(); }

CPnItemListViewElement* CPnItemListView::ElementAt(const QPoint& viewportPos) const {
  const QModelIndex mi = shownView()->indexAt(viewportPos);
  return mi.isValid() ? GetElement(mi.row()) : nullptr;
}

QRect CPnItemListView::ElementRect(int index) const {
  // An empty rect for an index out of range.
  if (index < 0 || index >= GetElementCount()) return {};
  const QModelIndex mi = model_->index(index, 0);
  if (viewMode_ == kViewModeLargeIcon) return icons_->visualRect(mi);
  const QRect cell = report_->visualRect(mi);
  // A report row spans the header's full length, or the viewport if wider. It starts at minus the
  // horizontal scroll, so it moves with the columns.
  const int width = std::max(report_->header()->length(), report_->viewport()->width());
  return QRect(-report_->horizontalScrollBar()->value(), cell.top(), width, cell.height());
}

void CPnItemListView::RepaintElement(int index) { GetViewport()->update(ElementRect(index)); }

void CPnItemListView::RaiseHeaderClick(int column) {
  // column is a header section number. One outside the declared columns is ignored.
  if (column < 0 || column >= columns_->Count()) return;
  const auto& info = columns_->At(column);
  // Columns numbered 0 are not sortable.
  if (info.number == 0) return;
  SendCommand(ItemEvent::Header, info.name);
}

void CPnItemListView::RaiseElementClick(int index, const QPoint& viewportPos) {
  CPnItemListViewElement* element = GetElement(index);
  const CommandBinding* binding = GetCommand(ItemEvent::Element);
  // Nothing is sent without an element or a bound handler.
  if (!element || !binding || binding->handler.isEmpty()) return;
  // The click point is sent as "x,y" relative to the element's top-left. An empty binding target
  // means the list itself, by name.
  const QPoint p = viewportPos - ElementRect(index).topLeft();
  CPnCommand command{binding->target.isEmpty() ? GetName() : binding->target, binding->handler,
                     CPnHookCommandSender::ItemPtr2String(element),
                     QStringLiteral("%1,%2").arg(p.x()).arg(p.y())};
  DeliverCommand(command);
}

void CPnItemListView::RaiseDoubleClick(int index) {
  CPnItemListViewElement* element = GetElement(index);
  const CommandBinding* binding = GetCommand(ItemEvent::DblClick);
  if (!element || !binding || binding->handler.isEmpty()) return;
  // A double click sends the binding's own parameter rather than a position.
  DeliverCommand({binding->target.isEmpty() ? GetName() : binding->target, binding->handler,
                  CPnHookCommandSender::ItemPtr2String(element), binding->parameter});
}

void CPnItemListView::RaiseContextMenu(int index, const QPoint& viewportPos, bool fromKeyboard) {
  const CommandBinding* binding = GetCommand(ItemEvent::Menu);
  if (!binding || binding->handler.isEmpty()) return;
  CPnItemListViewElement* element = GetElement(index);
  // A keyboard menu sends "-1,-1". A mouse menu sends the point relative to the element, or
  // relative to the viewport when no element is under it.
  QPoint p(-1, -1);
  if (!fromKeyboard) p = viewportPos - (element ? ElementRect(index).topLeft() : QPoint());
  DeliverCommand({binding->target.isEmpty() ? GetName() : binding->target, binding->handler,
                  CPnHookCommandSender::ItemPtr2String(element), QStringLiteral("%1,%2").arg(p.x()).arg(p.y())});
}

void CPnItemListView::PaintBackground(QPainter& painter, const QRect& viewRect, const QRect& clip) {
  // Every hook draws in turn, before any element.
  for (const auto& hook : GetHookModules()) hook->OnDraw(painter, viewRect, clip);
}

void CPnItemListView::PaintElement(QPainter& painter, int index, const QRect& rect, const QRect& clip, bool report) {
  CPnItemListViewElement* element = GetElement(index);
  if (!element) return;
  // The selection is painted under everything else.
  if (isRowSelected(index)) lp::stage::PaintSelection(painter, rect, report);
  // The element's own drawing runs between save and restore, so any pen, brush or transform it
  // sets does not reach the cells.
  painter.save();
  element->OnListViewElementDrawBegin(painter, rect, clip);
  painter.restore();
  if (report) {
    // Column geometry is recomputed for each row painted, so cells follow scrolling and resizing.
    lp::stage::PaintCells(painter, *element, rect, GetColumnInfo(), *columns_);
  } else {
    lp::stage::PaintIconName(painter, *element, rect, *columns_);
  }
}

void CPnItemListView::PaintInsertMark(QPainter& painter, const QRect& viewRect) {
  const int insertIndex = drag_->InsertIndex();
  const int count = GetElementCount();
  // No mark without an insert index or on an empty list.
  if (insertIndex < 0 || count == 0) return;
  if (viewMode_ == kViewModeReport) {
    // An index past the last element draws the line just above the last row's bottom. A line above
    // the viewport's top is not drawn.
    const int y = insertIndex < count ? ElementRect(insertIndex).top() : ElementRect(count - 1).bottom() - 1;
    if (y < 0) return;
    lp::stage::PaintInsertLine(painter, viewRect, y);
  } else if (insertIndex < count) {
    // In icon mode the bar marks the element at the index, so the gap after the last element shows
    // nothing.
    lp::stage::PaintInsertBar(painter, viewRect, ElementRect(insertIndex));
  }
}

void CPnItemListView::PaintFocus(QPainter& painter, const QRect& viewRect) {
  const QModelIndex current = shownView()->currentIndex();
  // With no current element the ring goes round the whole viewport. In icon mode the element's
  // rect is inset 2 pixels at each side first.
  if (!current.isValid()) {
    lp::stage::drawFocusRing(painter, viewRect, 4);
  } else if (viewMode_ == kViewModeReport) {
    lp::stage::drawFocusRing(painter, ElementRect(current.row()), 3);
  } else {
    lp::stage::drawFocusRing(painter, ElementRect(current.row()).adjusted(2, 0, -2, 0), 6);
  }
}

// Sets the animation flag for the lifetime of this object and keeps the old value. A null list
// makes both construction and destruction do nothing.
CRegulateElementAnime::CRegulateElementAnime(CItem* list, bool enable) {
  if (!list) return;
  list_ = list->GetHandle();
  previous_ = list->GetAnimationEnable();
  list->SetAnimationEnable(enable);
}

CRegulateElementAnime::~CRegulateElementAnime() {
  // The handle yields null if the list went first, and then nothing is restored.
  if (CItem* list = list_.get()) list->SetAnimationEnable(previous_);
}
