/*
 * Tests the stage itself: loading a layout from XML, finding items by name and class, routing
 * commands up the item tree, item messages across threads and teardown order. Each StageTest
 * resets app state, writes a button image and the layout into a temporary folder, and creates the
 * stage in a window. The layout nests two recording pages under a recording switch, so both the
 * command's target and its ancestors can be observed. ItemMessageTest and StageLifetimeTest build
 * their own objects without the fixture.
 */
#include "stage_support.h"

#include "appstate/app_state.h"
#include "test_support.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace lp::test {
namespace {

// Both pages hold an item named Shared with a different class each. PageB also holds an unknown
// class and a missing image, so load problems can be checked.
const char* kStageXml = R"(<?xml version="1.0" encoding="utf-8"?>
<Stage width="600" height="400" back="#ffffff">
  <Item name="Switch" class="TestPage" rect="0,0,600,400" anchor="ltrb">
    <Item name="PageA" class="TestPage" rect="0,0,300,400">
      <Item name="ButtonA" class="CPnItemButton" rect="10,10,80,24" image="button" text="A">
        <Command event="click" target="PageA" handler="PressA" param="p1"/>
      </Item>
      <Item name="Box" class="CPnItemTextBox" rect="10,40,80,24">
        <Command event="change" handler="BoxChanged"/>
      </Item>
      <Item name="Shared" class="CPnItemButton" rect="10,70,80,24"/>
    </Item>
    <Item name="PageB" class="TestPage" rect="300,0,300,400">
      <Item name="ButtonB" class="CPnItemButton" rect="10,10,80,24">
        <Command event="click" target="PageB" handler="PressB"/>
      </Item>
      <Item name="Shared" class="CPnItemTextBox" rect="10,70,80,24"/>
      <Item name="Lost" class="CPnItemNoSuchClass" rect="0,0,1,1"/>
      <Item name="Missing" class="CPnItemWindow" rect="0,0,1,1" image="nosuchimage"/>
    </Item>
  </Item>
</Stage>
)";

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // App state is reset before and after each test so state left by one test doesn't reach the
    // next.
    ResetAppStateForTests();
    // button.png sits in the img folder passed to Create; the image named nosuchimage has no file
    // there.
    writeImage(folder_.path() / "img", "button.png");
    writeFile(folder_.path() / "stage.xml", kStageXml);
    ASSERT_TRUE(stage_.Create(&window_, QString::fromStdString((folder_.path() / "stage.xml").string()),
                              QString::fromStdString((folder_.path() / "img").string())));
  }
  void TearDown() override { ResetAppStateForTests(); }

  // Searches the whole stage and casts; it returns nullptr when the item is absent or has another
  // type.
  template <class T>
  T* find(const char* name, const char* cls) {
    return dynamic_cast<T*>(stage_.SearchItem(QString::fromLatin1(name), QString::fromLatin1(cls)));
  }

  ScopedRoot root_;
  TempFolder folder_;
  QWidget window_;
  RecordingStage stage_;
};

TEST_F(StageTest, FindsItemsByNameAndClassWithBases) {
  struct Case {
    const char* name;
    const char* cls;
    bool found;
  } cases[] = {
      {"ButtonA", "CPnItemButton", true}, {"ButtonA", "CPnItem", true},   {"ButtonA", "CItem", true},
      {"ButtonA", "CPnItemTextBox", false}, {"PageA", "TestPage", true},  {"PageA", "CPnItemPlain", true},
      {"Box", "CItemTextBox", true},       {"Lost", "CPnItem", false},     {"NoSuch", "CItem", false},
  };
  // A lookup accepts the item's own class or a class it derives from. Lost was never created, so
  // no class finds it.
  for (const auto& c : cases) {
    EXPECT_EQ(stage_.SearchItem(QString::fromLatin1(c.name), QString::fromLatin1(c.cls)) != nullptr, c.found)
        << c.name << " as " << c.cls;
  }
  auto* pageB = find<RecordingPage>("PageB", "TestPage");
  ASSERT_NE(pageB, nullptr);
  // The same name below another page is found by its class, and only below that page.
  EXPECT_NE(pageB->SearchChild<CPnItemTextBox>("Shared", "CPnItemTextBox"), nullptr);
  EXPECT_EQ(pageB->SearchChildCItem("Shared", "CPnItemButton"), nullptr);
  EXPECT_EQ(pageB->SearchChildCItem("ButtonA", "CItem"), nullptr);
}

