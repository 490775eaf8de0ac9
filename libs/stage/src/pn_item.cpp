/*
 * Implements the base stage item widget and its button, text box, combo box and picture kinds.
 * CPnItem holds named node texts, a base rectangle with anchors that it re-applies whenever its
 * parent resizes, and a skin picture chosen by a state suffix and drawn through the stage's skin.
 * It can also hold a transparent overlay child that paints OnDrawAfterChildDraw above the other
 * children. Painting runs from paintEvent to OnDraw, which subclasses override and which first
 * call the base to get the background and skin, and then to the hook modules. Moves, resizes,
 * showing, hiding, restacking and added children each ask the enclosing CItemsWnd to schedule a
 * cover check.
 */
#include "stage/pn_item.h"

#include "stage/stage.h"

#include "focus_ring.h"

#include <QComboBox>
#include <qdrawutil.h>
#include <QEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

// Paints the owner's OnDrawAfterChildDraw over the owner's children.
class AfterChildLayer : public QWidget {
 public:
  // The layer lets the mouse through to the children below it, and with no system background the
  // owner's children show wherever it draws nothing. It covers the owner's whole rect, and
  // resizeEvent keeps it that way.
  explicit AfterChildLayer(CPnItem* owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(owner->rect());
  }

 protected:
  // The layer's rect matches the owner's, so the owner draws in its own coordinates.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    owner_->OnDrawAfterChildDraw(painter, rect());
  }

 private:
  CPnItem* owner_;
};

namespace {

// Empty text draws nothing. save and restore keep the caller's font, pen and opacity. The margin
// narrows the text's room on the left and right only.
void drawText(QPainter& painter, const QRect& rect, const QString& text, const ItemTextStyle& style,
              bool translucent) {
  if (text.isEmpty()) return;
  painter.save();
  painter.setFont(itemTextFont(painter.font(), style));
  painter.setPen(style.color);
  if (translucent) painter.setOpacity(0.45);
  int flags = static_cast<int>(style.align);
  if (style.wrap) flags |= Qt::TextWordWrap;
  const QRect room = rect.adjusted(style.margin, 0, -style.margin, 0);
  // A single line wider than its room ends with "…" rather than at the item's edge.
  const QString shown = style.wrap ? text : painter.fontMetrics().elidedText(text, Qt::ElideRight, room.width());
  painter.drawText(room, flags, shown);
  painter.restore();
}

}  // namespace

// Only the pixel size and boldness are replaced; the base font's other properties carry over.
QFont itemTextFont(const QFont& base, const ItemTextStyle& style) {
  QFont font = base;
  font.setPixelSize(style.pixelSize);
  font.setBold(style.bold);
  return font;
}

CPnItem::CPnItem(QWidget* parent) : QWidget(parent) {}

CPnItem::~CPnItem() = default;

// emplace leaves an existing text alone. It only registers the name with empty text, so HasFormat
// is true from then on, and the loader reads a tag only for a registered name.
void CPnItem::AddFormat(const QString& nodeName) { nodes_.emplace(nodeName, QString()); }

bool CPnItem::HasFormat(const QString& nodeName) const { return nodes_.count(nodeName) != 0; }

// operator[] adds an unregistered name, so HasFormat becomes true for it as well.
void CPnItem::SetNodeText(const QString& nodeName, const QString& text) { nodes_[nodeName] = text; }

// An unknown name gives the same empty string as a registered name whose text was never set.
QString CPnItem::GetNodeText(const QString& nodeName) const {
  auto it = nodes_.find(nodeName);
  return it == nodes_.end() ? QString() : it->second;
}

