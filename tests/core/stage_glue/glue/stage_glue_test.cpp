/*
 * Tests the contents panel's page switch, the item class factory, the web address opener and the
 * list view's banded grid. PageSwitchTest writes a small stage description and a 4x4 menu bar
 * picture into a temporary folder, builds the stage from them and finds the contents panel. In
 * this stage the pages are placeholder items, which report their visibility and how often they
 * were shown. The chosen page is kept as a FILETYPE_PANEL value, read and written through
 * CFileInfo, and compared after each step. g_StartPanel holds the command-line choice and is
 * expected back at 3 once consumed.
 */
#include "stage_glue/stage_custom.h"

#include "appstate/app_state.h"
#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace lp::test {
namespace {

// A minimal stage holding both pages, the menu bar with its picture, both tab buttons bound to
// handlers of ContentsPanel, and the two tab images.
const char* kSwitchXml = R"(<?xml version="1.0" encoding="utf-8"?>
<Stage width="400" height="300">
  <Item name="ContentsPanel" class="CPnItemContentsPanel" rect="0,0,400,300">
    <Item name="MenuBar" class="CPnItemMenuBar" rect="0,0,400,20"><MenuBarBMP>bar.png</MenuBarBMP></Item>
    <Item name="FileViewerPanel" class="CPnItemFileViewerPanel" rect="0,40,400,260">
      <Item name="ListView" class="CPnItemFileViewerPanel::CListView" rect="0,0,200,200"/>
    </Item>
    <Item name="MovieFileViewerPanel" class="CPnItemMovieFileViewerPanel" rect="0,40,400,260"/>
    <Item name="StillButton" class="CPnItemButton" rect="0,20,80,20">
      <Command event="click" target="ContentsPanel" handler="StillButtonHandler"/>
    </Item>
    <Item name="MovieButton" class="CPnItemButton" rect="80,20,80,20">
      <Command event="click" target="ContentsPanel" handler="MovieButtonHandler"/>
    </Item>
    <Item name="StillTabImage" class="CPnItemTextBox" rect="0,20,10,10"/>
    <Item name="MovieTabImage" class="CPnItemTextBox" rect="80,20,10,10"/>
  </Item>
</Stage>
)";

// Returns nullopt when the read reports a non-zero result, so "nothing stored" stays distinct from
// a stored 0. The key is closed either way.
std::optional<uint32_t> storedPanel() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  uint32_t value = 0;
  const bool read = info.GetRegCurrentUser(key, "FILETYPE_PANEL", &value) == 0;
  info.CloseRegKeyHandle(key);
  return read ? std::optional<uint32_t>(value) : std::nullopt;
}

// The value is written as an int, the type the setter takes.
void storePanel(uint32_t value) {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  info.SetRegCurrentUser(key, "FILETYPE_PANEL", static_cast<int>(value));
  info.CloseRegKeyHandle(key);
}

class PageSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    CPnClassFactoryCustom::ClearItemClasses();
    RegisterPlaceholderItems();
  }
  // Destroys the stage before the window it was created on, then resets app state and the class
  // registry for the next test.
  void TearDown() override {
    stage_.reset();
    window_.reset();
    ResetAppStateForTests();
    CPnClassFactoryCustom::ClearItemClasses();
  }

  // Replacing the stage first ensures that the old stage is gone before the old window is deleted
  // by the new assignment. The file is rewritten on every build, and bar.png is the picture the
  // MenuBarBMP element names.
  void build(const char* xml) {
    stage_.reset();
    window_ = std::make_unique<QWidget>();
    stage_ = std::make_unique<CPnStageCustom>();
    const auto file = folder_.path() / "switch.xml";
    QFile out(QString::fromStdString(file.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xml);
    out.close();
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString((folder_.path() / "bar.png").string()));
    ASSERT_TRUE(stage_->Create(window_.get(), QString::fromStdString(file.string()), QString::fromStdString(folder_.path().string())));
    EXPECT_TRUE(stage_->GetLoadProblems().isEmpty()) << stage_->GetLoadProblems().join(QLatin1Char('\n')).toStdString();
    contents_ = stage_->Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel"));
    ASSERT_NE(contents_, nullptr);
  }
  CPnItemPlaceholder* page(const char* name, const char* cls) {
    return stage_->Search<CPnItemPlaceholder>(QString::fromLatin1(name), QString::fromLatin1(cls));
  }
  CPnItemPlaceholder* still() { return page("FileViewerPanel", "CPnItemFileViewerPanel"); }
  CPnItemPlaceholder* movie() { return page("MovieFileViewerPanel", "CPnItemMovieFileViewerPanel"); }
  CItem* item(const char* name, const char* cls) {
    return stage_->SearchItem(QString::fromLatin1(name), QString::fromLatin1(cls));
  }

  ScopedRoot root_;
  TempFolder folder_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<CPnStageCustom> stage_;
  CPnItemContentsPanel* contents_ = nullptr;
};

