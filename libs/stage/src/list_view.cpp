#include "stage/list_view.h"

#include "focus_ring.h"
#include "list_views.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThread>

#include <algorithm>

using lp::stage::ElementModel;
using lp::stage::IconView;
using lp::stage::ReportView;

namespace {

// Elements belong to the UI thread: a worker that sets one ends the program at once instead of
// racing the painter.
void requireUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) qFatal("a list element was changed off the UI thread");
}

const QString kElementsMime = QStringLiteral("application/x-lumaport-elements");
const QColor kSelectionFill(0xD6, 0xE6, 0xFA);
const QColor kSelectionEdge(0x8D, 0xB4, 0xE8);
const QColor kTextColor(0x2E, 0x34, 0x3B);
const QColor kInsertMark(0x80, 0x80, 0x80);
constexpr int kIconTextTop = 100;

// Where the text goes vertically: report rows centre every cell, wrapped or not, so a wrapped
// name lines up with the single-line columns beside it; a large icon's name starts under the
// picture.
enum class CellRows { Centred, FromTop };

int qtFlags(unsigned format, CellRows rows) {
  int flags = 0;
  if (format & DT_CENTER) {
    flags |= Qt::AlignHCenter;
  } else if (format & DT_RIGHT) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  const bool top = (format & DT_WORDBREAK) && rows == CellRows::FromTop;
  flags |= top ? Qt::AlignTop : Qt::AlignVCenter;
  return flags;
}

void drawCellText(QPainter& painter, const QRect& rect, const QString& text, unsigned format,
                  CellRows rows = CellRows::Centred) {
  if (text.isEmpty() || rect.width() <= 0) return;
  painter.drawText(rect, qtFlags(format, rows), ElideCellText(painter.fontMetrics(), text, rect.width(), format));
}

// A column header entry as an item: its mode is the sort mark.
class ColumnItem : public CItem {
 public:
  ColumnItem(CPnItemListView* list, const QString& column) : list_(list) { SetName(column); }
  QWidget* GetHostWidget() const override { return list_; }
  QRect GetRect() const override {
    CItemListViewColumnInfo info;
    list_->GetColumnInfo(GetName(), info);
    return QRect(info.left, 0, info.right - info.left, lp::stage::kHeaderHeight);
  }
  void SetVisible(bool) override {}
  void SetEnable(bool) override {}
  bool IsVisible() const override { return true; }
  bool IsEnable() const override { return true; }
  void UpdateItem(bool) override {}
  void SetItemMode(const QString& mode) override {
    CItem::SetItemMode(mode);
    list_->SetColumnMode(GetName(), mode);
  }

 private:
  CPnItemListView* list_;
};

}  // namespace

QString ElideCellText(const QFontMetrics& metrics, const QString& text, int width, unsigned format) {
  if (!(format & DT_END_ELLIPSIS) || (format & DT_WORDBREAK)) return text;
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, width);
  return lines.join(QLatin1Char('\n'));
}

// --- element module and element -------------------------------------------------------------

CPnHookListViewElementDraw* CPnHookListViewElementDraw::CreateModule(CItem* item) {
  auto* element = dynamic_cast<CPnItemListViewElement*>(item);
  if (!element) return nullptr;
  if (!element->draw_) element->draw_.reset(new CPnHookListViewElementDraw(element));
  return element->draw_.get();
}

void CPnHookListViewElementDraw::SetText(const QString& column, const QString& text) {
  requireUiThread();
  const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const auto& entry) { return entry.first == column; });
  if (found != texts_.end()) found->second = text;
  else texts_.emplace_back(column, text);
  element_->UpdateItem();
}

QString CPnHookListViewElementDraw::GetText(const QString& column) const {
  const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const auto& entry) { return entry.first == column; });
  return found != texts_.end() ? found->second : QString();
}

void CPnHookListViewElementDraw::SetPicture(const QString& column, const QString& path, int width,
                                            int height, int position) {
  CellPicture picture{path, QImage(path), width, height, position};
  pictures_.insert(column, picture);
  element_->UpdateItem();
}