// Each pass collects the direct children of the previous level. Widgets that are not items are
// still searched through, so an item inside a plain widget is found. For example, a match one
// level down wins over one two levels down, wherever the two sit in the tree.
CItem* CPnItem::SearchChildCItem(const QString& name, const QString& className, bool recursive) const {
  const auto options = recursive ? Qt::FindChildrenRecursively : Qt::FindDirectChildrenOnly;
  // Breadth first, so that a nearer item wins over a deeper one of the same name.
  std::vector<const QWidget*> level{this};
  while (!level.empty()) {
    std::vector<const QWidget*> next;
    for (const QWidget* parent : level) {
      for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* item = dynamic_cast<CPnItem*>(child)) {
          if (item->GetName() == name && item->ExistClassName(className)) return item;
        }
        // With recursive off, next stays empty and the search ends after the direct children.
        if (options == Qt::FindChildrenRecursively) next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// A stage set on the item wins; otherwise the nearest CItemsWnd ancestor supplies it, and with
// neither the result is null.
CPnStage* CPnItem::GetStage() const {
  if (stage_) return stage_;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* itemsWnd = qobject_cast<CItemsWnd*>(w)) return itemsWnd->GetStage();
  }
  return nullptr;
}

CItemsWnd* CPnItem::GetpCItemsWnd() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* itemsWnd = qobject_cast<CItemsWnd*>(w)) return itemsWnd;
  }
  return nullptr;
}

// WA_ForceDisabled is set only by an explicit disable. If it already matches the request, for
// example enable with no forced disable, nothing changes. An item disabled only through its parent
// counts as enabled here.
void CPnItem::SetEnable(bool enable) {
  // The idle refresh sets every button each second: only a change repaints.
  if (testAttribute(Qt::WA_ForceDisabled) != enable) return;
  setEnabled(enable);
  update();
}

// The walk starts at the top of the stack and skips non-widget children and the parent's overlay.
// It stops at the first other widget. The raise is skipped only when that widget is this item and
// no overlay lies below it.
void CPnItem::SetZOrderTop() {
  auto* parent = dynamic_cast<CPnItem*>(parentWidget());
  const QWidget* layer = parent ? parent->afterChildLayer_.data() : nullptr;
  // Already on top, under the parent's after-child layer: raising again would repaint both.
  if (parentWidget()) {
    const QObjectList& siblings = parentWidget()->children();  // bottom to top
    bool layerAbove = false;
    for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
      if (!(*it)->isWidgetType()) continue;
      if (*it == layer) {
        layerAbove = true;
        continue;
      }
      if (*it == this && (!layer || layerAbove)) return;
      break;
    }
  }
  // With no parent widget the check above is skipped and the item always raises.
  raise();
  // The overlay must stay above every child, including the one just raised.
  if (parent && parent->afterChildLayer_) parent->afterChildLayer_->raise();
}

// repaint draws at once and update waits for the event loop. The overlay is updated too, so its
// drawing follows the item's.
void CPnItem::UpdateItem(bool now) {
  if (now) {
    repaint();
  } else {
    update();
  }
  if (afterChildLayer_) afterChildLayer_->update();
}

void CPnItem::SetItemMode(const QString& mode) { CItem::SetItemMode(mode); }

// Hidden at once; deleteLater frees the item only after control returns to the event loop, so
// calls still running on it can finish.
void CPnItem::Destroy() {
  hide();
  deleteLater();
}

// baseRect_ is the reference for FollowParentSize. Every later resize starts from it rather than
// from the current geometry, so repeated resizes do not drift.
void CPnItem::SetBaseGeometry(const QRect& rect, unsigned anchors) {
  baseRect_ = rect;
  anchors_ = anchors;
  setGeometry(rect);
}

// Left and right anchors together stretch the width, right alone moves the item, no horizontal
// anchor moves it by half, and left alone keeps it; the vertical rules mirror these. For example,
// with base x 10 and width 100, and the parent going from 800 to 900 wide (dx 100): stretched
// width 200, right-anchored x 110, unanchored x 60. An invalid base rect on either side leaves the
// geometry untouched.
void CPnItem::FollowParentSize(const QSize& parentBase, const QSize& parentNow) {
  if (!baseRect_.isValid() || !parentBase.isValid()) return;
  const int dx = parentNow.width() - parentBase.width();
  const int dy = parentNow.height() - parentBase.height();
  QRect r = baseRect_;
  if ((anchors_ & AnchorLeft) && (anchors_ & AnchorRight)) {
    r.setWidth(std::max(0, r.width() + dx));
  } else if (anchors_ & AnchorRight) {
    r.translate(dx, 0);
  } else if (!(anchors_ & AnchorLeft)) {
    r.translate(dx / 2, 0);
  }
  if ((anchors_ & AnchorTop) && (anchors_ & AnchorBottom)) {
    r.setHeight(std::max(0, r.height() + dy));
  } else if (anchors_ & AnchorBottom) {
    r.translate(0, dy);
  } else if (!(anchors_ & AnchorTop)) {
    r.translate(0, dy / 2);
  }
  setGeometry(r);
}