// A startPanel of 3 stands for no choice on the command line, while 2 and 1 override the stored
// page. For example, {3, nullopt} shows the movie page and then stores 0.
TEST_F(PageSwitchTest, ChoosesTheStartPageFromTheCommandLineOrTheStoredPanel) {
  struct Case {
    int startPanel;
    std::optional<uint32_t> stored;
    bool stillShown;
  } cases[] = {
      {3, std::nullopt, false},  // nothing stored: the video page
      {3, 0u, false},
      {3, 1u, true},
      {2, 0u, true},             // "/photo" wins over the stored video page
      {1, 1u, false},            // "/video" wins over the stored photo page
  };
  for (const auto& c : cases) {
    // Each case gets its own ScopedRoot, so a value stored by one case is not seen by the next.
    ScopedRoot root;
    if (c.stored) storePanel(*c.stored);
    g_StartPanel = c.startPanel;
    build(kSwitchXml);
    contents_->ChooseStartPage();

    EXPECT_EQ(still()->IsVisible(), c.stillShown) << c.startPanel;
    EXPECT_EQ(movie()->IsVisible(), !c.stillShown) << c.startPanel;
    // After the choice, the stored value always matches the shown page: 1 for the still page, 0
    // for the movie page.
    EXPECT_EQ(storedPanel(), std::optional<uint32_t>(c.stillShown ? 1u : 0u)) << c.startPanel;
    EXPECT_EQ(g_StartPanel.load(), 3);
    // The shown page was shown exactly once, and the menu bar type follows it: 0 for the still
    // page, 1 for the movie page.
    EXPECT_EQ((c.stillShown ? still() : movie())->ShownCount(), 1);
    EXPECT_EQ(page("MenuBar", "CPnItemMenuBar")->MenuType(), c.stillShown ? 0 : 1);
    // The current tab's button and tab image are disabled, while the other tab's button is
    // enabled.
    EXPECT_EQ(item("StillButton", "CPnItemButton")->IsEnable(), !c.stillShown);
    EXPECT_EQ(item("MovieButton", "CPnItemButton")->IsEnable(), c.stillShown);
    EXPECT_EQ(item("StillTabImage", "CPnItemTextBox")->IsEnable(), !c.stillShown);
    // The text draw module of the current tab's button does not draw it translucent, even though
    // it is disabled.
    EXPECT_EQ(CPnHookTextDraw::CreateModule(item(c.stillShown ? "StillButton" : "MovieButton", "CItem"))->GetDisableTranslucent(), false);
  }
}

