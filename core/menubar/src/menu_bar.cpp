/*
 * Draws the skinned menu bar and runs its drop-downs. CPnItemMenuBar builds a CMyCoolBar from the
 * menu resource and the skin picture, and wires the CMenuBar callbacks to its virtuals and to the
 * window's CMenuCommandTarget. CMenuBar keeps a tracking state: none, button (keyboard selection)
 * or menu (a drop-down open). TrackPopup shows drop-downs in a loop while PopupFilter routes
 * application input to OnMenuInput. OnMenuInput switches buttons by setting nextButton_ and
 * closing the active popups. PreTranslateFrameMessage handles Alt, F10 and mnemonics before the
 * focused widget does.
 */
#include "menubar/menu_bar.h"

#include "brindle/menu.h"
#include "platform/resources.h"
#include "stage/stage.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int kButtonPadding = 9;   // blank on each side of a button's text
constexpr int kFirstButtonX = 4;
constexpr int kMenuFontPoints = 9;  // |13| x 3 / 4
constexpr int kMenuIdPhoto = 216;
constexpr int kMenuIdVideo = 217;
constexpr int kMenuIdFeeds = 115;

// Light adds 63, capped at 255. Dark subtracts 64, floored at 0. For example, a channel of 60
// gives 123 and 0.
int channelLight(int c) { return std::min(c + 63, 255); }
int channelDark(int c) { return c < 64 ? 0 : c - 64; }

// Qt's text with "&" marks: the mnemonic letter, upper case; null when none.
QChar mnemonicOf(const QString& text) {
  // A doubled "&&" is a literal ampersand and is skipped, and a trailing "&" marks nothing. In
  // "&&Save &As" the mnemonic is 'A'.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text.at(i) != QLatin1Char('&')) continue;
    if (text.at(i + 1) == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text.at(i + 1).toUpper();
  }
  return {};
}

// Each "&" that has a character after it is dropped and that character is kept. "F&ile" gives
// "File", "&&" gives "&", and a trailing "&" stays.
QString withoutMarks(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out.append(text.at(i));
  }
  return out;
}

// These Qt key codes equal the ASCII codes, so mnemonicButton can turn the key into a QChar
// directly.
bool isLetterOrDigitKey(int key) {
  return (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
}

}  // namespace

// For example, 0xF0F0F0 gives a light edge of 255 per channel and a dark edge of 176. That dark
// edge passes the near-white test and becomes 129.
EdgePair EdgeColorPair(QRgb c) {
  const int r = qRed(c), g = qGreen(c), b = qBlue(c);
  EdgePair pair;
  pair.light = qRgb(channelLight(r), channelLight(g), channelLight(b));
  int dr = channelDark(r), dg = channelDark(g), db = channelDark(b);
  // A near-white background would leave the dark edge invisible.
  if (dr >= 176 && dg >= 176 && db >= 176) {
    dr -= 47;
    dg -= 47;
    db -= 47;
  }
  pair.dark = qRgb(dr, dg, db);
  return pair;
}

// Stands for the message-filter hook while a drop-down is open.
class CMenuBar::PopupFilter : public QObject {
 public:
  explicit PopupFilter(CMenuBar* bar) : bar_(bar) {}
  // Installed on the application only while a drop-down is open, so it sees every object's events.
  // A true result consumes the event.
  bool eventFilter(QObject* target, QEvent* event) override {
    return bar_->OnMenuInput(target, event);
  }

 private:
  CMenuBar* bar_;
};

// The edges start from the palette's button colour until a skin replaces them.
CMenuBar::CMenuBar(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  SetMenuFont(QString(), kMenuFontPoints);
  const EdgePair face = EdgeColorPair(palette().color(QPalette::Button).rgb());
  edges_ = {face, face, face, face};
}

// Each button keeps its index into menu_, so entries skipped for lacking text do not shift which
// drop-down a button opens. Hot, open and tracking state are reset, because the old indices no
// longer hold.
std::vector<lp::MenuEntry> CMenuBar::LoadMenuButtons(std::vector<lp::MenuEntry> menu) {
  std::vector<lp::MenuEntry> previous = std::move(menu_);
  menu_ = std::move(menu);
  buttons_.clear();
  for (size_t i = 0; i < menu_.size(); ++i) {
    if (menu_[i].text.isEmpty()) continue;  // an entry without text has no button
    buttons_.push_back({menu_[i].text, static_cast<int>(i), {}});
  }
  hot_ = -1;
  openButton_ = -1;
  state_ = TrackNone;
  layoutButtons();
  return previous;
}

