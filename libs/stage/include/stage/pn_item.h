// The skinned widget items of a stage: the item base that the stage file builds (CPnItem), the
// plain panel that pages derive from, and the standard items (window, button, text box, combo
// box, picture).
#pragma once

#include "stage/item.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <map>

class CPnStage;
class CItemsWnd;
class QComboBox;
class QLineEdit;

// Edges an item keeps its distance to when its parent is resized.
enum ItemAnchor : unsigned {
  AnchorLeft = 1,
  AnchorTop = 2,
  AnchorRight = 4,
  AnchorBottom = 8,
};

class CPnItem : public QWidget, public CItem {
  Q_OBJECT

 public:
  explicit CPnItem(QWidget* parent = nullptr);
  ~CPnItem() override;
  LP_STAGE_CLASS_NAMES(CItem, QStringLiteral("CPnItem"))

  // Stage-file hooks. NewItem makes the item's own child classes (class names compared without
  // case); null lets the stage's factory decide.
  virtual void OnXMLLoadBegin() {}
  virtual void OnXMLLoadEnd() {}
  virtual CPnItem* NewItem(const QString& className) { return nullptr; }
  // After the whole stage was built.
  virtual void OnCreateEnd() {}

  // Child nodes of the item's stage-file node that the item reads for itself ("MenuBarBMP").
  void AddFormat(const QString& nodeName);
  bool HasFormat(const QString& nodeName) const;
  void SetNodeText(const QString& nodeName, const QString& text);
  QString GetNodeText(const QString& nodeName) const;

  // The first item below this one with that name whose ExistClassName accepts className.
  CItem* SearchChildCItem(const QString& name, const QString& className, bool recursive = true) const;
  template <class T>
  T* SearchChild(const QString& name, const QString& className, bool recursive = true) const {
    return dynamic_cast<T*>(SearchChildCItem(name, className, recursive));
  }

  CPnStage* GetStage() const;
  void SetStage(CPnStage* stage) { stage_ = stage; }
  // The items window the item is shown in; null outside a stage.
  CItemsWnd* GetpCItemsWnd() const;

  QWidget* GetHostWidget() const override { return const_cast<CPnItem*>(this); }
  QRect GetRect() const override { return geometry(); }
  void SetVisible(bool visible) override { setVisible(visible); }
  void SetEnable(bool enable) override;
  bool IsVisible() const override { return !isHidden(); }
  bool IsEnable() const override { return isEnabled(); }
  void SetZOrderTop() override;
  void UpdateItem(bool now = false) override;
  void SetItemMode(const QString& mode) override;
  // Removes the item from the stage (deleted later by the event loop).
  void Destroy();

  // Geometry in the stage file's coordinates, and how it follows the parent's size.
  void SetBaseGeometry(const QRect& rect, unsigned anchors);
  QRect GetBaseGeometry() const { return baseRect_; }
  void FollowParentSize(const QSize& parentBase, const QSize& parentNow);

  // Skin image (file base name in the stage's image folder; states "_hover", "_down",
  // "_disabled", "_checked" fall back to the normal picture) and its nine-slice border.
  void SetSkinImage(const QString& base, int border = 0);
  const QString& GetSkinImage() const { return imageBase_; }
  void SetBackColor(const QColor& color) { backColor_ = color; update(); }
  // Draws another picture of the stage's skin (nine-slice with border when above 0); false
  // when the item is outside a stage or the skin has no such picture.
  bool DrawSkinImage(QPainter& painter, const QRect& rect, const QString& base, const QString& state,
                     int border) const;

  // Drawing: OnDraw paints the item under its children, OnDrawAfterChildDraw over them (only
  // once SetAfterChildDrawEnabled(true) was called).
  virtual void OnDraw(QPainter& painter, const QRect& rect);
  virtual void OnDrawAfterChildDraw(QPainter& painter, const QRect& rect) {}
  void SetAfterChildDrawEnabled(bool enabled);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // The skin state to draw: "", "_hover", "_down", "_disabled", "_checked".
  virtual QString SkinState() const;
  void DrawSkin(QPainter& painter, const QRect& rect, const QString& state) const;
  bool hovered_ = false;

 private:
  friend class AfterChildLayer;
  CPnStage* stage_ = nullptr;
  QRect baseRect_;
  unsigned anchors_ = AnchorLeft | AnchorTop;
  QString imageBase_;
  int border_ = 0;
  QColor backColor_;
  std::map<QString, QString> nodes_;
  QPointer<QWidget> afterChildLayer_;
};

