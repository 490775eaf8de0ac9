// How items follow the window's size, and how the keyboard moves over a stage: focus shown on
// every item that takes it, nothing under a cover reached.
#include "stage_support.h"

#include "test_support.h"

#include <QApplication>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <set>

namespace lp::test {
namespace {

// The tests rely on these rects. Cover and Label share Area's rect, Cover starts hidden, and
// Centred carries an empty anchor while Plain has none.
const char* kXml = R"(<?xml version="1.0" encoding="utf-8"?>
<Stage width="400" height="300">
  <Item name="Page" class="TestPage" rect="0,0,400,300" anchor="ltrb">
    <Item name="Centred" class="CPnItemTextBox" rect="150,60,100,40" anchor=""/>
    <Item name="Plain" class="CPnItemTextBox" rect="10,10,100,40"/>
    <Item name="Area" class="CPnItemWindow" rect="0,150,200,150">
      <Item name="Inner" class="CPnItemButton" rect="10,10,80,24" text="Inner">
        <Command event="click" handler="PressInner"/>
      </Item>
      <Item name="InnerList" class="CPnItemListView" rect="10,40,180,100">
        <Column name="FileName" number="1" title="Name" width="100"/>
      </Item>
    </Item>
    <Item name="Cover" class="CPnItemWindow" rect="0,150,200,150" visible="0"/>
    <Item name="Label" class="CPnItemTextBox" rect="0,150,200,150" passMouse="1"/>
    <Item name="Outside" class="CPnItemButton" rect="250,250,80,24" text="Outside"/>
  </Item>
</Stage>
)";

// The name of the item a focused widget belongs to (a list's view belongs to the list).
QString itemName(QWidget* widget) {
  // The walk climbs parents to the first CPnItem, so a list's inner view reports the list's name.
  // Focus outside any item gives an empty name.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* item = dynamic_cast<CPnItem*>(w)) return item->GetName();
  }
  return {};
}

// The accent colour of the focus ring somewhere in the picture.
bool showsFocusRing(QWidget* widget) {
  // grab renders the widget now, and each pixel is compared with the accent colour exactly.
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == QColor(0x3A, 0x7B, 0xD5)) return true;
    }
  }
  return false;
}

class KeyboardLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder_.path() / "stage.xml", kXml);
    ASSERT_TRUE(stage_.Create(&window_, QString::fromStdString((folder_.path() / "stage.xml").string()),
                              QString::fromStdString(folder_.path().string())));
    // Auto-resize is set before the first resize and show so that items follow the window from the
    // start.
    stage_.SetAutoResize(true);
    window_.resize(400, 300);
    window_.show();
    // Lets the show and layout finish before items are searched and measured.
    QCoreApplication::processEvents();
    page_ = stage_.Search<RecordingPage>(QStringLiteral("Page"), QStringLiteral("TestPage"));
    ASSERT_NE(page_, nullptr);
  }

  CPnItem* item(const char* name) { return stage_.Search<CPnItem>(QString::fromLatin1(name), QStringLiteral("CPnItem")); }

  // The items that Tab stops at, starting from the stage.
  std::set<QString> reachedByTab() {
    // Focus starts on the items window, so each Tab press moves to the next item that takes focus.
    stage_.GetItemsWnd()->setFocus(Qt::OtherFocusReason);
    std::set<QString> reached;
    // Twelve presses exceed the number of focusable items, so the cycle wraps and every stop is
    // seen, and the set drops repeats.
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(window_.focusWidget(), Qt::Key_Tab);
      reached.insert(itemName(window_.focusWidget()));
    }
    // Drops the empty name recorded when focus sat outside any item.
    reached.erase(QString());
    return reached;
  }

  ScopedRoot root_;
  TempFolder folder_;
  QWidget window_;
  RecordingStage stage_;
  RecordingPage* page_ = nullptr;
};

TEST_F(KeyboardLayoutTest, EmptyAnchorCentresAndNoAnchorKeepsLeftTop) {
  CPnItem* centred = item("Centred");
  CPnItem* plain = item("Plain");
  // The centre offset is taken at the starting size and must hold at each size. The last size
  // returns to 400 x 300.
  const QPoint offset = centred->geometry().center() - page_->rect().center();
  for (const QSize size : {QSize(600, 500), QSize(420, 340), QSize(400, 300)}) {
    window_.resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(centred->geometry().center() - page_->rect().center(), offset) << size.width();
    EXPECT_EQ(centred->size(), QSize(100, 40));
    // No anchor keeps the left-top position and size at every window size.
    EXPECT_EQ(plain->geometry(), QRect(10, 10, 100, 40)) << size.width();
  }
}

TEST_F(KeyboardLayoutTest, TabReachesNothingUnderAShownCover) {
  // The text boxes, Label included, are not Tab stops. Once Cover is shown, Inner and InnerList
  // under it are no longer reached, and hiding it brings them back.
  EXPECT_EQ(reachedByTab(), (std::set<QString>{"Inner", "InnerList", "Outside"}));
  item("Cover")->SetVisible(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(reachedByTab(), (std::set<QString>{"Outside"}));
  item("Cover")->SetVisible(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(reachedByTab(), (std::set<QString>{"Inner", "InnerList", "Outside"}));
}

TEST_F(KeyboardLayoutTest, KeysNoLongerReachAnItemOnceCovered) {
  CPnItem* inner = item("Inner");
  inner->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window_.focusWidget(), Qt::Key_Space);
  // One press on the focused button leaves one entry for Inner.
  EXPECT_EQ(page_->own({"Inner"}).size(), 1u);

  item("Cover")->SetVisible(true);
  QCoreApplication::processEvents();
  // Showing the cover must move focus off Inner, so the keys that follow must not add a second
  // entry.
  EXPECT_NE(itemName(window_.focusWidget()), QLatin1String("Inner"));
  QTest::keyClick(window_.focusWidget(), Qt::Key_Space);
  QTest::keyClick(window_.focusWidget(), Qt::Key_Return);
  EXPECT_EQ(page_->own({"Inner"}).size(), 1u);
}

TEST_F(KeyboardLayoutTest, FocusIsDrawnOnButtonsAndLists) {
  auto* list = stage_.Search<CPnItemListView>(QStringLiteral("InnerList"), QStringLiteral("CPnItemListView"));
  list->CreateElements(3);
  auto* view = list->findChild<QTreeView*>();  // the report view is shown
  ASSERT_NE(view, nullptr);
  struct Case {
    const char* name;
    QWidget* focused;
    QWidget* drawn;
    int currentElement;
  } cases[] = {{"button", item("Outside"), item("Outside"), -1},
               {"list without a current element", view, list, -1},
               {"list with a current element", view, list, 1}};
  for (const auto& c : cases) {
    // Only the third case sets a current element, and the earlier cases run with none.
    if (c.currentElement >= 0) view->setCurrentIndex(view->model()->index(c.currentElement, 0));
    stage_.GetItemsWnd()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // With focus on the items window no ring is drawn. For lists the ring is looked for on the
    // list item while focus goes to its inner view.
    EXPECT_FALSE(showsFocusRing(c.drawn)) << c.name;
    c.focused->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsFocusRing(c.drawn)) << c.name;
  }
}

}  // namespace
}  // namespace lp::test