void CPnItem::SetSkinImage(const QString& base, int border) {
  imageBase_ = base;
  border_ = border;
  update();
}

// A new layer is raised at once so that it sits above the children that already exist.
void CPnItem::SetAfterChildDrawEnabled(bool enabled) {
  if (enabled && !afterChildLayer_) {
    afterChildLayer_ = new AfterChildLayer(this);
    afterChildLayer_->show();
    afterChildLayer_->raise();
  } else if (!enabled && afterChildLayer_) {
    delete afterChildLayer_.data();
  }
}

// The suffixes rank disabled, then checked, then hover. StageSkin::Image falls back to the plain
// base picture when a suffixed one is missing.
QString CPnItem::SkinState() const {
  if (!isEnabled()) return QStringLiteral("_disabled");
  if (GetItemMode() == QLatin1String("CheckDown")) return QStringLiteral("_checked");
  if (hovered_) return QStringLiteral("_hover");
  return {};
}

void CPnItem::DrawSkin(QPainter& painter, const QRect& rect, const QString& state) const {
  DrawSkinImage(painter, rect, imageBase_, state, border_);
}

// Returns false when there is no base name, no stage or no picture, so the caller knows nothing
// was drawn. With a border, the corners keep their size and the edges and centre stretch. For
// example, border 4 on a 2x picture uses 8 source pixels per margin and draws 4 on screen.
bool CPnItem::DrawSkinImage(QPainter& painter, const QRect& rect, const QString& base, const QString& state,
                            int border) const {
  if (base.isEmpty()) return false;
  CPnStage* stage = GetStage();
  if (!stage) return false;
  const QPixmap pixmap = stage->GetSkin().Image(base, state);
  if (pixmap.isNull()) return false;
  if (border > 0) {
    // Source margins are in the pixmap's own pixels (twice the border in a 2x picture).
    const int sb = qRound(border * pixmap.devicePixelRatio());
    qDrawBorderPixmap(&painter, rect, QMargins(border, border, border, border), pixmap, pixmap.rect(),
                      QMargins(sb, sb, sb, sb));
  } else {
    painter.drawPixmap(rect, pixmap);
  }
  return true;
}

void CPnItem::OnDraw(QPainter& painter, const QRect& rect) {
  // An invalid colour, meaning none was set, leaves the background unpainted under the skin.
  if (backColor_.isValid()) painter.fillRect(rect, backColor_);
  DrawSkin(painter, rect, SkinState());
}

// These events can change which items cover which. ScheduleCoverCheck merges them into one queued
// pass, and the event still always goes to QWidget.
bool CPnItem::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
      if (CItemsWnd* itemsWnd = GetpCItemsWnd()) itemsWnd->ScheduleCoverCheck();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// The painting is clipped to the region that needs it. Smooth transforms soften stretched skin
// pictures. Hooks draw after the item and also receive the rect being updated.
void CPnItem::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipRegion(event->region());
  OnDraw(painter, rect());
  for (const auto& hook : GetHookModules()) hook->OnDraw(painter, rect(), event->rect());
}

void CPnItem::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QObject* child : children()) {
    // Child items measure their shift against this item's base size, not its previous size.
    if (auto* item = dynamic_cast<CPnItem*>(child)) item->FollowParentSize(baseRect_.size(), size());
  }
  if (afterChildLayer_) afterChildLayer_->setGeometry(rect());
}