QString CMenuBar::ButtonText(int button) const {
  return button >= 0 && button < ButtonCount() ? withoutMarks(buttons_[button].text) : QString();
}

QRect CMenuBar::ButtonRect(int button) const {
  return button >= 0 && button < ButtonCount() ? buttons_[button].rect : QRect();
}

void CMenuBar::SetMenuFont(const QString& name, int pointSize) {
  font_ = name.isEmpty() ? QApplication::font() : QFont(name);
  font_.setPointSize(pointSize);
  setFont(font_);
  layoutButtons();
}

void CMenuBar::SetButtonHeight(int height) {
  buttonHeight_ = height;
  layoutButtons();
}

// Buttons are laid left to right from x = 4, each the text width plus 18. A 24-pixel "File" is 42
// wide, and the next button starts at 46.
void CMenuBar::layoutButtons() {
  const QFontMetrics metrics(font_);
  int x = kFirstButtonX;
  for (Button& b : buttons_) {
    const int width = metrics.horizontalAdvance(withoutMarks(b.text)) + 2 * kButtonPadding;
    b.rect = QRect(x, 0, width, buttonHeight_);
    x += width;
  }
  updateGeometry();
  update();
}

// The width is the last button's exclusive right edge plus a 4-pixel margin.
QSize CMenuBar::sizeHint() const {
  const int right = buttons_.empty() ? 0 : buttons_.back().rect.right() + 1;
  return {right + kFirstButtonX, buttonHeight_};
}

int CMenuBar::buttonAt(QPoint point) const {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (buttons_[i].rect.contains(point)) return i;
  }
  return -1;
}

void CMenuBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  for (int i = 0; i < ButtonCount(); ++i) {
    const QRect r = buttons_[i].rect;
    // Only the open button of a running drop-down draws pressed, and a pressed button never also
    // draws hot.
    const bool pressed = pressed_ && i == openButton_;
    const bool hot = !pressed && i == hot_;
    if (hot || pressed) {
      // The fill stops one pixel short on the right and bottom, where the edge lines go.
      painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, r.height() - 1),
                       QColor::fromRgb(kMenuButtonFill));
    }
    QRect text = r;
    if (pressed) text.translate(1, 1);
    painter.setPen(textColor_);
    painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                     buttons_[i].text);
    if (!hot && !pressed) continue;
    // Raised edges while hot, sunken while pressed.
    const int right = r.right(), bottom = r.bottom();
    const auto edge = [&](int index, bool light) {
      painter.setPen(QColor::fromRgb(light ? edges_[index].light : edges_[index].dark));
    };
    // Hot draws the top and left edges light and the right and bottom dark. Pressed swaps them to
    // look sunken.
    edge(0, hot);
    painter.drawLine(right, r.top(), r.left(), r.top());
    edge(1, hot);
    painter.drawLine(r.left(), r.top() + 1, r.left(), bottom);
    edge(2, !hot);
    painter.drawLine(right, r.top(), right, bottom);
    edge(3, !hot);
    painter.drawLine(right, bottom, r.left(), bottom);
  }
}

void CMenuBar::mousePressEvent(QMouseEvent* event) {
  const int button = buttonAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && button >= 0) {
    TrackPopup(button);
    return;
  }
  QWidget::mousePressEvent(event);
}

void CMenuBar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // In keyboard mode the highlight moves only when the pointer really moves onto a button. A move
  // event at the same position, or one off the buttons, keeps the key-chosen button.
  if (state_ == TrackButton) {
    if (pos != lastMouse_) {
      const int button = buttonAt(pos);
      if (button >= 0) hot_ = button;
    }
  } else if (state_ == TrackNone) {
    hot_ = buttonAt(pos);
  }
  lastMouse_ = pos;
  update();
}

void CMenuBar::leaveEvent(QEvent*) {
  // While a button is tracked or a menu is open, leaving keeps the highlight.
  if (state_ == TrackNone) {
    hot_ = -1;
    update();
  }
}

