/*
 * Tests the stage layer's item list view against a stage built from kListXml. Before each test,
 * the fixture writes the XML to a temporary folder, creates the stage in a shown window and looks
 * up the recording page and both lists. Commands raised by the lists land in RecordingPage::seen,
 * and the event tests read them in order. Drawing is checked through pixels of grabbed images, not
 * through calls. CellTextTest drives CellTextLines directly to check how cell text is wrapped and
 * cut. RenameList checks that inline-edit hooks can put text back.
 */
#include "stage_support.h"

#include "platform/resources.h"
#include "test_support.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace lp::test {
namespace {

// Two lists share one page. The first has three columns, and the column numbered 0 is Thumb. The
// second declares header, element and dblclick commands whose target is ItemListView, so its
// commands arrive under that item name rather than its own.
const char* kListXml = R"(<?xml version="1.0" encoding="utf-8"?>
<Stage width="600" height="500">
  <Item name="Page" class="TestPage" rect="0,0,600,500">
    <Item name="ListView" class="CPnItemListView" rect="0,0,600,240" drag="1" drop="1">
      <Column name="FileName" number="1" title="Name" width="200"/>
      <Column name="Long" number="2" title="Length" width="80"/>
      <Column name="Thumb" number="0" title="" width="40"/>
    </Item>
    <Item name="ChannelItemListView" class="CPnItemListView" rect="0,250,600,240">
      <Column name="ItemTitle" number="1" width="200"/>
      <Command event="header" target="ItemListView" handler="SortChannelList"/>
      <Command event="element" target="ItemListView" handler="ProtectedFlg"/>
      <Command event="dblclick" target="ItemListView" handler="Click"/>
    </Item>
  </Item>
</Stage>
)";

// Collects element names in their current order, so a whole order can be compared against one
// QStringList.
QStringList names(const CPnItemListView& list) {
  QStringList result;
  for (int i = 0; i < list.GetElementCount(); ++i) result << list.GetElement(i)->GetName();
  return result;
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stage loads its layout from a file, so the XML must be on disk before Create. The same
    // folder is passed as the second argument.
    writeFile(folder_.path() / "list.xml", kListXml);
    ASSERT_TRUE(stage_.Create(&window_, QString::fromStdString((folder_.path() / "list.xml").string()),
                              QString::fromStdString(folder_.path().string())));
    // Sized and shown so the views get real geometry; the pixel, rectangle and drag tests depend
    // on row rectangles.
    window_.resize(600, 500);
    window_.show();
    page_ = stage_.Search<RecordingPage>(QStringLiteral("Page"), QStringLiteral("TestPage"));
    // The class name used here differs from the XML's CPnItemListView; the assert below fails
    // SetUp if this lookup finds nothing.
    list_ = stage_.Search<CPnItemListView>(QStringLiteral("ListView"), QStringLiteral("CItemListView"));
    channels_ = stage_.Search<CPnItemListView>(QStringLiteral("ChannelItemListView"), QStringLiteral("CPnItemListView"));
    // A failed lookup stops SetUp here, so test bodies can dereference the three pointers freely.
    ASSERT_TRUE(page_ && list_ && channels_);
  }

  // Creates count elements in one call, names them /v/0.mp4, /v/1.mp4 and so on, and puts the
  // plain index in the FileName column. Tests identify elements by that index text after
  // reordering.
  void fill(CPnItemListView* list, int count) {
    std::vector<CPnItemListViewElement*> made;
    // A failed ASSERT here leaves only fill; the calling test keeps running with whatever the list
    // holds.
    ASSERT_TRUE(list->CreateElements(count, &made));
    for (int i = 0; i < count; ++i) {
      made[static_cast<size_t>(i)]->SetName(QStringLiteral("/v/%1.mp4").arg(i));
      // The draw module holds the column texts; later GetText calls on the element read back what
      // is set here, as the 4999 check shows.
      CPnHookListViewElementDraw::CreateModule(made[static_cast<size_t>(i)])->SetText(QStringLiteral("FileName"), QString::number(i));
    }
  }

  // Members are built in declaration order and destroyed in reverse, so the stage goes first and
  // root, folder and window outlive it.
  ScopedRoot root_;
  TempFolder folder_;
  QWidget window_;
  RecordingStage stage_;
  RecordingPage* page_ = nullptr;
  CPnItemListView* list_ = nullptr;
  CPnItemListView* channels_ = nullptr;
};