// A plain panel item; the pages derive from it.
class CPnItemPlain : public CPnItem {
  Q_OBJECT

 public:
  using CPnItem::CPnItem;
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CPnItemPlain"))
};

// An area item (a cover or a group frame).
class CPnItemWindow : public CPnItemPlain {
  Q_OBJECT

 public:
  using CPnItemPlain::CPnItemPlain;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemWindow"))
};

// Text shown by an item: the font and placement the stage file gives.
struct ItemTextStyle {
  int pixelSize = 12;
  bool bold = false;
  QColor color = QColor(0x33, 0x33, 0x33);
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool wrap = false;
  int margin = 0;
};
// The font an item draws its text in: the widget's font at the style's size and weight.
QFont itemTextFont(const QFont& base, const ItemTextStyle& style);

class CPnItemButton : public CPnItem {
  Q_OBJECT

 public:
  explicit CPnItemButton(QWidget* parent = nullptr);
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CItemButton"), QStringLiteral("CPnItemButton"))

  void SetButtonTitle(const QString& title);
  const QString& GetButtonTitle() const { return title_; }
  // The selected look of a button in a group (view-mode buttons).
  void SetSelect(bool selected);
  bool IsSelected() const { return selected_; }
  void SetTextStyle(const ItemTextStyle& style) { style_ = style; update(); }
  const ItemTextStyle& GetTextStyle() const { return style_; }
  // Presses the button as the user would (raises its "click" command when enabled).
  void Click();

  void OnDraw(QPainter& painter, const QRect& rect) override;

 protected:
  QString SkinState() const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString title_;
  bool selected_ = false;
  bool pressed_ = false;
  ItemTextStyle style_;
};

class CPnItemTextBox : public CPnItem {
  Q_OBJECT

 public:
  explicit CPnItemTextBox(QWidget* parent = nullptr);
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CItemTextBox"), QStringLiteral("CPnItemTextBox"))

  // Sets the text and raises the box's "change" command.
  void SetText(const QString& text);
  QString GetText() const;
  void SetTextStyle(const ItemTextStyle& style);
  const ItemTextStyle& GetTextStyle() const { return style_; }
  // An editable box takes the user's typing; the command is raised when the edit ends.
  void SetEditable(bool editable);

  void OnDraw(QPainter& painter, const QRect& rect) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString text_;
  ItemTextStyle style_;
  QLineEdit* edit_ = nullptr;
};

class CItemListBox;

class CPnItemComboBox : public CPnItem {
  Q_OBJECT

 public:
  explicit CPnItemComboBox(QWidget* parent = nullptr);
  ~CPnItemComboBox() override;
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CItemComboBox"), QStringLiteral("CPnItemComboBox"))

  // Appends an entry with its key; returns its index.
  int AddString(const QString& text, const QString& key = {});
  void DeleteStringAll();
  int GetStringNumber() const;
  QString GetString(int index) const;
  QString GetKey(int index) const;
  QString GetSelectedString() const;
  int GetSelectedIndex() const;
  // Selects an entry without raising the command (the user's choice raises "change").
  bool SelectString(int index);
  CItemListBox* GetListBox() const { return listBox_.get(); }
  QComboBox* comboBox() const { return combo_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QComboBox* combo_;
  std::unique_ptr<CItemListBox> listBox_;
};

// The drop-down list of a combo box. Its entries are not stage elements.
class CPnItemListView;
class CItemListBox {
 public:
  CPnItemListView* GetListView() const { return nullptr; }
};

// A picture item (a channel picture).
class CPnItemDrawDIB : public CPnItem {
  Q_OBJECT

 public:
  using CPnItem::CPnItem;
  LP_STAGE_CLASS_NAMES(CPnItem, QStringLiteral("CPnItemDrawDIB"))

  void Reset();
  // Loads a picture scaled into width x height (the item's size when 0). False when the file
  // cannot be read.
  bool LoadPicture(const QString& path, int width = 0, int height = 0);
  void SetImage(const QImage& image);
  void SetBackgroundFlag(bool on) { background_ = on; update(); }
  void SetBackgroundColor(const QColor& color) { backgroundColor_ = color; update(); }

  void OnDraw(QPainter& painter, const QRect& rect) override;

 private:
  QImage image_;
  bool background_ = false;
  QColor backgroundColor_ = Qt::white;
};