const CellPicture* CPnHookListViewElementDraw::GetPicture(const QString& column) const {
  auto it = pictures_.constFind(column);
  return it == pictures_.constEnd() ? nullptr : &it.value();
}

CPnItemListViewElement::CPnItemListViewElement() = default;
CPnItemListViewElement::~CPnItemListViewElement() = default;

int CPnItemListViewElement::GetIndex() const { return list_ ? list_->GetElementIndex(this) : -1; }

QString CPnItemListViewElement::GetText(const QString& column) const {
  return draw_ ? draw_->GetText(column) : QString();
}

void CPnItemListViewElement::SetText(const QString& column, const QString& text) {
  GetDrawModule()->SetText(column, text);
}

void CPnItemListViewElement::SetName(const QString& name) {
  requireUiThread();
  CItem::SetName(name);
  if (list_) ++list_->elementChanges_;
}

QWidget* CPnItemListViewElement::GetHostWidget() const { return list_ ? list_->GetViewport() : nullptr; }

QRect CPnItemListViewElement::GetRect() const { return list_ ? list_->ElementRect(GetIndex()) : QRect(); }

void CPnItemListViewElement::UpdateItem(bool) {
  // Cheap on purpose: filling thousands of elements must not look each one up.
  if (list_) list_->GetViewport()->update();
}

bool CPnItemListViewElement::IsSelected() const { return list_ && list_->isRowSelected(GetIndex()); }

CItem* CItemColumnHeader::GetColumn(const QString& name) const {
  for (const auto& item : list_->columnItems_) {
    if (item->GetName() == name) return item.get();
  }
  return nullptr;
}

// --- list -----------------------------------------------------------------------------------

struct CPnItemListView::Edit {
  QPointer<QLineEdit> line;
  ItemHandle element;
  QString column;
};

CPnItemListView::CPnItemListView(QWidget* parent)
    : CPnItem(parent),
      model_(new ElementModel(this)),
      report_(new ReportView(this)),
      icons_(new IconView(this)),
      stack_(new QStackedLayout(this)) {
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(report_);
  stack_->addWidget(icons_);
  report_->setModel(model_);
  icons_->setModel(model_);
  icons_->setSelectionModel(report_->selectionModel());
  connect(report_->header(), &QHeaderView::sectionClicked, this, [this](int c) { RaiseHeaderClick(c); });
  connect(report_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ++selectionChanges_; });
}

CPnItemListView::~CPnItemListView() {
  if (edit_ && edit_->line) delete edit_->line.data();
  // The views call into the list on every event (hiding a window sends some): they go while the
  // list is whole. The icon view first: it borrows the report view's selection.
  delete icons_;
  delete report_;
}

void CPnItemListView::AddColumn(const CItemListViewColumnInfo& column) {
  columns_.push_back(column);
  columnItems_.push_back(std::make_unique<ColumnItem>(this, column.name));
  model_->columnsChanged();
  refreshColumns();
}

void CPnItemListView::refreshColumns() {
  QHeaderView* header = report_->header();
  for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
    header->resizeSection(c, columns_[static_cast<size_t>(c)].width);
    report_->setColumnHidden(c, !columns_[static_cast<size_t>(c)].visible);
  }
}

bool CPnItemListView::GetColumnInfo(const QString& name, CItemListViewColumnInfo& info) const {
  const auto all = GetColumnInfo();
  for (const auto& c : all) {
    if (c.name == name) {
      info = c;
      return true;
    }
  }
  return false;
}