bool CMenuBar::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) leaveEvent(event);
  return QWidget::event(event);
}

void CMenuBar::setTrackingState(int state, int button) {
  // When the state does not change, only the hot button moves. Nothing is cleared, and TrackNone
  // leaves hot_ as it was.
  if (state == state_) {
    if (state != TrackNone) hot_ = button;
    update();
    return;
  }
  state_ = state;
  hot_ = state == TrackNone ? -1 : button;
  if (state == TrackMenu) {
    escape_ = false;
    openButton_ = button;
  }
  update();
}

void CMenuBar::toggleButtonMode() {
  // From none this enters keyboard mode on the first button. From keyboard mode it leaves. While a
  // menu is open it does nothing.
  if (state_ == TrackNone && ButtonCount() > 0) {
    setTrackingState(TrackButton, 0);
  } else if (state_ == TrackButton) {
    setTrackingState(TrackNone, -1);
  }
}

int CMenuBar::mnemonicButton(QChar key) const {
  for (int i = 0; i < ButtonCount(); ++i) {
    if (mnemonicOf(buttons_[i].text) == key.toUpper()) return i;
  }
  return -1;
}

void CMenuBar::requestPopup(int button) {
  // nextButton_ is recorded, then every popup closes, so TrackPopupMenu returns and TrackPopup's
  // loop opens the next button.
  if (button == openButton_) return;
  nextButton_ = button;
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

void CMenuBar::TrackPopup(int button) {
  // onCommand may destroy this bar, so alive is checked before any member is touched afterwards.
  const QPointer<CMenuBar> alive(this);
  while (button >= 0 && button < ButtonCount()) {
    nextButton_ = -1;
    pressed_ = true;
    setTrackingState(TrackMenu, button);
    openButton_ = button;
    repaint();
    // The children are copied, so onSubMenuOpen can change them without changing menu_.
    std::vector<lp::MenuEntry> entries = menu_[buttons_[button].entry].children;
    if (onSubMenuOpen) onSubMenuOpen(button, entries);
    int id = 0;
    {
      // Gone before the command runs: a command may close the window and delete this bar with
      // its children.
      BrindleMenu menu(this);
      menu.Attach(entries);
      openMenu_ = &menu;
      PopupFilter filter(this);
      qApp->installEventFilter(&filter);
      id = menu.TrackPopupMenu(mapToGlobal(buttons_[button].rect.bottomLeft()));
      qApp->removeEventFilter(&filter);
      openMenu_ = nullptr;
    }
    if (onSubMenuClose) onSubMenuClose(button);
    pressed_ = false;
    const bool escaped = escape_;
    // After Escape the same button stays hot in keyboard mode. Otherwise the state is none and
    // hot_ is left unchanged.
    state_ = TrackNone;  // so the next state is taken freshly
    setTrackingState(escaped ? TrackButton : TrackNone, button);
    openButton_ = -1;
    // The command runs only once the menu is gone and the state is reset.
    if (id != 0 && onCommand) onCommand(id);
    if (!alive) return;
    // This is -1 unless requestPopup named another button while the menu was open, and -1 ends the
    // loop.
    button = nextButton_;
  }
}

bool CMenuBar::OnMenuInput(QObject* target, QEvent* event) {
  auto* menu = qobject_cast<QMenu*>(target);
  switch (event->type()) {
    case QEvent::KeyPress: {
      if (!menu) return false;
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Escape) {
        // Escape is only recorded and passes on, so the menu still closes itself. TrackPopup then
        // returns to keyboard mode.
        escape_ = true;
        return false;
      }
      const int count = ButtonCount();
      if (key == Qt::Key_Left && menu == openMenu_) {
        // Left wraps: with 3 buttons, 0 goes to 2. Left acts only in the top-level drop-down, so a
        // submenu still handles Left itself.
        requestPopup((openButton_ + count - 1) % count);
        return true;
      }
      if (key == Qt::Key_Right) {
        const QAction* active = menu->activeAction();
        // Right moves to the next button unless the active item opens an enabled submenu.
        if (!active || !active->menu() || !active->isEnabled()) {
          requestPopup((openButton_ + 1) % count);
          return true;
        }
      }
      return false;
    }
    case QEvent::MouseButtonPress: {
      const QPoint pos = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      // A press on the open button closes the drop-down without opening another, and the press is
      // consumed.
      if (buttonAt(pos) == openButton_ && openButton_ >= 0) {
        nextButton_ = -1;
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        return true;
      }
      return false;
    }
    case QEvent::MouseMove: {
      const QPoint pos = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      // Moving onto another button switches the drop-down. The move still reaches the menu.
      if (pos == lastMouse_) return false;
      lastMouse_ = pos;
      const int button = buttonAt(pos);
      if (button >= 0 && button != openButton_) requestPopup(button);
      return false;
    }
    default:
      return false;
  }
}

