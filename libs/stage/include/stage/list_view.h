// List views of the stage: elements of a page-defined class in a Qt model, shown as a report
// (rows and columns) or as large icons. The list never sorts itself: a header click raises the
// list's sort command and the page reorders with ReplaceOrder. The list keeps the views, their
// geometry and its commands; its other jobs are collaborators of its own (see the members).
#pragma once

#include "stage/list_element.h"
#include "stage/pn_item.h"

#include <memory>
#include <vector>

class QAbstractItemView;
class QMimeData;
class QStackedLayout;

namespace lp::stage {
class ElementModel;
class ReportView;
class IconView;
template <class Base>
class ElementViewBase;
class ListColumns;
class ElementStore;
class ElementSelection;
class ElementDrag;
class CellEditor;
}  // namespace lp::stage

// View modes.
inline constexpr int kViewModeReport = 0;
inline constexpr int kViewModeLargeIcon = 1;

// Drop effects the drag hooks answer.
inline constexpr int kDropEffectNone = 0;
inline constexpr int kDropEffectCopy = 1;
inline constexpr int kDropEffectMove = 2;

// One column: its number (0 for a column that is not sortable), name, title, and its left and
// right edge in the report view.
struct CItemListViewColumnInfo {
  int number = 0;
  QString name;
  QString title;
  int width = 0;
  bool visible = true;
  int left = 0;
  int right = 0;
};

// A column header: its columns are items whose mode ("Normal", "CheckUp", "CheckDown") shows the
// sort mark.
class CItemColumnHeader {
 public:
  explicit CItemColumnHeader(CPnItemListView* list) : list_(list) {}
  CItem* GetColumn(const QString& name) const;

 private:
  CPnItemListView* list_;
};

class CPnItemListView : public CPnItem {
  Q_OBJECT