TEST_F(PageSwitchTest, TabButtonsSwitchAndStoreThePage) {
  build(kSwitchXml);
  contents_->ChooseStartPage();
  ASSERT_TRUE(movie()->IsVisible());
  // Commands reach the switch whatever the modal counter says; the pages check it themselves.
  SetModalState(nullptr, false);
  auto* stillButton = dynamic_cast<CPnItemButton*>(item("StillButton", "CPnItemButton"));
  // The click raises StillButtonHandler on ContentsPanel through the button's command binding.
  stillButton->Click();
  SetModalState(nullptr, true);
  EXPECT_TRUE(still()->IsVisible());
  EXPECT_FALSE(movie()->IsVisible());
  EXPECT_EQ(storedPanel(), std::optional<uint32_t>(1u));
  // The current tab is disabled: pressing it again does nothing.
  stillButton->Click();
  EXPECT_EQ(still()->ShownCount(), 1);
  // Switching back to the movie page stores 0 again.
  dynamic_cast<CPnItemButton*>(item("MovieButton", "CPnItemButton"))->Click();
  EXPECT_TRUE(movie()->IsVisible());
  EXPECT_EQ(storedPanel(), std::optional<uint32_t>(0u));
}

TEST_F(PageSwitchTest, MissingPageShowsNothingAndKeepsTheStoredPanel) {
  std::string xml = kSwitchXml;
  const std::string moviePage = R"(<Item name="MovieFileViewerPanel" class="CPnItemMovieFileViewerPanel" rect="0,40,400,260"/>)";
  // Removes the movie page by exact text match, so this string must stay identical to its line in
  // kSwitchXml.
  xml.erase(xml.find(moviePage), moviePage.size());
  storePanel(1);
  g_StartPanel = 2;
  build(xml.c_str());
  contents_->ChooseStartPage();
  // With the movie page missing, ChooseStartPage leaves g_StartPanel at 2.
  EXPECT_EQ(g_StartPanel.load(), 2);
  contents_->ShowMoviePage();
  // Showing a page that does not exist leaves the stored value untouched.
  EXPECT_EQ(storedPanel(), std::optional<uint32_t>(1u));
  // The tab buttons did change before the switch stopped.
  EXPECT_FALSE(item("MovieButton", "CPnItemButton")->IsEnable());
}

// Class names are matched without regard to case. The contents panel, the Setenv dialog panel and
// the button are built in, while the movie page exists only once the placeholders are registered.
TEST(ClassFactoryTest, MakesProgramClassesByNameWithoutCase) {
  CPnClassFactoryCustom::ClearItemClasses();
  CPnStageCustom stage;
  CPnClassFactoryCustom factory(&stage);
  struct Case {
    const char* name;
    const char* expectedClass;  // null: no item
  } cases[] = {
      {"CPnItemContentsPanel", "CPnItemContentsPanel"},
      {"cpnitemsetenvdlgpanel", "CPnItemSetenvDlgPanel"},
      {"cpnitembutton", "CPnItemButton"},
      {"CPnItemMovieFileViewerPanel", nullptr},  // nothing registered yet
      {"CPnItemUnknown", nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CPnItem> item(factory.NewItem(QString::fromLatin1(c.name)));
    EXPECT_EQ(item != nullptr, c.expectedClass != nullptr) << c.name;
    if (item) {
      EXPECT_TRUE(item->ExistClassName(QString::fromLatin1(c.expectedClass))) << c.name;
    }
  }
  RegisterPlaceholderItems();
  std::unique_ptr<CPnItem> page(factory.NewItem(QStringLiteral("cpnitemmoviefileviewerpanel")));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->ExistClassName(QStringLiteral("CPnItemMovieFileViewerPanel")));
  // The page's own NewItem makes its nested list view class, also matched without regard to case.
  std::unique_ptr<CPnItem> list(page->NewItem(QStringLiteral("cpnitemmoviefileviewerpanel::clistview")));
  EXPECT_NE(dynamic_cast<CPnItemListView*>(list.get()), nullptr);
  // Clears the registry so that later tests start empty.
  CPnClassFactoryCustom::ClearItemClasses();
}