// A new child may cover its siblings, so the window rechecks the covers.
void CPnItem::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->type() == QEvent::ChildAdded) {
    if (CItemsWnd* itemsWnd = GetpCItemsWnd()) itemsWnd->ScheduleCoverCheck();
  }
  if (event->type() == QEvent::ChildAdded && afterChildLayer_ && event->child() != afterChildLayer_) {
    // Keep the overlay above children added later.
    QTimer::singleShot(0, afterChildLayer_, [layer = afterChildLayer_] { if (layer) layer->raise(); });
  }
}

// The hover flag feeds the "_hover" skin suffix, so the item repaints on each change.
void CPnItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void CPnItem::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

// --- button ---------------------------------------------------------------------------------

CPnItemButton::CPnItemButton(QWidget* parent) : CPnItem(parent) {
  // Tab focus only: a click does not take focus away from an edit box.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  style_.align = Qt::AlignCenter;
}

void CPnItemButton::SetButtonTitle(const QString& title) {
  // An unchanged title skips the repaint and leaves the accessible name alone.
  if (title == title_) return;
  title_ = title;
  setAccessibleName(title);
  update();
}

void CPnItemButton::SetSelect(bool selected) {
  selected_ = selected;
  update();
}

void CPnItemButton::Click() {
  // Mouse and keyboard both end here, and a disabled button sends nothing.
  if (isEnabled()) SendCommand(ItemEvent::Click);
}

QString CPnItemButton::SkinState() const {
  if (!isEnabled()) return QStringLiteral("_disabled");
  // The press state ranks above checked. selected_ also counts as checked.
  if (pressed_) return QStringLiteral("_down");
  if (selected_ || GetItemMode() == QLatin1String("CheckDown")) return QStringLiteral("_checked");
  if (hovered_) return QStringLiteral("_hover");
  return {};
}

void CPnItemButton::OnDraw(QPainter& painter, const QRect& rect) {
  CPnItem::OnDraw(painter, rect);
  const bool translucent = !isEnabled() && GetTextDraw()->GetDisableTranslucent();
  // While pressed, the title drops one pixel. It is drawn translucent only when the button is
  // disabled and the text-draw setting asks for it.
  drawText(painter, rect.translated(pressed_ ? QPoint(0, 1) : QPoint()), title_, style_, translucent);
  if (hasFocus()) lp::stage::drawFocusRing(painter, rect, 5);
}

void CPnItemButton::mousePressEvent(QMouseEvent* event) {
  // Only the left button arms a click; other buttons are ignored.
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
  }
}

void CPnItemButton::mouseReleaseEvent(QMouseEvent* event) {
  // A release with no armed press does nothing. A release outside the button clears the press
  // without clicking.
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint())) Click();
}

void CPnItemButton::keyPressEvent(QKeyEvent* event) {
  // Space and Return click; other keys go to the base handler.
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
    Click();
  } else {
    CPnItem::keyPressEvent(event);
  }
}

// --- text box -------------------------------------------------------------------------------

CPnItemTextBox::CPnItemTextBox(QWidget* parent) : CPnItem(parent) {}

// Change is sent on every call, even with the same text. The edit box is written only when it
// differs, so an edit's own commit does not write the text back into it.
void CPnItemTextBox::SetText(const QString& text) {
  text_ = text;
  if (edit_ && edit_->text() != text) edit_->setText(text);
  update();
  SendCommand(ItemEvent::Change);
}

QString CPnItemTextBox::GetText() const { return text_; }

void CPnItemTextBox::SetTextStyle(const ItemTextStyle& style) {
  style_ = style;
  update();
}

// The line edit sits 4 pixels in from the sides and 2 from the top and bottom. editingFinished
// commits only a changed text. Turning editing off deletes the edit, and OnDraw then paints text_
// again.
void CPnItemTextBox::SetEditable(bool editable) {
  if (editable && !edit_) {
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setText(text_);
    edit_->setGeometry(rect().adjusted(4, 2, -4, -2));
    edit_->installEventFilter(this);
    edit_->show();
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
      if (edit_->text() != text_) SetText(edit_->text());
    });
  } else if (!editable && edit_) {
    delete edit_;
    edit_ = nullptr;
  }
}