 public:
  explicit CPnItemListView(QWidget* parent = nullptr);
  ~CPnItemListView() override;
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CItemListViewBase"), QStringLiteral("CItemListView"),
                       QStringLiteral("CPnItemListView"))

  // Columns come from the stage file; pages read them.
  void AddColumn(const CItemListViewColumnInfo& column);
  bool GetColumnInfo(const QString& name, CItemListViewColumnInfo& info) const;
  std::vector<CItemListViewColumnInfo> GetColumnInfo() const;
  CItemColumnHeader* GetColumnHeader() { return &header_; }
  void SetColumnMode(const QString& name, const QString& mode);
  QString GetColumnMode(const QString& name) const;

  // Elements. CreateElements appends count new elements made by NewElement.
  bool CreateElements(int count, std::vector<CPnItemListViewElement*>* created = nullptr);
  CPnItemListViewElement* GetElement(int index) const;
  int GetElementCount() const;
  int GetElementIndex(const CPnItemListViewElement* element) const;
  bool DeleteElement(int index);
  void DeleteElementAll();

  // Selection. SetElementSelect costs the same for the thousandth call as for the first.
  bool SetElementSelect(int index, bool select);
  void SetSelectAll(bool select);
  std::vector<int> GetSelectedElementIndices() const;
  int GetSelectedElementIndex() const;  // the first selected, -1 when none
  int GetSelectedCount() const;
  // Grow with every change of the elements, their names or their order; and of those or the
  // selection (the user's too): a reader that kept an answer about the elements compares them.
  uint64_t GetElementChangeCount() const { return elementChanges_; }
  uint64_t GetChangeCount() const;

  // Moves the elements at indices (their order kept) so that they stand just before the
  // element now at insertIndex (at the end when insertIndex is the count or more).
  bool ReplaceOrder(int insertIndex, const std::vector<int>& indices);
  // Puts the elements in a new order in one step: order[n] is the present index of the element
  // that comes to stand at n. False (nothing moved) unless order holds each index once.
  bool SetOrder(const std::vector<int>& order);
  // The list orders its own elements (pages written as list->GetGroupManager()->ReplaceOrder).
  CPnItemListView* GetGroupManager() { return this; }
  // The insert position of a drag in progress inside this list; -1 when none.
  int GetReplaceInsertIndex() const;

  void SetViewMode(int mode);
  int GetViewMode() const { return viewMode_; }
  void SetRowHeight(int height);
  int GetRowHeight() const { return rowHeight_; }
  void SetIconCellSize(const QSize& size);
  void ScrollToElement(int index);

  // Text settings of the default element drawing, by column.
  bool GetTextSetting(const QString& column, CPnHookListViewElementDraw::CTextSetting& setting) const;
  void SetTextSetting(const QString& column, const CPnHookListViewElementDraw::CTextSetting& setting);

  // Drag and drop. AddDragProp lets elements be dragged (inside the list); SetDropTarget lets
  // the list take drops.
  void AddDragProp(const QRect& rect = {}, const QSize& size = {3, 3});
  void SetDropTarget(bool on);
  // The drag data of elements of this list (what dragging them carries).
  QMimeData* CreateDragData(const std::vector<int>& indices) const;
  // Hooks: answer a drop effect. The base accepts a drag of this list's own elements (move)
  // and keeps the insert position up to date; OnDrop moves them there.
  virtual int OnDragEnter(const QMimeData* data, const QPoint& pos);
  virtual int OnDragOver(const QMimeData* data, const QPoint& pos);
  virtual int OnDrop(const QMimeData* data, const QPoint& pos);
  virtual void OnDragLeave();
  // The indices a drag of this list carries; empty for other data.
  std::vector<int> DraggedIndices(const QMimeData* data) const;

  // Inline editing of a cell. The page's hooks may save the old text and put it back.
  bool DoTextEditMode(int index, const QString& column);
  virtual bool IsInlineEdittable(const QString& column) const { return true; }
  virtual void OnPnItemListView_EditBoxGetStringCandidate(int index, const QString& column,
                                                         QStringList& candidates) {}
  virtual void OnPnListViewElementTextChanged(int index, const QString& column, const QString& text) {}
  // Ends an edit in progress: commit true keeps the typed text.
  void EndTextEdit(bool commit);
  bool IsTextEditing() const;

  // The element factory: pages make their own element class.
  virtual CPnItemListViewElement* NewElement() { return new CPnItemListViewElement(); }

  // The widget the elements are drawn in (for coordinates), and the element at a point of it.
  QWidget* GetViewport() const;
  CPnItemListViewElement* ElementAt(const QPoint& viewportPos) const;
  QRect ElementRect(int index) const;
  void RepaintElement(int index);

  // The list is its own map item: hook modules paint on it under the elements.
  CItem* GetMap() { return this; }
  static CPnItemListView* GetListViewByMap(CItem* map) { return dynamic_cast<CPnItemListView*>(map); }

  // Raises the list's commands (for the views).
  void RaiseHeaderClick(int column);
  void RaiseElementClick(int index, const QPoint& viewportPos);
  void RaiseDoubleClick(int index);
  void RaiseContextMenu(int index, const QPoint& viewportPos, bool fromKeyboard);

  void OnDraw(QPainter& painter, const QRect& rect) override {}
  // The views paint everything, the hook modules included, on their viewports.
  void paintEvent(QPaintEvent*) override {}
  // Paints the hook modules, the element pictures, texts and the insert mark (for the views).
  void PaintBackground(QPainter& painter, const QRect& viewRect, const QRect& clip);
  void PaintElement(QPainter& painter, int index, const QRect& rect, const QRect& clip, bool report);
  void PaintInsertMark(QPainter& painter, const QRect& viewRect);
  // The focus ring of a focused view: around the current element, or the whole view when none.
  void PaintFocus(QPainter& painter, const QRect& viewRect);

 private:
  friend class CPnItemListViewElement;
  friend class CItemColumnHeader;
  friend class lp::stage::ElementModel;
  template <class Base>
  friend class lp::stage::ElementViewBase;
  void updateInsertIndex(const QPoint& pos);
  int insertIndexAt(const QPoint& pos) const;
  void refreshColumns();
  bool isRowSelected(int row) const;
  QAbstractItemView* shownView() const;

  // Each job apart: the columns, the elements in their order, the selection, dragging, the
  // inline edit; the painting is in element_painter.
  std::unique_ptr<lp::stage::ListColumns> columns_;
  std::unique_ptr<lp::stage::ElementStore> elements_;
  // Made before the views, which look at it from their first event on.
  std::unique_ptr<lp::stage::ElementSelection> selection_;
  std::unique_ptr<lp::stage::ElementDrag> drag_;
  std::unique_ptr<lp::stage::CellEditor> editor_;
  CItemColumnHeader header_{this};
  lp::stage::ElementModel* model_;
  lp::stage::ReportView* report_;
  lp::stage::IconView* icons_;
  QStackedLayout* stack_;
  int viewMode_ = kViewModeReport;
  int rowHeight_ = 30;
  uint64_t elementChanges_ = 0;
};

// Holds a list's element animation off for its lifetime.
class CRegulateElementAnime {
 public:
  CRegulateElementAnime(CItem* list, bool enable);
  ~CRegulateElementAnime();
  CRegulateElementAnime(const CRegulateElementAnime&) = delete;
  CRegulateElementAnime& operator=(const CRegulateElementAnime&) = delete;

 private:
  ItemHandle list_;
  bool previous_ = true;
};
