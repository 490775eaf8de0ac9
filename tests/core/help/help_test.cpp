/*
 * Tests of CMyHtmlHelp, which takes the help file's path from the HELPPATH registry value and
 * forwards topic and context requests to the installed HelpViewer. The Help fixture installs a
 * RecordingViewer before each test and clears it afterward, so each forwarded request becomes one
 * string in requests. The tests check that a present file is asked for and 1 is returned, and that
 * an unset or absent path returns 0 and asks nothing. They also check that the delivered help HTML
 * has an anchor for each topic and context, and that the real help window opens within the
 * screen's available area.
 */
#include "help/html_help.h"

#include "platform/registry.h"
#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTextBrowser>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Logs each request in one string: a topic request as it arrives, and a context request as the
// path and number joined by a space.
class RecordingViewer : public lp::HelpViewer {
 public:
  void DisplayTopic(const QString& request) override { requests << request; }
  void HelpContext(const QString& path, long context) override {
    requests << path + QStringLiteral(" ") + QString::number(context);
  }
  QStringList requests;
};

// Writes the value CMyHtmlHelp reads its file path from; a test that never calls this leaves
// HELPPATH unset.
void setHelpPath(const std::string& path) {
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
      .writeString("HELPPATH", path);
}

class Help : public ::testing::Test {
 protected:
  void SetUp() override { lp::SetHelpViewer(&viewer_); }
  void TearDown() override { lp::SetHelpViewer(nullptr); }
  lp::test::ScopedRoot root_;
  RecordingViewer viewer_;
};

TEST_F(Help, TopicThenContext) {
  const auto file = root_.path() / "help.html";
  lp::test::writeTextFile(file, "<html></html>");
  setHelpPath(file.string());
  CMyHtmlHelp help;
  EXPECT_EQ(help.DisplayTopic(QStringLiteral("IDH_MOV_GUI")), 1);
  EXPECT_EQ(help.HelpContext(1100), 1);
  const QString path = QString::fromStdString(file.string());
  // A topic is passed on as path + "::/" + topic, and a context as the path and the number, e.g.
  // "…/help.html 1100".
  EXPECT_EQ(viewer_.requests, (QStringList{path + "::/IDH_MOV_GUI", path + " 1100"}));
}

TEST_F(Help, MissingFileAsksForNothing) {
  // The first round leaves HELPPATH unset. The second points it at gone.html, which is never
  // created. Both must return 0 without reaching the viewer.
  for (const std::string& path : {std::string(), (root_.path() / "gone.html").string()}) {
    if (!path.empty()) setHelpPath(path);
    CMyHtmlHelp help;
    EXPECT_EQ(help.DisplayTopic(QStringLiteral("IDH_WHAT")), 0);
    EXPECT_EQ(help.HelpContext(1010), 0);
  }
  EXPECT_TRUE(viewer_.requests.isEmpty());
}

// The delivered help file has an anchor for every topic and context the program asks for.
TEST(HelpFile, EveryTopicAndContextHasItsAnchor) {
  // Reads the help file from the source tree named by LP_SOURCE_DIR, not from the test's root.
  QFile file(QString::fromUtf8(std::getenv("LP_SOURCE_DIR")) + "/res/data/help/lumaport3.html");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  const std::pair<const char*, int> topics[] = {
      {"IDH_WHAT", 1010},       {"IDH_MOV_GUI", 1100},    {"IDH_RSS_GUI", 1160},
      {"IDH_PHO_GUI", 1200},    {"IDH_SET_VIDEO", 1420},  {"IDH_SET_TRANS", 1430},
      {"IDH_SET_AUTO", 1440},   {"IDH_SET_RSS", 1450},    {"IDH_SET_NETWORK", 1460},
      {"IDH_SET_TV", 1470},     {"IDH_SET_SAVE", 1480},   {"IDH_SET_PHOTO", 1490},
  };
  // Each topic needs both its named anchor, e.g. name="IDH_MOV_GUI", and its numbered one, e.g.
  // name="ctx1100".
  for (const auto& [topic, context] : topics) {
    EXPECT_TRUE(html.contains(QStringLiteral("name=\"%1\"").arg(topic))) << topic;
    EXPECT_TRUE(html.contains(QStringLiteral("name=\"ctx%1\"").arg(context))) << context;
  }
}

}  // namespace

// The help window opens inside the screen's available area.
TEST(HelpWindow, OpensInsideTheAvailableArea) {
  lp::test::ScopedRoot root;
  const auto file = root.path() / "help.html";
  lp::test::writeTextFile(file, "<html><a name=\"ctx1010\"></a>Help</html>");
  // No viewer is installed here, so the request goes to whatever lp::helpViewer() returns by
  // default.
  lp::helpViewer().HelpContext(QString::fromStdString(file.string()), 1010);
  QTextBrowser* window = nullptr;
  // Takes the last visible top-level QTextBrowser, since the help window is looked up among all
  // top-level widgets rather than returned by the call.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* browser = qobject_cast<QTextBrowser*>(top); browser && browser->isVisible()) window = browser;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
  // Closed so that later tests do not find this window among the visible top-level widgets.
  window->close();
}
