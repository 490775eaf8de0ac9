// The skinned menu bar of the main window and the feed manager window: the stage item
// CPnItemMenuBar, the band CMyCoolBar that carries the background picture, and CMenuBar, a row
// of buttons whose drop-down menus are BrindleMenus, with the keyboard of a desktop menu bar.
#pragma once

#include "brindle/menu.h"
#include "platform/resources.h"
#include "stage/pn_item.h"
#include "stage_glue/page_interfaces.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <functional>
#include <vector>

class QKeyEvent;

// The window that receives the commands chosen in its menu bar (WM_COMMAND to the owner).
class CMenuCommandTarget {
 public:
  virtual ~CMenuCommandTarget() = default;
  virtual void OnMenuCommand(int id) = 0;
};

// Light and dark edge of a button drawn over a background of colour c (3D edges).
struct EdgePair {
  QRgb light = 0;
  QRgb dark = 0;
};
EdgePair EdgeColorPair(QRgb c);

// The hot and pressed button fill (0x3C4E62).
inline constexpr QRgb kMenuButtonFill = 0x3C4E62;

class CMenuBar : public QWidget {
  Q_OBJECT

 public:
  enum TrackingState { TrackNone = 0, TrackButton = 1, TrackMenu = 2 };

  explicit CMenuBar(QWidget* parent = nullptr);

  // Builds a button per top-level entry with a text; returns the previous entries.
  std::vector<lp::MenuEntry> LoadMenuButtons(std::vector<lp::MenuEntry> menu);
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  QString ButtonText(int button) const;
  QRect ButtonRect(int button) const;

  // Called with a drop-down's entries before it shows (the owner's update rules) and after it
  // closed; then with the chosen command.
  std::function<void(int button, std::vector<lp::MenuEntry>& entries)> onSubMenuOpen;
  std::function<void(int button)> onSubMenuClose;
  std::function<void(int id)> onCommand;

  void SetTextColor(QColor color) { textColor_ = color; update(); }
  void SetMenuFont(const QString& name, int pointSize);
  void SetButtonHeight(int height);
  void SetEdgeColors(const std::array<EdgePair, 4>& edges) { edges_ = edges; update(); }
  const std::array<EdgePair, 4>& EdgeColors() const { return edges_; }

  // Keys and mouse presses the application offers the bar before anyone else; true when used.
  bool PreTranslateFrameMessage(QObject* target, QEvent* event);
  // Input while a drop-down is open; true when used.
  bool OnMenuInput(QObject* target, QEvent* event);
  // The popup loop from button on.
  void TrackPopup(int button);

  int TrackingStateNow() const { return state_; }
  int HotButton() const { return hot_; }
  // The drop-down menu now open (null when none), for tests.
  BrindleMenu* OpenMenu() const { return openMenu_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // A window that a command opened takes the activation: no leave event follows, so the
  // highlight ends here.
  bool event(QEvent* event) override;

 private:
  struct Button {
    QString text;  // with "&"
    int entry = 0;
    QRect rect;
  };
  class PopupFilter;
  void layoutButtons();
  int buttonAt(QPoint point) const;
  void setTrackingState(int state, int button);
  void toggleButtonMode();
  void requestPopup(int button);
  int mnemonicButton(QChar key) const;

  std::vector<lp::MenuEntry> menu_;
  std::vector<Button> buttons_;
  QColor textColor_ = Qt::black;
  QFont font_;
  int buttonHeight_ = 20;
  std::array<EdgePair, 4> edges_{};  // top, left, right, bottom
  int state_ = TrackNone;
  int hot_ = -1;
  int openButton_ = -1;
  int nextButton_ = -1;
  bool pressed_ = false;
  bool escape_ = false;
  bool altAlone_ = false;
  QPoint lastMouse_;
  QPointer<BrindleMenu> openMenu_;
};

// The band that carries the menu bar over the background picture.
class CMyCoolBar : public QWidget {
  Q_OBJECT

 public:
  explicit CMyCoolBar(QWidget* parent = nullptr);
  bool CreateBar(std::vector<lp::MenuEntry> menu);
  // Text colour, font, and the background picture (null: none); the picture gives the band's
  // height and the buttons' edge colours.
  void SetSkin(const QImage& picture, QColor textColor, const QString& fontName, int pointSize);
  CMenuBar* GetMenuBar() { return &menuBar_; }
  int BandHeight() const { return bandHeight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CMenuBar menuBar_;
  QPixmap background_;
  int bandHeight_ = 20;
};

// The stage item "MenuBar" / "RSSMenuBar".
class CPnItemMenuBar : public CPnItemPlain, public CPnMenuBarHost {
  Q_OBJECT

 public:
  explicit CPnItemMenuBar(QWidget* parent = nullptr);
  ~CPnItemMenuBar() override;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemMenuBar"))

  void OnXMLLoadEnd() override;
  void CreateMenuBar(int type) override;
  // 216 photo (type 0), 217 video (type 1), 115 feed manager (type 2).
  virtual int GetMenuResourceId(int type);
  virtual void OnMenuLoaded(std::vector<lp::MenuEntry>& menu) {}
  // The drop-down's entries get the owning window's update rules.
  virtual void OnSubMenuOpen(int index, std::vector<lp::MenuEntry>& entries);
  virtual void OnSubMenuClose(int index) {}

  // A key or mouse press for the bar; true when it used it (false without a bar).
  bool TranslateMenuKey(QObject* target, QEvent* event);
  void RedrawMenuBar();

  CMyCoolBar* GetCoolBar() const { return coolBar_; }
  int MenuType() const { return type_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sendCommand(int id);
  QPointer<CMyCoolBar> coolBar_;
  int type_ = 0;
};

// Registers CPnItemMenuBar with the program's item factory.
void RegisterMenuBarItem();