void CPnItemTextBox::OnDraw(QPainter& painter, const QRect& rect) {
  CPnItem::OnDraw(painter, rect);
  // While an edit exists it shows the text itself, so only the focus ring is drawn here.
  if (edit_) {
    if (edit_->hasFocus()) lp::stage::drawFocusRing(painter, rect, 4);
    return;
  }
  const bool translucent = !isEnabled() && GetTextDraw()->GetDisableTranslucent();
  drawText(painter, rect, text_, style_, translucent);
}

void CPnItemTextBox::resizeEvent(QResizeEvent* event) {
  CPnItem::resizeEvent(event);
  if (edit_) edit_->setGeometry(rect().adjusted(4, 2, -4, -2));
}

bool CPnItemTextBox::eventFilter(QObject* watched, QEvent* event) {
  // The ring around the box follows its edit's focus.
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return CPnItem::eventFilter(watched, event);
}

// --- combo box ------------------------------------------------------------------------------

CPnItemComboBox::CPnItemComboBox(QWidget* parent)
    : CPnItem(parent), combo_(new QComboBox(this)), listBox_(std::make_unique<CItemListBox>()) {
  // activated fires on a user's choice, not on a programmatic selection.
  connect(combo_, &QComboBox::activated, this, [this] { SendCommand(ItemEvent::Change); });
}

CPnItemComboBox::~CPnItemComboBox() = default;

void CPnItemComboBox::resizeEvent(QResizeEvent* event) {
  CPnItem::resizeEvent(event);
  combo_->setGeometry(rect());
}

// The key travels as item data, and the return value is the new entry's index.
int CPnItemComboBox::AddString(const QString& text, const QString& key) {
  combo_->addItem(text, key);
  return combo_->count() - 1;
}

void CPnItemComboBox::DeleteStringAll() { combo_->clear(); }

int CPnItemComboBox::GetStringNumber() const { return combo_->count(); }

QString CPnItemComboBox::GetString(int index) const { return combo_->itemText(index); }

QString CPnItemComboBox::GetKey(int index) const { return combo_->itemData(index).toString(); }

QString CPnItemComboBox::GetSelectedString() const { return combo_->currentText(); }

int CPnItemComboBox::GetSelectedIndex() const { return combo_->currentIndex(); }

bool CPnItemComboBox::SelectString(int index) {
  // An out-of-range index changes nothing. The blocker keeps the combo's signals quiet while the
  // code sets the selection.
  if (index < 0 || index >= combo_->count()) return false;
  const QSignalBlocker block(combo_);
  combo_->setCurrentIndex(index);
  return true;
}

// --- picture --------------------------------------------------------------------------------

void CPnItemDrawDIB::Reset() {
  image_ = QImage();
  update();
}

// A zero or negative width or height takes the item's own size. An unreadable file returns false
// and keeps the old image. For example, a 400x200 file in a 100x100 box is stored at 100x50.
bool CPnItemDrawDIB::LoadPicture(const QString& path, int width, int height) {
  QImage image(path);
  if (image.isNull()) return false;
  const QSize box(width > 0 ? width : this->width(), height > 0 ? height : this->height());
  if (box.isValid() && !box.isEmpty()) {
    image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  SetImage(image);
  return true;
}

void CPnItemDrawDIB::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void CPnItemDrawDIB::OnDraw(QPainter& painter, const QRect& rect) {
  if (background_) painter.fillRect(rect, backgroundColor_);
  CPnItem::OnDraw(painter, rect);
  if (image_.isNull()) return;
  // An image that fits is drawn at its own size; a larger one shrinks with its aspect kept, then
  // it is centred. For example, a 200x100 image in a 100x80 rect becomes 100x50 at a y offset of
  // 15.
  QSize size = image_.size().scaled(rect.size(), Qt::KeepAspectRatio);
  if (image_.width() <= rect.width() && image_.height() <= rect.height()) size = image_.size();
  const QRect target(rect.x() + (rect.width() - size.width()) / 2,
                     rect.y() + (rect.height() - size.height()) / 2, size.width(), size.height());
  painter.drawImage(target, image_);
}
