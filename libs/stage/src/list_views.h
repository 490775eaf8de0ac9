// The Qt views behind a list item: one model of the elements, a report view and an icon view
// that share it and its selection.
#pragma once

#include "stage/list_view.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace lp::stage {

// The column header: its height, and the skin picture drawn across all of it ("_hover" over a
// sortable column under the mouse), nine-slice with this border.
inline constexpr int kHeaderHeight = 26;
inline const QString kHeaderImage = QStringLiteral("list_header");
inline constexpr int kHeaderBorder = 4;

class ElementModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ElementModel(CPnItemListView* list) : QAbstractTableModel(list), list_(list) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Row changes, announced to the views.
  void beginInsert(int first, int last) { beginInsertRows({}, first, last); }
  void endInsert() { endInsertRows(); }
  void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
  void endRemove() { endRemoveRows(); }
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  // Tells the views that rows moved: oldToNew[r] is the new row of old row r.
  void beginReorder() { emit layoutAboutToBeChanged(); }
  void endReorder(const std::vector<int>& oldToNew);
  void columnsChanged() {
    beginResetModel();
    endResetModel();
  }

 private:
  CPnItemListView* list_;
};

// What both views share: clicks, context menus and drags reach the list item, and the list's
// waiting selection changes are in place before the view handles anything.
template <class Base>
class ElementViewBase : public Base {
 public:
  explicit ElementViewBase(CPnItemListView* list) : Base(list), list_(list) {}
  bool event(QEvent* event) override;

 protected:
  bool viewportEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The focus ring follows the current element and the view's focus.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  CPnItemListView* list_;
};

// The report view's column header, drawn with the stage's skin over its whole width (no stub
// past the last column), the titles centred in height, the sort mark of a column's mode beside
// its title.
class ElementHeader : public QHeaderView {
  Q_OBJECT

 public:
  explicit ElementHeader(CPnItemListView* list) : QHeaderView(Qt::Horizontal), list_(list) {}
  QSize sizeHint() const override { return {QHeaderView::sizeHint().width(), kHeaderHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void paintColumn(QPainter& painter, const QRect& rect, const CItemListViewColumnInfo& column, bool hovered) const;
  CPnItemListView* list_;
  int hovered_ = -1;
};

class ReportView : public ElementViewBase<QTreeView> {
  Q_OBJECT

 public:
  explicit ReportView(CPnItemListView* list);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class IconView : public ElementViewBase<QListView> {
  Q_OBJECT

 public:
  explicit IconView(CPnItemListView* list);
};

// Sizes rows in the report view and paints cells in the icon view.
class ElementDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  ElementDelegate(CPnItemListView* list, bool report) : QStyledItemDelegate(list), list_(list), report_(report) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CPnItemListView* list_;
  bool report_;
};

}  // namespace lp::stage
