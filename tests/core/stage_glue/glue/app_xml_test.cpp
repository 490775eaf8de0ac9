/*
 * Checks the shipped main stage description and skin pictures against what the program's code
 * expects to find in them. Before each test the fixture installs the resource bundle from the test
 * binary folder, points data_ at the source tree's res/data folder, and leaves only the
 * placeholder item classes registered; it clears both again afterwards. The stage tests build a
 * CPnStageCustom from App.xml and the image folder. They then look items up by name and class
 * below a parent, and read their command bindings, focus policies and list column infos. The
 * picture tests read the image folder directly and compare sizes and colours.
 */
#include "stage_glue/stage_custom.h"

#include "appstate/app_state.h"
#include "platform/resources.h"
#include "stage/list_view.h"
#include "test_support.h"
#include "video/model/texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>

namespace lp::test {
namespace {

// Every item of the main window that the pages, the page switch and the menu bar look up.
struct Expected {
  // The parent is found on the whole stage first; name and cls are then looked up only among that
  // parent's children, so two pages can hold items with the same name.
  const char* parent;  // searched below this item
  const char* name;
  const char* cls;
};

const char* kMovie = "MovieFileViewerPanel";
const char* kStill = "FileViewerPanel";

// Builds the list in three parts: a fixed part for the contents panel and the four list views,
// then the items both pages share, added once under each page, then the items of only one page.
// Each page gets 1 combo box, 2 windows, 11 buttons and 10 text boxes from the shared loop, which
// is 24 entries per page.
std::vector<Expected> expectedItems() {
  std::vector<Expected> items = {
      {"ContentsPanel", "MenuBar", "CPnItemMenuBar"},
      {"ContentsPanel", "FileViewerPanel", "CPnItemFileViewerPanel"},
      {"ContentsPanel", "MovieFileViewerPanel", "CPnItemMovieFileViewerPanel"},
      {"ContentsPanel", "StillButton", "CPnItemButton"},
      {"ContentsPanel", "MovieButton", "CPnItemButton"},
      {"ContentsPanel", "StillTabImage", "CPnItemTextBox"},
      {"ContentsPanel", "MovieTabImage", "CPnItemTextBox"},
      {kMovie, "ListView", "CPnItemMovieFileViewerPanel::CListView"},
      {kMovie, "TListView", "CPnItemMovieFileViewerPanel::CListView"},
      {kStill, "ListView", "CPnItemFileViewerPanel::CListView"},
      {kStill, "TListView", "CPnItemFileViewerPanel::CListView"},
  };
  // The shared names repeat under both pages, which is why each entry carries its page as parent.
  for (const char* page : {kMovie, kStill}) {
    items.push_back({page, "TDriveComboBox", "CPnItemComboBox"});
    for (const char* name : {"TargetArea", "DisableTargetArea"}) items.push_back({page, name, "CPnItemWindow"});
    for (const char* name : {"LargeIconButton", "ReportIconButton", "LargeIconButtonR", "ReportIconButtonR",
                             "HelpButton", "DeleteButton", "AllSelectButton", "PreviewButton", "DeleteRButton",
                             "AllSelectButtonR", "PreviewButtonR"}) {
      items.push_back({page, name, "CPnItemButton"});
    }
    for (const char* name : {"DisableCom", "Quality", "Bar", "FullTitle", "FreeTitle", "Full", "Free",
                             "PanelImage_HDD", "PanelImage_CT", "PanelImage_TL"}) {
      items.push_back({page, name, "CPnItemTextBox"});
    }
  }
  for (const char* name : {"MMButton", "RssManageWnd"}) items.push_back({kMovie, name, "CPnItemButton"});
  for (const char* name : {"AutoTranstimeSetting", "NeedTitle", "NeedR", "NeedB"}) items.push_back({kMovie, name, "CPnItemTextBox"});
  for (const char* name : {"Rotate90Button", "Rotate270Button"}) items.push_back({kStill, name, "CPnItemButton"});
  for (const char* name : {"Size", "Capability", "Need"}) items.push_back({kStill, name, "CPnItemTextBox"});
  return items;
}

// The page commands the stage file must raise, as (page, handler).
const std::pair<const char*, const char*> kPageHandlers[] = {
    {kMovie, "AddList"},       {kMovie, "OpenRssWnd"},     {kMovie, "DeleteList"},     {kMovie, "DeleteRList"},
    {kMovie, "ExportData"},    {kMovie, "HelpButton"},     {kMovie, "TDriveChange"},   {kMovie, "AllSelectButtonHandler"},
    {kMovie, "AllSelectButtonRHandler"}, {kMovie, "PreviewRButton"}, {kMovie, "PreviewButton"},
    {kMovie, "QSetButtonHandler"}, {kMovie, "MMButton"},   {kMovie, "LargeIconButtonHandler"},
    {kMovie, "ReportIconButtonHandler"}, {kMovie, "LargeIconButtonHandlerR"}, {kMovie, "ReportIconButtonHandlerR"},
    {kStill, "AddList"},       {kStill, "DeleteList"},     {kStill, "DeleteRList"},    {kStill, "HelpButton"},
    {kStill, "Rotate90Button"}, {kStill, "Rotate270Button"}, {kStill, "TDriveChange"}, {kStill, "AllSelectButtonHandler"},
    {kStill, "AllSelectButtonRHandler"}, {kStill, "HelpData"}, {kStill, "PreviewRButton"}, {kStill, "PreviewButton"},
    {kStill, "QSetButtonHandler"}, {kStill, "LargeIconButtonHandler"}, {kStill, "ReportIconButtonHandler"},
    {kStill, "LargeIconButtonHandlerR"}, {kStill, "ReportIconButtonHandlerR"},
};

class AppXmlTest : public ::testing::Test {
 protected:
  // Both environment variables must be set by the runner; a failed ASSERT here ends the test
  // before its body runs. App state is reset first so that nothing from an earlier test leaks in.
  // The class registry is cleared before the placeholders are registered, so it holds only them.
  void SetUp() override {
    ResetAppStateForTests();
    const char* bin = std::getenv("LP_TEST_BIN_DIR");
    const char* source = std::getenv("LP_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    auto bundle = ResourceBundle::load("LumaportRes", bin);
    ASSERT_NE(bundle, nullptr);
    setAppResources(std::move(bundle));
    data_ = QString::fromUtf8(source) + QStringLiteral("/res/data/");
    CPnClassFactoryCustom::ClearItemClasses();
    RegisterPlaceholderItems();
  }
  // Clears the registry and drops the bundle so that the next fixture starts from an empty state.
  void TearDown() override {
    CPnClassFactoryCustom::ClearItemClasses();
    setAppResources(nullptr);
  }

  ScopedRoot root_;
  QString data_;
};

TEST_F(AppXmlTest, MainStageHasEveryNamedItemAndNoUnresolvedReference) {
  QWidget window;
  CPnStageCustom stage;
  ASSERT_TRUE(stage.Create(&window, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                           data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
  // Joins every load problem into the failure message so that all of them show at once, not just
  // the first.
  EXPECT_TRUE(stage.GetLoadProblems().isEmpty()) << stage.GetLoadProblems().join(QLatin1Char('\n')).toStdString();
  for (const auto& e : expectedItems()) {
    // The parent is searched under the generic class name CPnItem and cast. A missing parent stops
    // the test, because its children cannot be checked.
    auto* parent = dynamic_cast<CPnItem*>(stage.SearchItem(QString::fromLatin1(e.parent), QStringLiteral("CPnItem")));
    ASSERT_NE(parent, nullptr) << e.parent;
    EXPECT_NE(parent->SearchChildCItem(QString::fromLatin1(e.name), QString::fromLatin1(e.cls)), nullptr)
        << e.parent << " / " << e.name << " as " << e.cls;
  }

  // Each page command is declared on some item of its page, targeted at the page.
  for (const auto& [page, handler] : kPageHandlers) {
    auto* panel = dynamic_cast<CPnItem*>(stage.SearchItem(QString::fromLatin1(page), QStringLiteral("CPnItem")));
    ASSERT_NE(panel, nullptr);
    bool declared = false;
    // findChildren searches recursively by default, so items nested in sub-panels of the page are
    // included.
    for (auto* item : panel->findChildren<CPnItem*>()) {
      for (const QString& event : {ItemEvent::Click, ItemEvent::Change}) {
        const CommandBinding* b = item->GetCommand(event);
        if (b && b->handler == QLatin1String(handler) && b->target == QLatin1String(page)) declared = true;
      }
    }
    EXPECT_TRUE(declared) << page << " " << handler;
  }

  auto* contents = stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel"));
  ASSERT_NE(contents, nullptr);
  // With app state reset and nothing stored, the start page chosen is the movie page, as the check
  // below expects.
  contents->ChooseStartPage();
  EXPECT_TRUE(stage.SearchItem(QString::fromLatin1(kMovie), QStringLiteral("CItem"))->IsVisible());
}

// The pages enable "HelpButton" only while a source is selected and a drive chosen: that item
// is each page's send button, and help stays on a button of its own.
TEST_F(AppXmlTest, EachPagesHelpButtonItemSendsAndHelpHasItsOwnButton) {
  QWidget window;
  CPnStageCustom stage;
  ASSERT_TRUE(stage.Create(&window, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                           data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
  // On the still page the HelpButton item must be bound to HelpData, and on the movie page to
  // ExportData. On both pages GuideButton carries the HelpButton handler.
  for (const auto& [page, send] : {std::pair{kStill, "HelpData"}, std::pair{kMovie, "ExportData"}}) {
    auto* panel = dynamic_cast<CPnItem*>(stage.SearchItem(QString::fromLatin1(page), QStringLiteral("CPnItem")));
    ASSERT_NE(panel, nullptr);
    // Returns an empty string when the button or its click binding is missing, so the comparison
    // fails with the page named rather than crashing.
    const auto handlerOf = [panel](const char* name) {
      auto* item = panel->SearchChild<CPnItem>(QString::fromLatin1(name), QStringLiteral("CPnItemButton"));
      const CommandBinding* binding = item ? item->GetCommand(ItemEvent::Click) : nullptr;
      return binding ? binding->handler : QString();
    };
    EXPECT_EQ(handlerOf("HelpButton"), QLatin1String(send)) << page;
    EXPECT_EQ(handlerOf("GuideButton"), QLatin1String("HelpButton")) << page;
  }
}

// With no device the cover lies over the target side: nothing under it takes the keyboard,
// while the source side still does.
TEST_F(AppXmlTest, NothingUnderTheDeviceCoverTakesFocus) {
  QWidget window;
  CPnStageCustom stage;
  ASSERT_TRUE(stage.Create(&window, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                           data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
  stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel"))
      ->ChooseStartPage();
  // The window is shown and events processed so that visibility and focus policies are applied
  // before they are read.
  window.show();
  QCoreApplication::processEvents();
  auto* page = dynamic_cast<CPnItem*>(stage.SearchItem(QString::fromLatin1(kMovie), QStringLiteral("CPnItem")));
  ASSERT_NE(page, nullptr);
  auto* cover = page->SearchChild<CPnItem>(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItem"));
  auto* target = page->SearchChild<CPnItem>(QStringLiteral("TargetArea"), QStringLiteral("CPnItem"));
  auto* add = page->SearchChild<CPnItem>(QStringLiteral("AddListButton"), QStringLiteral("CPnItem"));
  ASSERT_TRUE(cover && target && add);
  // At start the cover over the target side is visible.
  ASSERT_TRUE(cover->IsVisible());
  int buttons = 0;
  // Every widget under the target area must refuse focus. The enabled buttons are counted as well,
  // to show that the area holds at least three buttons that are enabled yet still unfocusable.
  for (QWidget* widget : target->findChildren<QWidget*>()) {
    EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->objectName().toStdString();
    if (dynamic_cast<CPnItemButton*>(widget) && widget->isEnabled()) ++buttons;
  }
  EXPECT_GE(buttons, 3);
  // The add button on the source side keeps tab focus while the cover is up.
  EXPECT_EQ(add->focusPolicy(), Qt::TabFocus);

  // Hiding the cover must give tab focus back to every button of the target area.
  cover->SetVisible(false);
  QCoreApplication::processEvents();
  for (QWidget* widget : target->findChildren<CPnItemButton*>()) EXPECT_EQ(widget->focusPolicy(), Qt::TabFocus);
}

// The default columns of the video lists show their usual texts whole at 1x and 2x: each line
// of a cell within the cell (the column less its 4-pixel margins), the lines within the row, a
// name wrapped over at most two lines. A length with the part still to convert after a stopped
// conversion is the longest "Length" text.
TEST_F(AppXmlTest, DefaultColumnsFitTheUsualTexts) {
  QWidget window;
  CPnStageCustom stage;
  ASSERT_TRUE(stage.Create(&window, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                           data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
  const QString name = QStringLiteral("Holiday by the sea");
  const QString date = QStringLiteral("15 Dec 2026 23:05:39");
  const QString rate = QStringLiteral("H.264 Main Profile\n 3000kbps/30fps");
  const QString needs = lp::resString(lp::video::strings::kNeedsConversion);
  using lp::video::DurationText;
  using lp::video::RestTimeText;
  // A 29-second duration with 14 seconds still to convert, joined the way the model joins them.
  const QString shortRest = lp::video::WithRestText(DurationText(29), RestTimeText(14));
  // Joined with a plain space, as the saved list builds the text, rather than through
  // WithRestText.
  const QString hourRest = DurationText(5025) + QLatin1Char(' ') + RestTimeText(3723);  // as the saved list sets it
  const struct {
    const char* list;
    const char* column;
    QStringList texts;
  } cases[] = {
      {"ListView", "FileName", {name}},
      {"ListView", "Long", {DurationText(5025), shortRest, hourRest, lp::video::WithRestText(hourRest, RestTimeText(3130))}},
      {"ListView", "Date", {date}},
      {"ListView", "State", {needs, rate}},
      {"TListView", "FileName", {name}},
      {"TListView", "Format", {rate}},
      {"TListView", "Long", {DurationText(5025)}},
      {"TListView", "Date", {date}},
  };
  auto* page = dynamic_cast<CPnItem*>(stage.SearchItem(QString::fromLatin1(kMovie), QStringLiteral("CPnItem")));
  ASSERT_NE(page, nullptr);
  // The font's point size, the column width and the row height are all multiplied by the same
  // scale, so each check compares like with like.
  for (const int scale : {1, 2}) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    const QFontMetrics metrics(font);
    for (const auto& c : cases) {
      auto* list = page->SearchChild<CPnItemListView>(QString::fromLatin1(c.list),
                                                    QStringLiteral("CPnItemMovieFileViewerPanel::CListView"));
      ASSERT_NE(list, nullptr) << c.list;
      CItemListViewColumnInfo column;
      ASSERT_TRUE(list->GetColumnInfo(QString::fromLatin1(c.column), column)) << c.column;
      // Takes the 4-pixel margin off each side of the column: a 100-pixel column leaves 92 pixels
      // at 1x and 184 at 2x.
      const int cell = (column.width - 8) * scale;
      // Only the FileName column wraps its text; every other column shows its text line by line.
      const bool wraps = column.name == QLatin1String("FileName");
      for (const QString& text : c.texts) {
        const std::string what = std::string(c.list) + "/" + c.column + " at " + std::to_string(scale) + "x: " +
                                 text.toStdString();
        // A cell is cut line by line by its advance; a wrapped one breaks where its words allow.
        int lines = 0;
        if (wraps) {
          // The 1000-pixel height is chosen so that height never limits the layout. The number of
          // lines is then the used height divided by the line spacing.
          const QRect used = metrics.boundingRect(QRect(0, 0, cell, 1000), Qt::TextWordWrap, text);
          EXPECT_LE(used.width(), cell) << what;
          lines = used.height() / metrics.lineSpacing();
        } else {
          // Each line after a line break is measured on its own, so the two-line rate text counts
          // as 2 lines.
          for (const QString& line : text.split(QLatin1Char('\n'))) {
            EXPECT_LE(metrics.horizontalAdvance(line), cell) << what;
            ++lines;
          }
        }
        EXPECT_LE(lines, 2) << what;
        // The lines together must also fit within the row height at the same scale.
        EXPECT_LE(lines * metrics.lineSpacing(), list->GetRowHeight() * scale) << what;
      }
    }
  }
}

// Every picture of the skin, the splash included, has a twin twice as large for 2x screens.
TEST_F(AppXmlTest, EverySkinPictureHasASharpTwin) {
  const QDir folder(data_ + QStringLiteral("Data_Image/IMAGE_PGS"));
  // The regular expression keeps only names without an '@', so the @2x twins themselves are not
  // checked as plain pictures.
  const QStringList plain = folder.entryList({QStringLiteral("*.png"), QStringLiteral("*.BMP")}, QDir::Files)
                                .filter(QRegularExpression(QStringLiteral("^[^@]*$")));
  // Guards against an empty or wrong folder, which would otherwise pass with no checks at all.
  ASSERT_FALSE(plain.isEmpty());
  for (const QString& name : plain) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString twin = name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
    const QImage one(folder.filePath(name));
    const QImage two(folder.filePath(twin));
    EXPECT_FALSE(two.isNull()) << twin.toStdString();
    // The twin must be exactly twice as wide and twice as high; a missing twin loads as a null
    // image and fails here too.
    EXPECT_EQ(two.size(), one.size() * 2) << twin.toStdString();
  }
}

// WCAG contrast of two colours (1 equal, 21 black on white).
double contrast(QColor a, QColor b) {
  // Relative luminance from the linearised sRGB channels, each weighted by how strongly it is
  // seen.
  const auto luminance = [](QColor c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  // Taking max and min makes the ratio independent of argument order. The 0.05 offset keeps black
  // from dividing by zero: black on white gives 1.05 / 0.05.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A disabled button is still seen as a button on the white panel, and the primary button's
// white title stays readable on its disabled face.
TEST_F(AppXmlTest, DisabledButtonsStayVisible) {
  const QDir folder(data_ + QStringLiteral("Data_Image/IMAGE_PGS"));
  const QColor panel(Qt::white);
  const struct {
    const char* picture;
    QColor title;
  } cases[] = {{"button_disabled", QColor(0x2E, 0x34, 0x3B)}, {"button_primary_disabled", Qt::white}};
  for (const auto& c : cases) {
    for (const char* scale : {"", "@2x"}) {
      const QImage image(folder.filePath(QString::fromLatin1(c.picture) + QString::fromLatin1(scale) + ".png"));
      ASSERT_FALSE(image.isNull()) << c.picture << scale;
      // The face colour is sampled at the centre of the picture.
      const QColor face = image.pixelColor(image.width() / 2, image.height() / 2);
      // The outline is sampled on the bottom row, one row higher on the @2x picture. A non-empty
      // scale string makes *scale non-zero.
      const QColor edge = image.pixelColor(image.width() / 2, image.height() - 1 - (*scale ? 1 : 0));
      // The outline must stand out at least 1.4:1 against the white panel. The title colour must
      // reach 2:1 against the face.
      EXPECT_GE(contrast(edge, panel), 1.4) << c.picture << scale << ": its outline";
      EXPECT_GE(contrast(face, c.title), 2.0) << c.picture << scale << ": its title";
    }
  }
}

// The progress dialog's animation row loads these pictures by name; a missing one leaves the row blank.
TEST_F(AppXmlTest, EveryProgressPictureExistsAtTheDialogsSize) {
  const QDir folder(data_ + QStringLiteral("Data_Image/IMAGE_PGS/PROGRESS"));
  const char* const names[] = {
      "PC/Progress_1",   "PC/Progress_2",   "PC/Progress_3",   "PC/Progress_4",   "TRANS/DL_dot_01",
      "TRANS/DL_dot_02", "TRANS/DL_dot_03", "TRANS/DL_dot_04", "TRANS/DL_dot_05", "CT/CT_1",
      "HD/HD_1",
  };
  for (const char* name : names) {
    const QImage one(folder.filePath(QString::fromLatin1(name) + QStringLiteral(".bmp")));
    const QImage two(folder.filePath(QString::fromLatin1(name) + QStringLiteral("@2x.bmp")));
    // Every animation frame must be 95x95 with a 190x190 twin. A missing file loads as a null
    // image, whose zero size fails these checks.
    EXPECT_EQ(one.size(), QSize(95, 95)) << name;
    EXPECT_EQ(two.size(), QSize(190, 190)) << name;
  }
}

}  // namespace
}  // namespace lp::test