std::vector<CItemListViewColumnInfo> CPnItemListView::GetColumnInfo() const {
  std::vector<CItemListViewColumnInfo> result = columns_;
  const QHeaderView* header = report_->header();
  int x = 0;
  for (int c = 0; c < static_cast<int>(result.size()); ++c) {
    auto& info = result[static_cast<size_t>(c)];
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
  columnModes_.insert(name, mode);
  // The header draws the sort mark from the modes.
  report_->header()->viewport()->update();
}

QString CPnItemListView::GetColumnMode(const QString& name) const {
  return columnModes_.value(name, QStringLiteral("Normal"));
}

bool CPnItemListView::CreateElements(int count, std::vector<CPnItemListViewElement*>* created) {
  if (count <= 0) return count == 0;
  const int first = GetElementCount();
  std::vector<std::unique_ptr<CPnItemListViewElement>> made;
  made.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<CPnItemListViewElement> element(NewElement());
    if (!element) return false;
    element->list_ = this;
    made.push_back(std::move(element));
  }
  ++elementChanges_;
  model_->beginInsert(first, first + count - 1);
  elements_.reserve(elements_.size() + made.size());
  for (auto& element : made) {
    if (created) created->push_back(element.get());
    element->indexHint_ = static_cast<int>(elements_.size());
    elements_.push_back(std::move(element));
  }
  model_->endInsert();
  return true;
}

CPnItemListViewElement* CPnItemListView::GetElement(int index) const {
  if (index < 0 || index >= GetElementCount()) return nullptr;
  return elements_[static_cast<size_t>(index)].get();
}