TEST(OpenWebUrlTest, OpensHttpAndHttpsOnly) {
  RecordingDesktopOpener opener;
  SetWebUrlOpener(&opener);
  struct Case {
    const char* address;
    bool opened;
  } cases[] = {
      {"http://example.com/LP_Profile/", true}, {"https://example.com/", true},
      {"HTTP://example.com/", false},           {"Https://example.com/", false},
      {"ftp://example.com/", false},            {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},                {"", false},
      {" http://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenWebUrl(c.address), c.opened) << c.address;
  // Only the two accepted addresses reached the opener, in order.
  EXPECT_EQ(opener.urls, (std::vector<std::string>{"http://example.com/LP_Profile/", "https://example.com/"}));
  opener.succeeds = false;
  // When the opener itself fails, OpenWebUrl reports false.
  EXPECT_FALSE(OpenWebUrl("https://example.com/"));
  SetWebUrlOpener(nullptr);
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.resize(300, 200);
    // The two columns together span 140 pixels, so x = 250 in the tests lies right of every
    // column.
    list_.AddColumn({0, QStringLiteral("Picture"), QString(), 40});
    list_.AddColumn({1, QStringLiteral("FileName"), QString(), 100});
    list_.SetRowHeight(30);
    list_.show();
  }
  QImage paint() {
    QWidget* viewport = list_.GetViewport();
    return viewport->grab().toImage();
  }
  CPnItemListView list_;
};

TEST_F(GridTest, OneElementGivesAlternatingBandsAndColumnLinesInReportViewOnly) {
  const QColor grey(0xEE, 0xEF, 0xF1);
  // Attaching twice returns the same map, and a null list gives null.
  EXPECT_EQ(AttachListViewMap(&list_), AttachListViewMap(&list_));
  ASSERT_NE(list_.GetHookModule(CPnAttachDrawListViewMap::CHookMap::kTypeName), nullptr);
  EXPECT_EQ(AttachListViewMap(nullptr), nullptr);

  QImage empty = paint();
  EXPECT_NE(QColor(empty.pixel(200, 5)), grey);  // no element: no bands

  list_.CreateElements(1);
  QImage image = paint();
  ASSERT_GT(image.height(), 100);
  const int top = list_.ElementRect(0).top();
  // Far right of the columns, so neither text nor lines are in the way.
  EXPECT_EQ(QColor(image.pixel(250, top + 15)), grey);
  EXPECT_EQ(QColor(image.pixel(250, top + 45)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(250, top + 75)), grey);
  EXPECT_EQ(QColor(image.pixel(250, top + 105)), QColor(Qt::white));
  // A line at the right edge of each visible column.
  CItemListViewColumnInfo info;
  ASSERT_TRUE(list_.GetColumnInfo(QStringLiteral("FileName"), info));
  // Sampled inside the grey band of row 2, the column line must be darker than the grey's red of
  // 0xEE.
  const QColor line(image.pixel(info.right - 1, top + 75));
  EXPECT_LT(line.red(), 0xEE);

  list_.SetViewMode(kViewModeLargeIcon);
  QImage icons = paint();
  // In large icon view no bands are drawn.
  EXPECT_NE(QColor(icons.pixel(250, 175)), grey);
}

// Taller rows (the converted-video picker's) get bands of their own height.
TEST_F(GridTest, BandsFollowTheRowHeight) {
  const QColor grey(0xEE, 0xEF, 0xF1);
  AttachListViewMap(&list_);
  list_.resize(300, 400);
  list_.SetRowHeight(95);
  list_.CreateElements(2);
  QImage image = paint();
  const int top = list_.ElementRect(0).top();
  // The view must reach past a third band so that the filler row after the two elements is on
  // screen.
  ASSERT_GT(image.height(), top + 3 * 95);
  ASSERT_EQ(list_.ElementRect(1).top(), top + 95);
  const std::pair<int, QColor> cases[] = {
      {top + 5, grey}, {top + 80, grey},                          // element 0
      {top + 95 + 5, Qt::white}, {top + 95 + 80, Qt::white},      // element 1
      {top + 190 + 5, grey}, {top + 190 + 80, grey},              // the first filler band
  };
  for (const auto& [y, colour] : cases) EXPECT_EQ(QColor(image.pixel(250, y)), colour) << y;
}

}  // namespace
}  // namespace lp::test
