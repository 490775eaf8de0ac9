#include "menubar/menu_bar.h"

#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include "key_click.h"

#include <gtest/gtest.h>

namespace {

lp::MenuEntry popup(const QString& text, std::vector<lp::MenuEntry> children = {}) {
  lp::MenuEntry e;
  e.popup = true;
  e.text = text;
  e.children = std::move(children);
  return e;
}

lp::MenuEntry command(int id, const QString& text) {
  lp::MenuEntry e;
  e.id = id;
  e.text = text;
  return e;
}

TEST(MenuBar, EdgeColourPairs) {
  struct Case {
    QRgb colour, light, dark;
  } cases[] = {
      {qRgb(255, 255, 255), qRgb(255, 255, 255), qRgb(144, 144, 144)},
      {qRgb(63, 64, 0), qRgb(126, 127, 63), qRgb(0, 0, 0)},
      {qRgb(240, 240, 240), qRgb(255, 255, 255), qRgb(129, 129, 129)},  // 176 each: lowered
      {qRgb(239, 240, 240), qRgb(255, 255, 255), qRgb(175, 176, 176)},  // one below 176: kept
      {qRgb(0x3C, 0x4E, 0x62), qRgb(0x7B, 0x8D, 0xA1), qRgb(0, 14, 34)},
  };
  for (const Case& c : cases) {
    const EdgePair pair = EdgeColorPair(c.colour);
    EXPECT_EQ(pair.light, c.light) << std::hex << c.colour;
    EXPECT_EQ(pair.dark, c.dark) << std::hex << c.colour;
  }
}

TEST(MenuBar, ButtonsOnlyForEntriesWithText) {
  CMenuBar bar;
  bar.LoadMenuButtons({popup("&File"), popup(QString()), popup("&Edit"), popup("&Edit")});
  ASSERT_EQ(bar.ButtonCount(), 3);
  EXPECT_EQ(bar.ButtonText(0), "File");
  EXPECT_EQ(bar.ButtonText(2), "Edit");
  EXPECT_LT(bar.ButtonRect(0).right(), bar.ButtonRect(1).left());
}

// Alt alone enters button mode on the first button; arrows move it, wrapping; Alt again ends it.
TEST(MenuBar, KeyboardButtonMode) {
  CMenuBar bar;
  bar.LoadMenuButtons({popup("&File"), popup("&Edit"), popup("&Help")});
  const auto send = [&bar](QEvent::Type type, int key, Qt::KeyboardModifiers mods = {}) {
    QKeyEvent event(type, key, mods);
    return bar.PreTranslateFrameMessage(&bar, &event);
  };
  EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier));
  EXPECT_TRUE(send(QEvent::KeyRelease, Qt::Key_Alt));
  EXPECT_EQ(bar.TrackingStateNow(), CMenuBar::TrackButton);
  EXPECT_EQ(bar.HotButton(), 0);
  EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_Left));
  EXPECT_EQ(bar.HotButton(), 2);
  EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_Right));
  EXPECT_EQ(bar.HotButton(), 0);
  EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_Q));  // no such mnemonic: a beep, used
  EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier));
  EXPECT_TRUE(send(QEvent::KeyRelease, Qt::Key_Alt));
  EXPECT_EQ(bar.TrackingStateNow(), CMenuBar::TrackNone);
  // Outside button mode an ordinary key is not the bar's.
  EXPECT_FALSE(send(QEvent::KeyPress, Qt::Key_A));
}