TEST_F(StageTest, ReportsUnknownClassesAndMissingImages) {
  const QString problems = stage_.GetLoadProblems().join(QLatin1Char('\n'));
  EXPECT_TRUE(problems.contains(QLatin1String("CPnItemNoSuchClass"))) << problems.toStdString();
  EXPECT_TRUE(problems.contains(QLatin1String("nosuchimage"))) << problems.toStdString();
  EXPECT_FALSE(problems.contains(QLatin1String("\"button\""))) << problems.toStdString();
}

TEST_F(StageTest, CommandReachesItsPageNotTheOtherEvenWhileModal) {
  auto* pageA = find<RecordingPage>("PageA", "TestPage");
  auto* pageB = find<RecordingPage>("PageB", "TestPage");
  auto* sw = find<RecordingPage>("Switch", "TestPage");
  auto* button = find<CPnItemButton>("ButtonA", "CPnItemButton");
  ASSERT_TRUE(pageA && pageB && sw && button);

  SetModalState(nullptr, false);
  button->Click();
  SetModalState(nullptr, true);

  ASSERT_EQ(pageA->seen.size(), 1u);
  const CPnCommand& c = pageA->seen[0];
  EXPECT_EQ(c.itemName, QLatin1String("PageA"));
  EXPECT_EQ(c.handlerName, QLatin1String("PressA"));
  EXPECT_EQ(c.parameter, QLatin1String("p1"));
  // The command's sender string resolves back to the clicked button.
  EXPECT_EQ(CPnHookCommandSender::String2ItemPtr(c.sender), static_cast<CItem*>(button));
  EXPECT_TRUE(pageB->seen.empty());
  // The ancestors receive it too; none of them has that item name.
  ASSERT_EQ(sw->seen.size(), 1u);
  // The switch saw the command, but it was not addressed under the switch's own name.
  EXPECT_TRUE(sw->own({QStringLiteral("Switch")}).empty());
  // The stage observes the same single command.
  ASSERT_EQ(stage_.seen.size(), 1u);

  // A disabled button raises nothing; an item without a declared command neither.
  button->SetEnable(false);
  button->Click();
  // Shared declares no Command element, so clicking it adds nothing.
  find<CPnItemButton>("Shared", "CPnItemButton")->Click();
  EXPECT_EQ(pageA->seen.size(), 1u);
}

TEST_F(StageTest, SettingTextRaisesTheDeclaredCommand) {
  auto* pageA = find<RecordingPage>("PageA", "TestPage");
  auto* box = find<CPnItemTextBox>("Box", "CPnItemTextBox");
  // The change command comes under the box's own name, since its Command element has no target.
  box->SetText(QStringLiteral("/tmp/x"));
  ASSERT_EQ(pageA->seen.size(), 1u);
  EXPECT_EQ(pageA->seen[0].itemName, QLatin1String("Box"));
  EXPECT_EQ(pageA->seen[0].handlerName, QLatin1String("BoxChanged"));
  EXPECT_EQ(box->GetText(), QLatin1String("/tmp/x"));
}

// A single line wider than its box ends with "…" instead of being cut at the box's edge.
TEST_F(StageTest, TextWiderThanItsBoxEndsWithAnEllipsis) {
  auto* box = find<CPnItemTextBox>("Box", "CPnItemTextBox");
  ASSERT_NE(box, nullptr);
  const QString text = QStringLiteral("Needed + reserve 61035.16 MB");
  // The expected picture is Qt's right elision of the text to the box width, in the box's text
  // font.
  const QString elided =
      QFontMetrics(itemTextFont(box->font(), box->GetTextStyle())).elidedText(text, Qt::ElideRight, box->width());
  ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
  box->SetText(text);
  const QImage drawn = box->grab().toImage();
  box->SetText(elided);
  // Drawing the long text must give exactly the same pixels as drawing the pre-elided text.
  EXPECT_EQ(drawn, box->grab().toImage());
}