bool CMenuBar::PreTranslateFrameMessage(QObject* target, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool press = type == QEvent::KeyPress;
    // Alt alone, or F10 without Shift, Ctrl or Alt, counts as the menu key.
    const bool menuKey = key->key() == Qt::Key_Alt ||
                         (key->key() == Qt::Key_F10 &&
                          !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)));
    if (menuKey) {
      if (press) {
        // A press arms the toggle, unless it is an auto-repeat. The release toggles keyboard mode
        // only when no other key came in between, since any other key clears altAlone_ below. Both
        // press and release are consumed.
        altAlone_ = !key->isAutoRepeat();
      } else if (altAlone_) {
        altAlone_ = false;
        toggleButtonMode();
      }
      return true;
    }
    if (!press) return false;
    altAlone_ = false;
    const int count = ButtonCount();
    if (state_ == TrackButton && count > 0) {
      switch (key->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Space:  // no system menu to open on Linux
          setTrackingState(TrackNone, -1);
          return true;
        case Qt::Key_Left:
          // Left and Right wrap, so with 4 buttons, Left on 0 goes to 3.
          setTrackingState(TrackButton, (hot_ + count - 1) % count);
          return true;
        case Qt::Key_Right:
          setTrackingState(TrackButton, (hot_ + 1) % count);
          return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
          // Up and Down open the hot button, or the first when none is hot.
          TrackPopup(std::max(hot_, 0));
          return true;
        default:
          break;
      }
    }
    const bool alt = mods & Qt::AltModifier;
    // Mnemonics work with Alt or in keyboard mode. In keyboard mode an unknown letter without Alt
    // beeps and is consumed, while with Alt it passes on.
    if (isLetterOrDigitKey(key->key()) && (alt || state_ == TrackButton)) {
      const int button = mnemonicButton(QChar(key->key()));
      if (button >= 0) {
        TrackPopup(button);
        return true;
      }
      if (state_ == TrackButton && !alt) {
        QApplication::beep();
        return true;
      }
      return false;
    }
    // Any other key leaves button or menu tracking and passes on.
    if (state_ > TrackNone) setTrackingState(TrackNone, -1);
    return false;
  }
  // A press anywhere but the bar ends tracking. Pointer movement elsewhere in keyboard mode clears
  // the highlight.
  if (type == QEvent::MouseButtonPress && target != this && state_ > TrackNone) {
    setTrackingState(TrackNone, -1);
  } else if (type == QEvent::MouseMove && target != this && state_ == TrackButton) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    if (pos != lastMouse_) {
      hot_ = -1;
      update();
    }
  }
  return false;
}

CMyCoolBar::CMyCoolBar(QWidget* parent) : QWidget(parent), menuBar_(this) {}

bool CMyCoolBar::CreateBar(std::vector<lp::MenuEntry> menu) {
  menuBar_.LoadMenuButtons(std::move(menu));
  menuBar_.SetButtonHeight(bandHeight_);
  menuBar_.setGeometry(0, 0, width(), bandHeight_);
  return true;
}

void CMyCoolBar::SetSkin(const QImage& picture, QColor textColor, const QString& fontName,
                         int pointSize) {
  menuBar_.SetTextColor(textColor);
  menuBar_.SetMenuFont(fontName, pointSize);
  if (picture.isNull()) return;
  background_ = QPixmap::fromImage(picture);
  // The picture sets the band's height. The top edge takes its colours from pixel (0, 0), and the
  // other three from the pixel halfway down the left column.
  bandHeight_ = picture.height();
  menuBar_.SetButtonHeight(bandHeight_);
  const QRgb c0 = picture.pixel(0, 0);
  const QRgb c1 = picture.pixel(0, (picture.height() - 1) / 2);
  menuBar_.SetEdgeColors({EdgeColorPair(c0), EdgeColorPair(c1), EdgeColorPair(c1), EdgeColorPair(c1)});
  menuBar_.setGeometry(0, 0, width(), bandHeight_);
  update();
}