// A drop-down gets the owner's update pass; Esc returns to button mode on the same button, a
// chosen entry reaches the owner as a command.
TEST(MenuBar, PopupLoop) {
  CMenuBar bar;
  bar.show();
  bar.LoadMenuButtons({popup("&File", {command(40031, "&Add"), command(40029, "E&xit")}),
                       popup("&Edit", {command(40089, "Select &all")})});
  std::vector<int> opened, commands;
  bar.onSubMenuOpen = [&](int button, std::vector<lp::MenuEntry>& entries) {
    opened.push_back(button);
    entries[0].enabled = false;
  };
  bar.onCommand = [&](int id) { commands.push_back(id); };
  bool firstDisabled = false;
  QTimer::singleShot(50, [&] {
    BrindleMenu* menu = bar.OpenMenu();
    ASSERT_NE(menu, nullptr);
    firstDisabled = !menu->actions().at(0)->isEnabled();
    keyClick(menu, Qt::Key_Escape);
  });
  bar.TrackPopup(1);
  EXPECT_TRUE(firstDisabled);
  EXPECT_EQ(bar.TrackingStateNow(), CMenuBar::TrackButton);
  EXPECT_EQ(bar.HotButton(), 1);
  // Right arrow on an entry without sub-menu moves to the next drop-down (wrapping to File).
  QTimer::singleShot(50, [&] {
    BrindleMenu* menu = bar.OpenMenu();
    ASSERT_NE(menu, nullptr);
    keyClick(menu, Qt::Key_Right);
    QTimer::singleShot(50, [&] {
      BrindleMenu* file = bar.OpenMenu();
      ASSERT_NE(file, nullptr);
      file->setActiveAction(file->actions().at(1));
      keyClick(file, Qt::Key_Return);
    });
  });
  bar.TrackPopup(1);
  EXPECT_EQ(opened, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(commands, std::vector<int>{40029});
  EXPECT_EQ(bar.TrackingStateNow(), CMenuBar::TrackNone);
}

// Lets the events run until window is the active one, for at most a minute.
bool becomesActive(QWidget* window) {
  QElapsedTimer waited;
  waited.start();
  while (!window->isActiveWindow() && waited.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return window->isActiveWindow();
}

// A button under the mouse is highlighted until a window (one a command opened) takes the
// activation: no leave event reaches the bar then.
TEST(MenuBar, AnotherActiveWindowEndsTheHighlight) {
  QWidget window;
  auto* bar = new CMenuBar(&window);
  bar->LoadMenuButtons({popup("&Tools", {command(40087, "&Wizard")})});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(becomesActive(&window));
  const QPoint at = bar->ButtonRect(0).center();
  QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  EXPECT_EQ(bar->HotButton(), 0);
  QWidget opened;
  opened.show();
  opened.activateWindow();
  ASSERT_TRUE(becomesActive(&opened));
  EXPECT_EQ(bar->HotButton(), -1);
}

// A command that closes the window takes the bar with it (File > Exit): the popup is gone by
// then and the loop touches nothing of the deleted bar.
TEST(MenuBar, CommandDeletingTheBar) {
  QWidget window;
  auto* bar = new CMenuBar(&window);
  window.show();
  bar->LoadMenuButtons({popup("&File", {command(40010, "E&xit")})});
  int chosen = 0;
  bar->onCommand = [&](int id) {
    chosen = id;
    delete bar;
  };
  QTimer::singleShot(50, [&] {
    BrindleMenu* menu = bar->OpenMenu();
    ASSERT_NE(menu, nullptr);
    menu->setActiveAction(menu->actions().at(0));
    keyClick(menu, Qt::Key_Return);
  });
  bar->TrackPopup(0);
  EXPECT_EQ(chosen, 40010);
  EXPECT_TRUE(window.findChildren<CMenuBar*>().isEmpty());
}

// A page switch replaces the bar and leaves no old bar behind; without a bar keys pass.
TEST(MenuBar, RebuildLeavesOneBar) {
  CPnItemMenuBar item;
  QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_FALSE(item.TranslateMenuKey(&item, &alt));
  item.CreateMenuBar(0);
  item.CreateMenuBar(1);
  item.CreateMenuBar(2);
  EXPECT_EQ(item.findChildren<CMyCoolBar*>().size(), 1);
  EXPECT_EQ(item.MenuType(), 1);  // the feed manager's bar keeps the page's type
  EXPECT_EQ(item.GetCoolBar()->GetMenuBar()->ButtonCount(), 0);  // no menu 115: an empty bar
}

}  // namespace
