// One element of a list view and the texts and pictures it shows by column. Elements are items
// (not widgets) owned by their list.
#pragma once

#include "stage/item.h"

#include <QHash>
#include <QImage>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QFontMetrics;
class CPnItemListView;

namespace lp::stage {
class ElementStore;
}  // namespace lp::stage

// DrawText flags the text settings use.
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOPREFIX = 0x800;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// The lines a cell of `size` shows, top to bottom. Without DT_WORDBREAK each line of the text
// stands alone (with DT_END_ELLIPSIS cut on its own, so a date above its time keeps the time
// whole when the time fits). With DT_WORDBREAK lines break at blanks and at line ends, only the
// lines the height holds whole are kept, and with DT_END_ELLIPSIS a word wider than the cell ends
// in "…", as does the last kept line when text remains; a line ending in "…" is the last.
QStringList CellTextLines(const QFontMetrics& metrics, const QString& text, QSize size, unsigned format);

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
  friend class lp::stage::ElementStore;
  CPnItemListView* list_ = nullptr;
  std::unique_ptr<CPnHookListViewElementDraw> draw_;
  // Where the element stood when last placed or found: looked at first, so that asking the
  // index of elements in turn costs no walk of the list.
  mutable int indexHint_ = -1;
  bool visible_ = true;
  bool enabled_ = true;
};