void CMyCoolBar::paintEvent(QPaintEvent*) {
  // Without a picture the band stays unpainted.
  if (background_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(QRect(0, 0, width(), bandHeight_), background_);
}

void CMyCoolBar::resizeEvent(QResizeEvent*) { menuBar_.setGeometry(0, 0, width(), bandHeight_); }

CPnItemMenuBar::CPnItemMenuBar(QWidget* parent) : CPnItemPlain(parent) {
  AddFormat(QStringLiteral("MenuBarBMP"));
}

CPnItemMenuBar::~CPnItemMenuBar() = default;

void CPnItemMenuBar::OnXMLLoadEnd() {
  CPnItemPlain::OnXMLLoadEnd();
  CreateMenuBar(type_);
}

// Types 2 and any unknown type leave type_ as it was. An unknown type loads the photo menu.
int CPnItemMenuBar::GetMenuResourceId(int type) {
  switch (type) {
    case 0:
      type_ = 0;
      return kMenuIdPhoto;
    case 1:
      type_ = 1;
      return kMenuIdVideo;
    case 2:
      return kMenuIdFeeds;
    default:
      return kMenuIdPhoto;
  }
}

void CPnItemMenuBar::CreateMenuBar(int type) {
  // delete rather than deleteLater removes the old bar now. The QPointer then reads null.
  delete coolBar_.data();  // at once: the bar of the other page must not stay behind
  const int id = GetMenuResourceId(type);
  std::vector<lp::MenuEntry> menu;
  // Without a resource bundle the menu is empty and the bar has no buttons.
  if (lp::ResourceBundle* bundle = lp::appResources()) menu = bundle->menu(id);
  OnMenuLoaded(menu);
  coolBar_ = new CMyCoolBar(this);
  coolBar_->setGeometry(rect());
  coolBar_->CreateBar(std::move(menu));
  QImage picture;
  const QString node = GetNodeText(QStringLiteral("MenuBarBMP"));
  // The picture path is the stage's data path followed by the node text. With no node or no stage
  // the picture stays null, and SetSkin keeps the default band height of 20.
  if (!node.isEmpty() && GetStage()) picture = lp::loadPicture(GetStage()->GetDataPath() + node);
  coolBar_->SetSkin(picture, Qt::white, QString(), kMenuFontPoints);
  CMenuBar* bar = coolBar_->GetMenuBar();
  // The bar is a child of the cool bar, which is a child of this item, so these captures of this
  // do not outlive it.
  bar->onSubMenuOpen = [this](int index, std::vector<lp::MenuEntry>& entries) {
    OnSubMenuOpen(index, entries);
  };
  bar->onSubMenuClose = [this](int index) { OnSubMenuClose(index); };
  bar->onCommand = [this](int id) { sendCommand(id); };
  coolBar_->show();
}

void CPnItemMenuBar::OnSubMenuOpen(int, std::vector<lp::MenuEntry>& entries) {
  CItem::UpdatePopupMenu(*this, entries);
}

bool CPnItemMenuBar::TranslateMenuKey(QObject* target, QEvent* event) {
  return coolBar_ && coolBar_->GetMenuBar()->PreTranslateFrameMessage(target, event);
}

void CPnItemMenuBar::RedrawMenuBar() {
  if (!coolBar_) return;
  coolBar_->update();
  coolBar_->GetMenuBar()->update();
}

void CPnItemMenuBar::resizeEvent(QResizeEvent* event) {
  CPnItemPlain::resizeEvent(event);
  if (coolBar_) coolBar_->setGeometry(rect());
}

void CPnItemMenuBar::sendCommand(int id) {
  // The command goes to the top-level window when it implements CMenuCommandTarget, and is dropped
  // otherwise.
  if (auto* target = dynamic_cast<CMenuCommandTarget*>(window())) target->OnMenuCommand(id);
}

void RegisterMenuBarItem() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMenuBar"),
                                           [] { return new CPnItemMenuBar; });
}