// The vertical middle of the ink in a strip of an image, -1 when the strip is blank.
double inkMiddle(const QImage& image, const QRect& strip) {
  // first and last are the top and bottom rows with at least one pixel darker than mid-grey (gray
  // below 128). A row's scan stops at its first dark pixel, since one is enough.
  int first = -1, last = -1;
  for (int y = strip.top(); y <= strip.bottom(); ++y) {
    for (int x = strip.left(); x <= strip.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  // Example: ink on rows 40 to 50 gives 45.0. A strip with no dark pixel leaves first at -1 and
  // returns -1.
  return first < 0 ? -1 : (first + last) / 2.0;
}

// In report view a wrapped name (the name column's format) sits in the middle of its row like
// the single-line columns beside it.
TEST_F(ListViewTest, NameColumnLinesUpWithTheOtherColumns) {
  // Gives the name column the wrapped, centred format, so its cell is laid out by the multi-line
  // path while Long stays single-line.
  CPnHookListViewElementDraw::CTextSetting wrapped;
  wrapped.flag = true;
  wrapped.format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
  list_->SetTextSetting(QStringLiteral("FileName"), wrapped);
  fill(list_, 1);
  CPnHookListViewElementDraw::CreateModule(list_->GetElement(0))->SetText(QStringLiteral("Long"), QStringLiteral("12:34"));
  QApplication::processEvents();
  const QImage image = list_->grab().toImage();
  CItemListViewColumnInfo name, length;
  ASSERT_TRUE(list_->GetColumnInfo(QStringLiteral("FileName"), name));
  ASSERT_TRUE(list_->GetColumnInfo(QStringLiteral("Long"), length));
  const QHeaderView* header = list_->findChild<QHeaderView*>();
  ASSERT_NE(header, nullptr);
  // Rows begin just under the header, so mapping the header's bottom-left into list coordinates
  // gives the first row's top inside the grabbed image.
  const QPoint rowOrigin = header->mapTo(list_, QPoint(0, header->height()));
  const int top = rowOrigin.y(), height = list_->GetRowHeight();
  // Each strip is the column's cell inset by 4 pixels on both sides, keeping header edges and
  // neighbouring cells out of the scan.
  const double nameMiddle = inkMiddle(image, QRect(rowOrigin.x() + name.left + 4, top, name.right - name.left - 8, height));
  const double lengthMiddle =
      inkMiddle(image, QRect(rowOrigin.x() + length.left + 4, top, length.right - length.left - 8, height));
  // A blank strip gives -1, so these asserts make sure both texts were actually drawn before their
  // middles are compared.
  ASSERT_GT(nameMiddle, 0);
  ASSERT_GT(lengthMiddle, 0);
  // The two middles must be within 1.5 pixels of each other and within 3 of the row's centre. For
  // example, row top 24 and height 20 put the centre at 34.0.
  EXPECT_NEAR(nameMiddle, lengthMiddle, 1.5);
  EXPECT_NEAR(nameMiddle, top + height / 2.0, 3);
}

TEST_F(ListViewTest, FiveThousandElementsCreateSelectDeleteRename) {
  fill(list_, 5000);
  ASSERT_EQ(list_->GetElementCount(), 5000);
  EXPECT_EQ(list_->GetElement(4999)->GetText(QStringLiteral("FileName")), QLatin1String("4999"));

  // Selecting all and then clearing checks that the bulk calls reach every one of the 5000
  // elements.
  list_->SetSelectAll(true);
  EXPECT_EQ(list_->GetSelectedElementIndices().size(), 5000u);
  list_->SetSelectAll(false);
  list_->SetElementSelect(10, true);
  list_->SetElementSelect(4000, true);
  EXPECT_EQ(list_->GetSelectedElementIndices(), (std::vector<int>{10, 4000}));

  // Deleting from the back keeps the other selected index valid; handles of deleted elements die.
  const ItemHandle gone = list_->GetElement(4000)->GetHandle();
  ASSERT_TRUE(list_->DeleteElement(4000));
  // The handle was taken before the delete and now resolves to nullptr.
  EXPECT_EQ(gone.get(), nullptr);
  EXPECT_EQ(list_->GetElementCount(), 4999);
  EXPECT_EQ(list_->GetSelectedElementIndices(), (std::vector<int>{10}));
  list_->DeleteElement(0);
  // Removing index 0 shifts every later element down by one. The selection at 10 is now reported
  // at 9 and still names /v/10.mp4.
  EXPECT_EQ(list_->GetSelectedElementIndices(), (std::vector<int>{9}));
  EXPECT_EQ(list_->GetElement(9)->GetName(), QLatin1String("/v/10.mp4"));

  list_->GetElement(9)->SetName(QStringLiteral("/v/renamed.mp4"));
  EXPECT_EQ(list_->GetElement(9)->GetName(), QLatin1String("/v/renamed.mp4"));
  // Deleting everything also empties the selection list.
  list_->DeleteElementAll();
  EXPECT_EQ(list_->GetElementCount(), 0);
  EXPECT_TRUE(list_->GetSelectedElementIndices().empty());
}

// Selection changes given one call at a time give the same selection as their sum, also when
// the list changes before anyone has looked at the selection.
TEST_F(ListViewTest, ElementsRefuseChangesOffTheUiThread) {
  fill(list_, 1);
  CPnItemListViewElement* element = list_->GetElement(0);
  // With the threadsafe style, each EXPECT_DEATH re-runs the test binary in a child process, so
  // the extra thread dies there and not beside this fixture.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The setter must end the process with a message containing this text when it is called from a
  // thread other than the UI thread.
  EXPECT_DEATH(std::thread([&] { element->SetName(QStringLiteral("/v/other.mp4")); }).join(), "off the UI thread");
  EXPECT_DEATH(std::thread([&] { element->SetText(QStringLiteral("FileName"), QStringLiteral("x")); }).join(),
               "off the UI thread");
  // Both deaths happened in child processes, so the element in this process still has its first
  // name.
  EXPECT_EQ(element->GetName(), QStringLiteral("/v/0.mp4"));
}

// Each case starts from ten fresh elements. It checks both the list's reported indices and each
// element's own IsSelected, so the two must agree.
TEST_F(ListViewTest, SelectionCallsOneAtATimeAddUp) {
  using Steps = std::function<void(CPnItemListView&)>;
  struct Case {
    const char* name;
    Steps steps;
    std::vector<int> expected;
  } cases[] = {
      {"each in turn",
       [](auto& l) {
         for (int i = 0; i < 10; ++i) l.SetElementSelect(i, true);
       },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"gaps, a removal and a refill",
       [](auto& l) {
         for (int i : {0, 2, 4, 6, 8}) l.SetElementSelect(i, true);
         l.SetElementSelect(4, false);
         l.SetElementSelect(5, true);
       },
       {0, 2, 5, 6, 8}},
      {"the last call on a row wins",
       [](auto& l) {
         l.SetElementSelect(7, true);
         l.SetElementSelect(7, false);
         l.SetElementSelect(7, true);
       },
       {7}},
      {"an element in front deleted",
       [](auto& l) {
         for (int i : {3, 4, 5}) l.SetElementSelect(i, true);
         // Deleting element 0 shifts the selected 3, 4 and 5 to 2, 3 and 4.
         l.DeleteElement(0);
       },
       {2, 3, 4}},
      {"the selected element deleted",
       [](auto& l) {
         l.SetElementSelect(3, true);
         // Deleting the selected element leaves nothing selected; no neighbour inherits the
         // selection.
         l.DeleteElement(3);
       },
       {}},
      {"moved to the end",
       [](auto& l) {
         l.SetElementSelect(0, true);
         // An insert position of 10, the element count, moves element 0 to the end, and its
         // selection follows it to index 9.
         l.ReplaceOrder(10, {0});
       },
       {9}},
      {"select all, then one off",
       [](auto& l) {
         // Deselecting before select-all has no lasting effect: select-all selects 1 again, and
         // then only 2 is cleared.
         l.SetElementSelect(1, false);
         l.SetSelectAll(true);
         l.SetElementSelect(2, false);
       },
       {0, 1, 3, 4, 5, 6, 7, 8, 9}},
      {"cleared after calls",
       [](auto& l) {
         l.SetElementSelect(1, true);
         l.SetSelectAll(false);
       },
       {}},
      {"out of range refused", [](auto& l) { EXPECT_FALSE(l.SetElementSelect(10, true)); }, {}},
  };
  for (const auto& c : cases) {
    // Clearing elements and selection before each fill keeps one case's state out of the next.
    list_->DeleteElementAll();
    fill(list_, 10);
    c.steps(*list_);
    EXPECT_EQ(list_->GetSelectedElementIndices(), c.expected) << c.name;
    for (int i = 0; i < list_->GetElementCount(); ++i) {
      const bool expected = std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
      EXPECT_EQ(list_->GetElement(i)->IsSelected(), expected) << c.name << ", element " << i;
    }
  }
}

// The view shows what was selected even when no page asked the list about its selection.
TEST_F(ListViewTest, ViewsTakeSelectionCallsWithoutBeingAsked) {
  // Selects every even index one call at a time, with no page ever reading the selection back.
  fill(list_, 5000);
  for (int i = 0; i < 5000; i += 2) list_->SetElementSelect(i, true);
  // Runs pending events so any queued update reaches the tree view before its selection model is
  // read.
  QCoreApplication::processEvents();
  auto* view = list_->findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  // 2500 is half of 5000. The last selected row is 4998, and row 4999 must stay clear.
  ASSERT_EQ(rows.size(), 2500);
  EXPECT_TRUE(view->selectionModel()->isRowSelected(4998, {}));
  EXPECT_FALSE(view->selectionModel()->isRowSelected(4999, {}));
}

TEST_F(ListViewTest, ReplaceOrderMovesElementsAndTheirSelection) {
  fill(list_, 6);
  list_->SetElementSelect(4, true);
  struct Case {
    int insert;
    std::vector<int> indices;
    QStringList expected;
  } cases[] = {
      {0, {4}, {"4", "0", "1", "2", "3", "5"}},
      {6, {0, 1}, {"1", "2", "3", "5", "4", "0"}},
      {2, {5, 0}, {"2", "1", "0", "3", "5", "4"}},
      {99, {}, {"2", "1", "0", "3", "5", "4"}},
  };
  // The cases run in order on the same list, each starting from the previous order. Moved elements
  // keep their list order, not the order given. In the third case, from 1,2,3,5,4,0, indices {5,0}
  // name the texts 0 and 1, and the result places 1 then 0 before 3. Insert 99 with no indices
  // changes nothing.
  for (const auto& c : cases) {
    list_->ReplaceOrder(c.insert, c.indices);
    QStringList texts;
    for (int i = 0; i < list_->GetElementCount(); ++i) texts << list_->GetElement(i)->GetText(QStringLiteral("FileName"));
    EXPECT_EQ(texts, c.expected) << c.insert;
  }
  // The selection follows its element.
  ASSERT_EQ(list_->GetSelectedElementIndices().size(), 1u);
  // Text 4 began selected at index 4. After the three moves it sits at index 5 and is still the
  // only selection.
  EXPECT_EQ(list_->GetElement(list_->GetSelectedElementIndex())->GetText(QStringLiteral("FileName")), QLatin1String("4"));
}

TEST_F(ListViewTest, SetOrderPlacesEveryElementInOneStepOrRefusesABadOrder) {
  fill(list_, 4);
  list_->SetElementSelect(1, true);
  // Entry i names the old index that goes to position i, so {3,1,0,2} puts old 3 first. Old 1
  // stays at position 1, and so does the selection.
  ASSERT_TRUE(list_->SetOrder({3, 1, 0, 2}));
  EXPECT_EQ(names(*list_), (QStringList{"/v/3.mp4", "/v/1.mp4", "/v/0.mp4", "/v/2.mp4"}));
  EXPECT_EQ(list_->GetSelectedElementIndices(), (std::vector<int>{1}));
  // Each bad order is refused whole: one too short, one with a duplicate, one with an index past
  // the end and one with a negative index. The names check afterwards shows nothing moved.
  for (const std::vector<int>& bad : {std::vector<int>{0, 1, 2}, {0, 1, 2, 2}, {0, 1, 2, 4}, {-1, 0, 1, 2}})
    EXPECT_FALSE(list_->SetOrder(bad));
  EXPECT_EQ(names(*list_), (QStringList{"/v/3.mp4", "/v/1.mp4", "/v/0.mp4", "/v/2.mp4"}));
}

TEST_F(ListViewTest, HeaderClickRaisesTheDeclaredSortHandlerAndNeverSorts) {
  fill(list_, 3);
  // Reordering first means any sorting done by the list itself would show up in the final order
  // check.
  list_->ReplaceOrder(0, {2});
  const QStringList before = names(*list_);
  // Header indices follow the declared column order: 1 is Long, 2 is Thumb, and 0 on the channels
  // list is ItemTitle. The parameter carries the column name.
  list_->RaiseHeaderClick(1);
  list_->RaiseHeaderClick(2);  // not sortable: number 0
  channels_->RaiseHeaderClick(0);
  // Only two commands arrive, because the click on Thumb raises nothing.
  ASSERT_EQ(page_->seen.size(), 2u);
  EXPECT_EQ(page_->seen[0].itemName, QLatin1String("ListView"));
  EXPECT_EQ(page_->seen[0].handlerName, QLatin1String("SortFileList"));
  EXPECT_EQ(page_->seen[0].parameter, QLatin1String("Long"));
  // The channels list's command comes under its declared target, ItemListView, with the handler
  // from its header Command.
  EXPECT_EQ(page_->seen[1].itemName, QLatin1String("ItemListView"));
  EXPECT_EQ(page_->seen[1].handlerName, QLatin1String("SortChannelList"));
  EXPECT_EQ(page_->seen[1].parameter, QLatin1String("ItemTitle"));
  EXPECT_EQ(names(*list_), before);

  // A mode set on the column through the header object is read back by the list under the column's
  // name.
  list_->GetColumnHeader()->GetColumn(QStringLiteral("Long"))->SetItemMode(QStringLiteral("CheckDown"));
  EXPECT_EQ(list_->GetColumnMode(QStringLiteral("Long")), QLatin1String("CheckDown"));
}

TEST_F(ListViewTest, ElementEventsCarryTheElementAsSender) {
  fill(list_, 3);
  fill(channels_, 2);
  // This point lies 5,7 from row 1's top-left, and the Menu parameter reports it relative to that
  // corner.
  const QPoint inRow = list_->ElementRect(1).topLeft() + QPoint(5, 7);
  list_->RaiseDoubleClick(1);
  list_->RaiseContextMenu(1, inRow, false);
  // Called with the last argument true and no point, the command reports its position as -1,-1.
  list_->RaiseContextMenu(1, {}, true);
  channels_->RaiseElementClick(0, channels_->ElementRect(0).topLeft() + QPoint(12, 9));
  // Exactly four commands arrive, in the order they were raised.
  ASSERT_EQ(page_->seen.size(), 4u);
  struct Expect {
    const char* item;
    const char* handler;
    const char* parameter;
    CItem* sender;
  } expected[] = {
      {"ListView", "DblClk", "", list_->GetElement(1)},
      {"ListView", "Menu", "5,7", list_->GetElement(1)},
      {"ListView", "Menu", "-1,-1", list_->GetElement(1)},
      {"ItemListView", "ProtectedFlg", "12,9", channels_->GetElement(0)},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(page_->seen[i].itemName, QLatin1String(expected[i].item));
    EXPECT_EQ(page_->seen[i].handlerName, QLatin1String(expected[i].handler));
    EXPECT_EQ(page_->seen[i].parameter, QLatin1String(expected[i].parameter));
    // The sender travels as a string, and String2ItemPtr turns it back into the element that
    // raised the command.
    EXPECT_EQ(CPnHookCommandSender::String2ItemPtr(page_->seen[i].sender), expected[i].sender);
  }
}

TEST_F(ListViewTest, DragInsideTheListMovesElementsToTheInsertPosition) {
  fill(list_, 5);
  list_->SetElementSelect(0, true);
  list_->SetElementSelect(1, true);
  // The drag data is built from the selected indices 0 and 1. The unique_ptr keeps it alive
  // through all three events and frees it afterwards.
  std::unique_ptr<QMimeData> data(list_->CreateDragData(list_->GetSelectedElementIndices()));
  QWidget* viewport = list_->GetViewport();
  // Lower half of element 3: the elements go after it.
  const QRect target = list_->ElementRect(3);
  // A quarter of the row height below the centre lands in the lower half of row 3, so the insert
  // index becomes 4, after element 3.
  const QPointF at(target.center().x(), target.center().y() + target.height() / 4);

  QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  // The move event records the pending insert position, and the drop then uses it.
  EXPECT_EQ(list_->GetReplaceInsertIndex(), 4);
  QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);

  // Elements 0 and 1 land before old index 4 in their own order, giving 2,3,0,1,4.
  EXPECT_EQ(names(*list_), (QStringList{"/v/2.mp4", "/v/3.mp4", "/v/0.mp4", "/v/1.mp4", "/v/4.mp4"}));
  // -1 after the drop means no insert position is pending any more.
  EXPECT_EQ(list_->GetReplaceInsertIndex(), -1);

  // Another list's elements are refused by the base hooks.
  fill(channels_, 2);
  // Data created by the channels list is refused on enter, so no move or drop can follow from it.
  std::unique_ptr<QMimeData> foreign(channels_->CreateDragData({0}));
  QDragEnterEvent refused(at.toPoint(), Qt::MoveAction, foreign.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// The header is the skin's picture from edge to edge, past the last column too, at its height.
TEST_F(ListViewTest, HeaderIsDrawnWithTheSkinAcrossTheWholeWidth) {
  // A one-colour picture 26 pixels high; the header must take that height and show this colour at
  // every sampled x.
  QImage picture(16, 26, QImage::Format_RGB32);
  picture.fill(QColor(0xC0, 0x30, 0xA0));
  // The picture is saved as list_header.png in the temporary folder, and SetFolder then points the
  // stage's skin at that folder.
  ASSERT_TRUE(picture.save(QString::fromStdString((folder_.path() / "list_header.png").string())));
  stage_.GetSkin().SetFolder(QString::fromStdString(folder_.path().string()));
  auto* header = list_->findChild<QHeaderView*>();
  ASSERT_NE(header, nullptr);
  // Pending events run so the header picks up the new skin before it is measured and grabbed.
  QCoreApplication::processEvents();
  EXPECT_EQ(header->height(), 26);
  const QImage drawn = header->grab().toImage();
  // The columns end at 320 of 600.
  for (const int x : {2, 150, 400, 590}) EXPECT_EQ(drawn.pixelColor(x, 3), picture.pixelColor(0, 0)) << x;
}

// A cell holding a date above its time cuts each line on its own: the time stays whole when
// it fits, however long the date line is.
TEST(CellTextTest, EachLineIsCutOnItsOwn) {
  // Measures with the application font, the same font whose metrics are passed to CellTextLines,
  // so widths here match its cuts.
  const QFontMetrics metrics(QApplication::font());
  const QString date = QStringLiteral("20 May 2026 ");
  const QString time = QStringLiteral("08:00:00");
  const QString text = date + QLatin1Char('\n') + time;
  const unsigned cut = DT_NOPREFIX | DT_END_ELLIPSIS;
  // Wide enough for either line plus 2 pixels, so neither line is cut.
  const int wide = std::max(metrics.horizontalAdvance(date), metrics.horizontalAdvance(time)) + 2;
  const int rowHeight = 30;
  EXPECT_EQ(CellTextLines(metrics, text, {wide, rowHeight}, cut), QStringList({date, time}));
  // Only as wide as the time: the date line must be cut with an ellipsis while the time line stays
  // whole.
  const int narrow = metrics.horizontalAdvance(time) + 2;
  const QStringList lines = CellTextLines(metrics, text, {narrow, rowHeight}, cut);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
  EXPECT_EQ(lines[1], time);
  // Without DT_END_ELLIPSIS, no line is cut, even when it is too wide.
  EXPECT_EQ(CellTextLines(metrics, text, {narrow, rowHeight}, DT_NOPREFIX), QStringList({date, time}));
}

// A wrapped cell (the name column's format) breaks at blanks, keeps only the lines its height
// holds whole, and ends a word wider than the cell, and the last line when text is left out,
// in an ellipsis. An expected line ending in "…" is a cut line starting with what precedes it.
TEST(CellTextTest, WrappedTextBreaksAtBlanksAndShowsWholeLines) {
  struct Case {
    const char* what;
    QString text;
    QString widthOf;  // the cell is as wide as this text, plus one pixel
    int lines;        // how many whole lines the cell is high
    QStringList expected;
  };
  const QString episode = QStringLiteral("Episode 2: Pruning roses");
  const std::vector<Case> cases = {
      {"single long word", QStringLiteral("long_lecture_10min.mp4"), QStringLiteral("long_lect"), 3,
       {QStringLiteral("long_…")}},
      {"several words", episode, QStringLiteral("Pruning roses"), 3,
       {QStringLiteral("Episode 2:"), QStringLiteral("Pruning roses")}},
      {"more lines than fit", episode, QStringLiteral("Pruning roses"), 1, {QStringLiteral("Episode 2:…")}},
      {"long word among short ones", QStringLiteral("a very_long_word_here b"), QStringLiteral("very_long"), 3,
       {QStringLiteral("a"), QStringLiteral("very_…")}},
      {"words that fit", QStringLiteral("tv recording.ts"), QStringLiteral("tv recording.ts"), 2,
       {QStringLiteral("tv recording.ts")}},
      {"line ends", QStringLiteral("Ep 2\nroses"), QStringLiteral("Ep 2 roses"), 2,
       {QStringLiteral("Ep 2"), QStringLiteral("roses")}},
      {"no room for a whole line", episode, episode, 0, {}},
      {"a cut just after a blank", QStringLiteral("Ep 2 Pruning roses"), QStringLiteral("Pruning \u2026"), 2,
       {QStringLiteral("Ep 2"), QStringLiteral("Pruning\u2026")}},
  };
  const QFontMetrics metrics(QApplication::font());
  const unsigned format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
  for (const Case& c : cases) {
    // The cell is the advance of widthOf plus one pixel; for example, 60 pixels of text gives a
    // 61-pixel cell.
    const int width = metrics.horizontalAdvance(c.widthOf) + 1;
    // n whole lines need one line height plus lineSpacing for each further line. For example,
    // height 16 and spacing 18 with 3 lines gives 52. Zero lines gets one pixel less than a single
    // line, so nothing fits.
    const int height = c.lines == 0 ? metrics.height() - 1 : metrics.height() + (c.lines - 1) * metrics.lineSpacing();
    const QStringList drawn = CellTextLines(metrics, c.text, {width, height}, format);
    ASSERT_EQ(drawn.size(), c.expected.size()) << c.what << ": " << drawn.join(QLatin1Char('|')).toStdString();
    for (qsizetype i = 0; i < drawn.size(); ++i) {
      const QString& want = c.expected[i];
      // A line expected to end in an ellipsis is matched by its prefix and the trailing ellipsis,
      // since where the cut falls depends on the font.
      if (want.endsWith(QChar(0x2026))) {
        EXPECT_TRUE(drawn[i].startsWith(want.chopped(1)) && drawn[i].endsWith(QChar(0x2026)))
            << c.what << ": " << drawn[i].toStdString();
      } else {
        EXPECT_EQ(drawn[i], want) << c.what;
      }
      // Every drawn line must fit the cell width as measured by the same metrics.
      EXPECT_LE(metrics.horizontalAdvance(drawn[i]), width) << c.what << ": " << drawn[i].toStdString();
      // A cut must never leave a blank right before the ellipsis.
      EXPECT_FALSE(drawn[i].endsWith(QStringLiteral(" \u2026"))) << c.what << ": " << drawn[i].toStdString();
    }
  }
}

// The picker's names (its name column's format) at every width from a few letters to the whole
// name, in the application's font and in one whose advances are not whole pixels: a line without
// "…" fits as the cut measures it, only the last line ends in "…", and a name without one is
// shown whole.
TEST(CellTextTest, OnlyTheLastWrappedLineEndsInAnEllipsis) {
  const QStringList names = {
      QStringLiteral("A very long holiday video name with many words in it"),
      QStringLiteral("Holiday 2025 day 1 beach.mp4"),
      QStringLiteral("a very_long_word_here b"),
      QStringLiteral("Episode 12: Pruning roses and planting bulbs before the first frost"),
      QStringLiteral("MAV00001"),
  };
  // A 13-pixel font without hinting gives fractional advances, where the rounded widths can differ
  // from the cut's own measurement.
  QFont fractional = QApplication::font();
  fractional.setHintingPreference(QFont::PreferNoHinting);
  fractional.setPixelSize(13);
  const unsigned format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
  for (const QFont& font : {QApplication::font(), fractional}) {
    const QFontMetrics metrics(font);
    const int height = metrics.height() + metrics.lineSpacing();  // two whole lines
    for (const QString& name : names) {
      // The width grows one pixel at a time, from three average characters up to the whole name
      // plus 2.
      for (int width = metrics.averageCharWidth() * 3; width <= metrics.horizontalAdvance(name) + 2; ++width) {
        const QStringList lines = CellTextLines(metrics, name, {width, height}, format);
        const std::string what = name.toStdString() + " at " + std::to_string(width) + ": " +
                                 lines.join(QLatin1Char('|')).toStdString();
        // At two lines high, some text is always shown, even at the narrowest width.
        ASSERT_FALSE(lines.isEmpty()) << what;
        for (qsizetype i = 0; i < lines.size(); ++i) {
          if (lines[i].endsWith(QChar(0x2026))) {
            // An ellipsis may only appear on the last line.
            EXPECT_EQ(i + 1, lines.size()) << what;
            // Qt's cut keeps its exact advance inside the width; rounded, that may be one more.
            EXPECT_LE(metrics.horizontalAdvance(lines[i]), width + 1) << what;
          } else {
            // A line without an ellipsis must fit as Qt's own elision sees it, so elidedText
            // returns it unchanged.
            EXPECT_EQ(metrics.elidedText(lines[i], Qt::ElideRight, width), lines[i]) << what;
          }
        }
        if (!lines.back().endsWith(QChar(0x2026))) {
          // When nothing was cut, joining the lines with single blanks gives back the name with
          // its whitespace simplified.
          EXPECT_EQ(lines.join(QLatin1Char(' ')), name.simplified()) << what;
        }
      }
    }
  }
}

// Records a cell's text when inline editing opens and puts it back when an edit ends with an empty
// text.
class RenameList : public CPnItemListView {
 public:
  void OnPnItemListView_EditBoxGetStringCandidate(int index, const QString& column, QStringList&) override {
    // The test relies on this running while DoTextEditMode opens the editor, so old holds the text
    // from before that edit.
    old = GetElement(index)->GetText(column);
  }
  void OnPnListViewElementTextChanged(int index, const QString& column, const QString& text) override {
    // Setting the text from inside the change hook is exactly what this test checks the list
    // allows.
    if (text.isEmpty()) GetElement(index)->SetText(column, old);
  }
  QString old;
};

TEST(InlineEditTest, HookCanPutTheOldTextBack) {
  RenameList list;
  list.AddColumn({1, QStringLiteral("FileName"), QString(), 200});
  list.resize(400, 300);
  list.CreateElements(1);
  list.GetElement(0)->SetText(QStringLiteral("FileName"), QStringLiteral("old"));
  struct Case {
    QString typed;
    QString expected;
  } cases[] = {{QStringLiteral("new"), QStringLiteral("new")}, {QString(), QStringLiteral("new")}};
  for (const auto& c : cases) {
    ASSERT_TRUE(list.DoTextEditMode(0, QStringLiteral("FileName")));
    auto* line = list.GetViewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->setText(c.typed);
    list.EndTextEdit(true);
    EXPECT_EQ(list.GetElement(0)->GetText(QStringLiteral("FileName")), c.expected);
    // Runs pending events before the next case opens an editor and looks for its QLineEdit.
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace lp::test

namespace lp::test {
namespace {

TEST_F(ListViewTest, PopupMenuAnswersSynchronouslyAtTheElementPoint) {
  fill(list_, 2);
  QPoint asked;
  int askedMenu = 0;
  // The handler answers synchronously: it records the menu id and point it was given, and returns
  // 40057 only for element 1.
  CItem::SetPopupMenuHandler([&](const CItem& item, int menuId, const std::vector<lp::MenuEntry>&, QPoint point) {
    asked = point;
    askedMenu = menuId;
    return &item == list_->GetElement(1) ? 40057 : 0;
  });
  EXPECT_EQ(list_->GetElement(1)->ShowPopupMenu(220, 0, QPoint(10, 15)), 40057);
  EXPECT_EQ(askedMenu, 220);
  EXPECT_EQ(asked, QPoint(10, 15));
  // Clears the global handler so later tests don't reach this lambda, which captures this test's
  // locals.
  CItem::SetPopupMenuHandler(nullptr);
}

}  // namespace
}  // namespace lp::test