int CPnItemListView::GetElementIndex(const CPnItemListViewElement* element) const {
  if (!element) return -1;
  // Where it was, or one before (an element ahead of it went).
  for (int guess : {element->indexHint_, element->indexHint_ - 1}) {
    if (guess >= 0 && guess < GetElementCount() && elements_[static_cast<size_t>(guess)].get() == element) {
      element->indexHint_ = guess;
      return guess;
    }
  }
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i].get() == element) {
      element->indexHint_ = static_cast<int>(i);
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CPnItemListView::DeleteElement(int index) {
  if (index < 0 || index >= GetElementCount()) return false;
  if (edit_ && edit_->element == elements_[static_cast<size_t>(index)]->GetHandle()) EndTextEdit(false);
  applyPendingSelection();
  ++elementChanges_;
  model_->beginRemove(index, index);
  elements_.erase(elements_.begin() + index);
  model_->endRemove();
  return true;
}

void CPnItemListView::DeleteElementAll() {
  if (edit_) EndTextEdit(false);
  pendingSelection_.clear();
  ++elementChanges_;
  model_->beginReset();
  elements_.clear();
  model_->endReset();
}

bool CPnItemListView::SetElementSelect(int index, bool select) {
  if (index < 0 || index >= GetElementCount()) return false;
  // Giving each call to the selection model alone adds a range per call, and every later change
  // walks all of them: thousands of calls would take seconds. The changes wait here and reach
  // the model in one pass before anyone looks at the selection.
  if (pendingSelection_.empty()) {
    QMetaObject::invokeMethod(this, [this] { applyPendingSelection(); }, Qt::QueuedConnection);
  }
  pendingSelection_.emplace_back(index, select);
  ++selectionChanges_;
  return true;
}

void CPnItemListView::applyPendingSelection() const {
  if (pendingSelection_.empty()) return;
  const auto changes = std::move(pendingSelection_);
  pendingSelection_.clear();
  const int count = GetElementCount();
  QItemSelectionModel* model = report_->selectionModel();
  std::vector<bool> rows(static_cast<size_t>(count), false);
  for (const QItemSelectionRange& range : model->selection()) {
    for (int r = std::max(0, range.top()); r <= range.bottom() && r < count; ++r) rows[static_cast<size_t>(r)] = true;
  }
  for (const auto& [row, select] : changes) {
    if (row < count) rows[static_cast<size_t>(row)] = select;
  }
  // One range per run of selected rows.
  QItemSelection selection;
  const int lastColumn = std::max(0, model_->columnCount() - 1);
  for (int first = 0; first < count;) {
    if (!rows[static_cast<size_t>(first)]) {
      ++first;
      continue;
    }
    int last = first;
    while (last + 1 < count && rows[static_cast<size_t>(last + 1)]) ++last;
    selection.append(QItemSelectionRange(model_->index(first, 0), model_->index(last, lastColumn)));
    first = last + 1;
  }
  model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool CPnItemListView::isRowSelected(int row) const {
  applyPendingSelection();
  return report_->selectionModel()->isRowSelected(row, {});
}

void CPnItemListView::SetSelectAll(bool select) {
  pendingSelection_.clear();
  ++selectionChanges_;
  QItemSelectionModel* selection = report_->selectionModel();
  if (!select || elements_.empty()) {
    selection->clearSelection();
    return;
  }
  const int lastColumn = std::max(0, model_->columnCount() - 1);
  selection->select(QItemSelection(model_->index(0, 0), model_->index(GetElementCount() - 1, lastColumn)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::vector<int> CPnItemListView::GetSelectedElementIndices() const {
  applyPendingSelection();
  std::vector<int> rows;
  for (const QItemSelectionRange& range : report_->selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int CPnItemListView::GetSelectedElementIndex() const {
  const auto rows = GetSelectedElementIndices();
  return rows.empty() ? -1 : rows.front();
}

int CPnItemListView::GetSelectedCount() const { return static_cast<int>(GetSelectedElementIndices().size()); }

bool CPnItemListView::ReplaceOrder(int insertIndex, const std::vector<int>& indices) {
  const int count = GetElementCount();
  std::vector<int> moving;
  for (int i : indices) {
    if (i >= 0 && i < count) moving.push_back(i);
  }
  std::sort(moving.begin(), moving.end());
  moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
  if (moving.empty()) return false;
  // The anchor: the first element at or after insertIndex that does not move.
  std::vector<bool> moves(static_cast<size_t>(count), false);
  for (int i : moving) moves[static_cast<size_t>(i)] = true;
  int anchor = std::clamp(insertIndex, 0, count);
  while (anchor < count && moves[static_cast<size_t>(anchor)]) ++anchor;

  std::vector<int> order;  // old rows in their new order
  order.reserve(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    if (r == anchor) order.insert(order.end(), moving.begin(), moving.end());
    if (!moves[static_cast<size_t>(r)]) order.push_back(r);
  }
  if (anchor == count) order.insert(order.end(), moving.begin(), moving.end());
  return SetOrder(order);
}

bool CPnItemListView::SetOrder(const std::vector<int>& order) {
  const int count = GetElementCount();
  if (static_cast<int>(order.size()) != count) return false;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int old : order) {
    if (old < 0 || old >= count || seen[static_cast<size_t>(old)]) return false;
    seen[static_cast<size_t>(old)] = true;
  }
  applyPendingSelection();
  ++elementChanges_;
  model_->beginReorder();
  std::vector<std::unique_ptr<CPnItemListViewElement>> reordered(static_cast<size_t>(count));
  std::vector<int> oldToNew(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    const int old = order[static_cast<size_t>(n)];
    reordered[static_cast<size_t>(n)] = std::move(elements_[static_cast<size_t>(old)]);
    reordered[static_cast<size_t>(n)]->indexHint_ = n;
    oldToNew[static_cast<size_t>(old)] = n;
  }
  elements_ = std::move(reordered);
  model_->endReorder(oldToNew);
  return true;
}

void CPnItemListView::SetViewMode(int mode) {
  if (edit_) EndTextEdit(true);
  viewMode_ = mode == kViewModeLargeIcon ? kViewModeLargeIcon : kViewModeReport;
  stack_->setCurrentIndex(viewMode_ == kViewModeReport ? 0 : 1);
  GetViewport()->update();
}

void CPnItemListView::SetRowHeight(int height) {
  rowHeight_ = std::max(8, height);
  report_->doItemsLayout();
}

void CPnItemListView::SetIconCellSize(const QSize& size) { icons_->setGridSize(size); }

void CPnItemListView::ScrollToElement(int index) {
  if (index < 0 || index >= GetElementCount()) return;
  const QModelIndex mi = model_->index(index, 0);
  if (viewMode_ == kViewModeReport) {
    report_->scrollTo(mi);
  } else {
    icons_->scrollTo(mi);
  }
}

bool CPnItemListView::GetTextSetting(const QString& column, CPnHookListViewElementDraw::CTextSetting& setting) const {
  setting = textSettings_.value(column);
  return std::any_of(columns_.begin(), columns_.end(), [&](const auto& c) { return c.name == column; });
}

void CPnItemListView::SetTextSetting(const QString& column, const CPnHookListViewElementDraw::CTextSetting& setting) {
  textSettings_.insert(column, setting);
  GetViewport()->update();
}

void CPnItemListView::AddDragProp(const QRect&, const QSize&) {
  draggable_ = true;
  report_->setDragEnabled(true);
  icons_->setDragEnabled(true);
}

void CPnItemListView::SetDropTarget(bool on) {
  dropTarget_ = on;
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setAcceptDrops(on);
    view->viewport()->setAcceptDrops(on);
    view->setDropIndicatorShown(false);
  }
}

QMimeData* CPnItemListView::CreateDragData(const std::vector<int>& indices) const {
  QStringList rows;
  for (int i : indices) rows << QString::number(i);
  auto* data = new QMimeData;
  data->setData(kElementsMime, (QString::number(GetHandle().id()) + QLatin1Char(';') + rows.join(QLatin1Char(','))).toUtf8());
  return data;
}

std::vector<int> CPnItemListView::DraggedIndices(const QMimeData* data) const {
  std::vector<int> result;
  if (!data || !data->hasFormat(kElementsMime)) return result;
  const QString text = QString::fromUtf8(data->data(kElementsMime));
  const int split = text.indexOf(QLatin1Char(';'));
  if (split < 0 || text.left(split).toULongLong() != GetHandle().id()) return result;
  for (const QString& part : text.mid(split + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int row = part.toInt(&ok);
    if (ok && row >= 0 && row < GetElementCount()) result.push_back(row);
  }
  return result;
}

int CPnItemListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  if (!draggable_ || DraggedIndices(data).empty()) return kDropEffectNone;
  updateInsertIndex(pos);
  return kDropEffectMove;
}

int CPnItemListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  if (!draggable_ || DraggedIndices(data).empty()) return kDropEffectNone;
  updateInsertIndex(pos);
  return kDropEffectMove;
}

int CPnItemListView::OnDrop(const QMimeData* data, const QPoint& pos) {
  const std::vector<int> rows = DraggedIndices(data);
  if (!draggable_ || rows.empty()) return kDropEffectNone;
  const int target = insertIndex_ >= 0 ? insertIndex_ : insertIndexAt(pos);
  ReplaceOrder(target, rows);
  insertIndex_ = -1;
  GetViewport()->update();
  return kDropEffectMove;
}

void CPnItemListView::OnDragLeave() {
  insertIndex_ = -1;
  GetViewport()->update();
}

void CPnItemListView::updateInsertIndex(const QPoint& pos) {
  const int index = insertIndexAt(pos);
  if (index != insertIndex_) {
    insertIndex_ = index;
    GetViewport()->update();
  }
}

int CPnItemListView::insertIndexAt(const QPoint& pos) const {
  const int count = GetElementCount();
  if (count == 0) return 0;
  QAbstractItemView* view = viewMode_ == kViewModeReport ? static_cast<QAbstractItemView*>(report_)
                                                        : static_cast<QAbstractItemView*>(icons_);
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
  if (edit_) EndTextEdit(true);
  QStringList candidates;
  OnPnItemListView_EditBoxGetStringCandidate(index, column, candidates);
  ScrollToElement(index);
  QRect cell = ElementRect(index);
  if (viewMode_ == kViewModeReport) {
    CItemListViewColumnInfo info;
    if (GetColumnInfo(column, info)) cell = QRect(info.left, cell.top(), info.right - info.left, cell.height());
  } else {
    cell = QRect(cell.left() + 2, cell.top() + kIconTextTop, cell.width() - 4, 24);
  }
  auto* line = new QLineEdit(GetViewport());
  line->setText(element->GetText(column));
  line->selectAll();
  line->setGeometry(cell);
  line->show();
  line->setFocus();
  edit_ = std::make_unique<Edit>(Edit{line, element->GetHandle(), column});
  connect(line, &QLineEdit::returnPressed, this, [this] { EndTextEdit(true); });
  connect(line, &QLineEdit::editingFinished, this, [this] {
    if (edit_ && edit_->line && !edit_->line->hasFocus()) EndTextEdit(true);
  });
  line->installEventFilter(this);
  return true;
}

bool CPnItemListView::IsTextEditing() const { return edit_ != nullptr; }

void CPnItemListView::EndTextEdit(bool commit) {
  if (!edit_) return;
  std::unique_ptr<Edit> edit = std::move(edit_);
  const QString text = edit->line ? edit->line->text() : QString();
  if (edit->line) edit->line->deleteLater();
  auto* element = dynamic_cast<CPnItemListViewElement*>(edit->element.get());
  if (!commit || !element || element->GetListView() != this) return;
  element->SetText(edit->column, text);
  OnPnListViewElementTextChanged(element->GetIndex(), edit->column, text);
}

QWidget* CPnItemListView::GetViewport() const {
  return viewMode_ == kViewModeReport ? report_->viewport() : icons_->viewport();
}

CPnItemListViewElement* CPnItemListView::ElementAt(const QPoint& viewportPos) const {
  const QModelIndex mi = viewMode_ == kViewModeReport ? report_->indexAt(viewportPos) : icons_->indexAt(viewportPos);
  return mi.isValid() ? GetElement(mi.row()) : nullptr;
}

QRect CPnItemListView::ElementRect(int index) const {
  if (index < 0 || index >= GetElementCount()) return {};
  const QModelIndex mi = model_->index(index, 0);
  if (viewMode_ == kViewModeLargeIcon) return icons_->visualRect(mi);
  const QRect cell = report_->visualRect(mi);
  const int width = std::max(report_->header()->length(), report_->viewport()->width());
  return QRect(-report_->horizontalScrollBar()->value(), cell.top(), width, cell.height());
}

void CPnItemListView::RepaintElement(int index) { GetViewport()->update(ElementRect(index)); }

void CPnItemListView::RaiseHeaderClick(int column) {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return;
  const auto& info = columns_[static_cast<size_t>(column)];
  // Columns numbered 0 are not sortable.
  if (info.number == 0) return;
  SendCommand(ItemEvent::Header, info.name);
}

void CPnItemListView::RaiseElementClick(int index, const QPoint& viewportPos) {
  CPnItemListViewElement* element = GetElement(index);
  const CommandBinding* binding = GetCommand(ItemEvent::Element);
  if (!element || !binding || binding->handler.isEmpty()) return;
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
  DeliverCommand({binding->target.isEmpty() ? GetName() : binding->target, binding->handler,
                  CPnHookCommandSender::ItemPtr2String(element), binding->parameter});
}

void CPnItemListView::RaiseContextMenu(int index, const QPoint& viewportPos, bool fromKeyboard) {
  const CommandBinding* binding = GetCommand(ItemEvent::Menu);
  if (!binding || binding->handler.isEmpty()) return;
  CPnItemListViewElement* element = GetElement(index);
  QPoint p(-1, -1);
  if (!fromKeyboard) p = viewportPos - (element ? ElementRect(index).topLeft() : QPoint());
  DeliverCommand({binding->target.isEmpty() ? GetName() : binding->target, binding->handler,
                  CPnHookCommandSender::ItemPtr2String(element), QStringLiteral("%1,%2").arg(p.x()).arg(p.y())});
}

void CPnItemListView::PaintBackground(QPainter& painter, const QRect& viewRect, const QRect& clip) {
  for (const auto& hook : GetHookModules()) hook->OnDraw(painter, viewRect, clip);
}

void CPnItemListView::PaintElement(QPainter& painter, int index, const QRect& rect, const QRect& clip, bool report) {
  CPnItemListViewElement* element = GetElement(index);
  if (!element) return;
  const bool selected = isRowSelected(index);
  if (selected) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kSelectionEdge);
    painter.setBrush(kSelectionFill);
    const QRectF box = QRectF(rect).adjusted(report ? 0.5 : 2.5, 0.5, report ? -0.5 : -2.5, -0.5);
    painter.drawRoundedRect(box, report ? 0 : 6, report ? 0 : 6);
    painter.restore();
  }
  painter.save();
  element->OnListViewElementDrawBegin(painter, rect, clip);
  painter.restore();
  painter.save();
  painter.setPen(kTextColor);
  if (report) {
    for (const auto& info : GetColumnInfo()) {
      if (!info.visible) continue;
      const QRect cell(info.left + 4, rect.top(), info.right - info.left - 8, rect.height());
      if (const CellPicture* picture = element->draw_ ? element->draw_->GetPicture(info.name) : nullptr) {
        if (!picture->image.isNull()) {
          const QSize size = picture->width > 0 ? QSize(picture->width, picture->height) : picture->image.size();
          const QRect target(cell.left(), cell.top() + (cell.height() - size.height()) / 2, size.width(), size.height());
          painter.drawImage(target, picture->image);
        }
      }
      drawCellText(painter, cell, element->GetText(info.name), textSettings_.value(info.name).format);
    }
  } else if (!columns_.empty()) {
    // Large icons show the name under the picture.
    const auto named = std::find_if(columns_.begin(), columns_.end(),
                                    [](const auto& c) { return c.name == QLatin1String("FileName"); });
    const QString& name = named != columns_.end() ? named->name : columns_.front().name;
    const QRect textRect(rect.left() + 4, rect.top() + kIconTextTop, rect.width() - 8, rect.height() - kIconTextTop - 2);
    unsigned format = textSettings_.contains(name) ? textSettings_.value(name).format
                                                   : (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
    drawCellText(painter, textRect, element->GetText(name), format, CellRows::FromTop);
  }
  painter.restore();
}

void CPnItemListView::PaintInsertMark(QPainter& painter, const QRect& viewRect) {
  if (insertIndex_ < 0 || elements_.empty()) return;
  if (viewMode_ == kViewModeReport) {
    const int y = insertIndex_ < GetElementCount() ? ElementRect(insertIndex_).top()
                                                   : ElementRect(GetElementCount() - 1).bottom() - 1;
    if (y < 0) return;
    painter.fillRect(QRect(viewRect.left(), y, viewRect.width(), 2), kInsertMark);
  } else if (insertIndex_ < GetElementCount()) {
    const QRect element = ElementRect(insertIndex_);
    painter.save();
    painter.setClipRect(element);
    painter.fillRect(QRect(element.left(), viewRect.top(), 2, viewRect.height()), kInsertMark);
    painter.restore();
  }
}

void CPnItemListView::PaintFocus(QPainter& painter, const QRect& viewRect) {
  const QAbstractItemView* view = viewMode_ == kViewModeReport ? static_cast<QAbstractItemView*>(report_)
                                                               : static_cast<QAbstractItemView*>(icons_);
  const QModelIndex current = view->currentIndex();
  if (!current.isValid()) {
    lp::stage::drawFocusRing(painter, viewRect, 4);
  } else if (viewMode_ == kViewModeReport) {
    lp::stage::drawFocusRing(painter, ElementRect(current.row()), 3);
  } else {
    lp::stage::drawFocusRing(painter, ElementRect(current.row()).adjusted(2, 0, -2, 0), 6);
  }
}

bool CPnItemListView::eventFilter(QObject* watched, QEvent* event) {
  if (edit_ && watched == edit_->line && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    EndTextEdit(false);
    return true;
  }
  return CPnItem::eventFilter(watched, event);
}

CRegulateElementAnime::CRegulateElementAnime(CItem* list, bool enable) {
  if (!list) return;
  list_ = list->GetHandle();
  previous_ = list->GetAnimationEnable();
  list->SetAnimationEnable(enable);
}

CRegulateElementAnime::~CRegulateElementAnime() {
  if (CItem* list = list_.get()) list->SetAnimationEnable(previous_);
}