TEST_F(StageTest, SenderOfADeletedItemResolvesToNothing) {
  auto* button = find<CPnItemButton>("ButtonB", "CPnItemButton");
  // The string identifies the item. After the delete it resolves to nullptr, as does a string
  // never made from an item.
  const QString sender = CPnHookCommandSender::ItemPtr2String(button);
  delete button;
  EXPECT_EQ(CPnHookCommandSender::String2ItemPtr(sender), nullptr);
  EXPECT_EQ(CPnHookCommandSender::String2ItemPtr(QStringLiteral("0x12345678")), nullptr);
}

// Records each message and the thread it was delivered on.
class MessagePage : public CPnItemPlain {
 public:
  void OnNotifyMessage(const CItemsMsg& msg) override {
    received.push_back(msg);
    threads.push_back(QThread::currentThread());
  }
  std::vector<CItemsMsg> received;
  std::vector<QThread*> threads;
};

TEST(ItemMessageTest, WorkerMessageArrivesOnUiThreadAndDeletedElementIsDropped) {
  MessagePage page;
  CPnItemListView list;
  list.CreateElements(2);
  const ItemHandle kept = list.GetElement(0)->GetHandle();
  const ItemHandle gone = list.GetElement(1)->GetHandle();
  const ItemHandle target = page.GetHandle();

  // Posts from a worker thread: one message naming a kept element, one naming an element deleted
  // before delivery, and one naming no element.
  std::thread worker([&] {
    CItemsMsg first{10002, 0, QStringLiteral("FileName"), QStringLiteral("a.mp4"), kept, QImage()};
    CItem::PostItemMessage(target, first);
    CItemsMsg second{10002, 0, QStringLiteral("FileName"), QStringLiteral("b.mp4"), gone, QImage()};
    CItem::PostItemMessage(target, second);
    CItem::PostItemMessage(target, CItemsMsg{10001, 1, {}, {}, {}, {}});
  });
  worker.join();
  // The element is deleted after posting but before events run, so its message must be dropped on
  // delivery.
  list.DeleteElement(1);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();

  // Two of the three arrive in posting order; the one naming the deleted element is gone.
  ASSERT_EQ(page.received.size(), 2u);
  EXPECT_EQ(page.received[0].text2, QLatin1String("a.mp4"));
  EXPECT_EQ(page.received[1].id, 10001);
  // Every delivery happened on the application's thread, not on the worker.
  for (QThread* t : page.threads) EXPECT_EQ(t, qApp->thread());
}

TEST(ItemMessageTest, MessageToADeletedItemIsDropped) {
  auto page = std::make_unique<MessagePage>();
  // The message is queued and then the page is destroyed before events run. The test passes if
  // processing the queue doesn't crash.
  page->PostMessage(CItemsMsg{10001, 0, {}, {}, {}, {}});
  page.reset();
  QCoreApplication::processEvents();
  SUCCEED();
}

}  // namespace
}  // namespace lp::test

namespace lp::test {
namespace {

// Destroying the window first takes the items with it: handles go null, the stage forgets its
// window, and searches find nothing.
TEST(StageLifetimeTest, WindowClosedBeforeTheStageIsFine) {
  TempFolder folder;
  writeFile(folder.path() / "s.xml", R"(<Stage width="10" height="10"><Item name="A" class="CPnItemPlain" rect="0,0,5,5"/></Stage>)");
  auto window = std::make_unique<QWidget>();
  RecordingStage stage;
  ASSERT_TRUE(stage.Create(window.get(), QString::fromStdString((folder.path() / "s.xml").string()),
                           QString::fromStdString(folder.path().string())));
  const ItemHandle item = stage.SearchItem(QStringLiteral("A"), QStringLiteral("CItem"))->GetHandle();
  window.reset();
  EXPECT_EQ(item.get(), nullptr);
  EXPECT_EQ(stage.GetItemsWnd(), nullptr);
  EXPECT_EQ(stage.SearchItem(QStringLiteral("A"), QStringLiteral("CItem")), nullptr);
}

}  // namespace
}  // namespace lp::test
