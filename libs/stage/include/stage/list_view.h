// List views of the stage: elements of a page-defined class in a Qt model, shown as a report
// (rows and columns) or as large icons. The list never sorts itself: a header click raises the
// list's sort command and the page reorders with ReplaceOrder.
#pragma once

#include "stage/pn_item.h"

#include <QHash>
#include <QImage>

#include <memory>
#include <vector>

class QFontMetrics;
class QMimeData;
class QStackedLayout;
class CPnItemListView;

namespace lp::stage {
class ElementModel;
class ReportView;
class IconView;
template <class Base>
class ElementViewBase;
}  // namespace lp::stage

// View modes.
inline constexpr int kViewModeReport = 0;
inline constexpr int kViewModeLargeIcon = 1;

// Drop effects the drag hooks answer.
inline constexpr int kDropEffectNone = 0;
inline constexpr int kDropEffectCopy = 1;
inline constexpr int kDropEffectMove = 2;

// DrawText flags the text settings use.
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOPREFIX = 0x800;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// The text a cell `width` pixels wide shows: with DT_END_ELLIPSIS and no word break each line is
// cut on its own, so a date above its time keeps the time whole when the time fits.
QString ElideCellText(const QFontMetrics& metrics, const QString& text, int width, unsigned format);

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

// A picture in a cell (the lock of a feed item).
struct CellPicture {
  QString path;
  QImage image;
  int width = 0;
  int height = 0;
  int position = 0;
};

class CPnItemListViewElement;

// The texts and pictures of one element, by column name.
class CPnHookListViewElementDraw {
 public:
  // The element's module (made when missing); null for anything that is not an element.
  static CPnHookListViewElementDraw* CreateModule(CItem* item);

  void SetText(const QString& column, const QString& text);
  QString GetText(const QString& column) const;
  void SetPicture(const QString& column, const QString& path, int width, int height, int position);
  const CellPicture* GetPicture(const QString& column) const;

  // Text settings of a column in the list's default element drawing.
  struct CTextSetting {
    bool flag = false;
    unsigned format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  };

 private:
  friend class CPnItemListViewElement;
  explicit CPnHookListViewElementDraw(CPnItemListViewElement* element) : element_(element) {}
  CPnItemListViewElement* element_;
  // (column, text): a handful of columns, so a short list, which costs far less to fill for
  // thousands of elements than a hash table each.
  std::vector<std::pair<QString, QString>> texts_;
  QHash<QString, CellPicture> pictures_;
};

// One element of a list. Pages derive their element classes from it.
class CPnItemListViewElement : public CItem {
 public:
  CPnItemListViewElement();
  ~CPnItemListViewElement() override;
  LP_STAGE_CLASS_NAMES(CItem, QStringLiteral("CPnItemListViewElement"))

  CPnItemListView* GetListView() const { return list_; }
  int GetIndex() const;
  QString GetText(const QString& column) const;
  void SetText(const QString& column, const QString& text);
  CPnHookListViewElementDraw* GetDrawModule() { return CPnHookListViewElementDraw::CreateModule(this); }
  bool HasDrawModule() const { return draw_ != nullptr; }

  void SetName(const QString& name) override;
  QWidget* GetHostWidget() const override;
  QRect GetRect() const override;
  void SetVisible(bool visible) override { visible_ = visible; }
  void SetEnable(bool enable) override { enabled_ = enable; }
  bool IsVisible() const override { return visible_; }
  bool IsEnable() const override { return enabled_; }
  void UpdateItem(bool now = false) override;
  bool IsSelected() const;

  // Draw hook: paints the element's own picture before the texts (rect: the element's
  // rectangle in the view, clip: the area being painted).
  virtual void OnListViewElementDrawBegin(QPainter& painter, const QRect& rect, const QRect& clip) {}

 private:
  friend class CPnItemListView;
  friend class CPnHookListViewElementDraw;
  CPnItemListView* list_ = nullptr;
  std::unique_ptr<CPnHookListViewElementDraw> draw_;
  // Where the element stood when last placed or found: looked at first, so that asking the
  // index of elements in turn costs no walk of the list.
  mutable int indexHint_ = -1;
  bool visible_ = true;
  bool enabled_ = true;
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
  int GetElementCount() const { return static_cast<int>(elements_.size()); }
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
  uint64_t GetChangeCount() const { return elementChanges_ + selectionChanges_; }

  // Moves the elements at indices (their order kept) so that they stand just before the
  // element now at insertIndex (at the end when insertIndex is the count or more).
  bool ReplaceOrder(int insertIndex, const std::vector<int>& indices);
  // Puts the elements in a new order in one step: order[n] is the present index of the element
  // that comes to stand at n. False (nothing moved) unless order holds each index once.
  bool SetOrder(const std::vector<int>& order);
  // The list orders its own elements (pages written as list->GetGroupManager()->ReplaceOrder).
  CPnItemListView* GetGroupManager() { return this; }
  // The insert position of a drag in progress inside this list; -1 when none.
  int GetReplaceInsertIndex() const { return insertIndex_; }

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CPnItemListViewElement;
  friend class CItemColumnHeader;
  friend class lp::stage::ElementModel;
  template <class Base>
  friend class lp::stage::ElementViewBase;
  void updateInsertIndex(const QPoint& pos);
  int insertIndexAt(const QPoint& pos) const;
  void refreshColumns();
  // Gives the selection changes waiting since the last SetElementSelect calls to the views.
  void applyPendingSelection() const;
  bool isRowSelected(int row) const;

  std::vector<std::unique_ptr<CPnItemListViewElement>> elements_;
  std::vector<CItemListViewColumnInfo> columns_;
  QHash<QString, QString> columnModes_;
  QHash<QString, CPnHookListViewElementDraw::CTextSetting> textSettings_;
  CItemColumnHeader header_{this};
  std::vector<std::unique_ptr<CItem>> columnItems_;
  // (row, selected), oldest first. Declared before the views, which look at it from their
  // first event on.
  mutable std::vector<std::pair<int, bool>> pendingSelection_;
  lp::stage::ElementModel* model_;
  lp::stage::ReportView* report_;
  lp::stage::IconView* icons_;
  QStackedLayout* stack_;
  int viewMode_ = kViewModeReport;
  int rowHeight_ = 30;
  int insertIndex_ = -1;
  bool draggable_ = false;
  bool dropTarget_ = false;
  uint64_t elementChanges_ = 0;
  uint64_t selectionChanges_ = 0;
  struct Edit;
  std::unique_ptr<Edit> edit_;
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
