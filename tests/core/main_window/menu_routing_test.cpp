/*
 * Tests that menu command ids reach the right video-page, photo-page or window member, and that
 * the update rules set each entry's enabled and checked flags from page state. The fixture points
 * both fake pages at one shared call log, while the recording window keeps its own log and a
 * settable clipboard answer. RouteMenuCommand is judged by its return value and the last logged
 * call. ApplyMenuUpdateRules is judged on a top-level entry and on the same id inside a popup.
 */
#include "main_window/menu_routing.h"

#include "fake_pages.h"

#include <gtest/gtest.h>

namespace {

using lp::MenuEntry;

// Stands in for the main window: the three window commands are logged by name into its own calls
// vector, apart from the pages' shared log, and ClipboardHasPicture returns whatever picture
// holds.
class RecordingWindow : public lp::MainWindowCommands {
 public:
  void Exit() override { calls.push_back("Exit"); }
  void ShowAbout() override { calls.push_back("ShowAbout"); }
  void OpenProfilePage() override { calls.push_back("OpenProfilePage"); }
  bool ClipboardHasPicture() const override { return picture; }
  std::vector<std::string> calls;
  bool picture = false;
};

// Builds a plain command entry whose text is the id in decimal, e.g. 40032 gives "40032".
MenuEntry item(int id) {
  MenuEntry e;
  e.id = id;
  e.text = QString::number(id);
  return e;
}

class Routing : public ::testing::Test {
 protected:
  // Both fakes log into the one calls_ vector, so calls from either page land in a single ordered
  // log; pages_ only points at the fixture's fakes, which live as long as the test.
  void SetUp() override {
    video_.calls = &calls_;
    photo_.calls = &calls_;
    pages_.video = &video_;
    pages_.photo = &photo_;
  }
  std::vector<std::string> calls_;
  lp::test::FakeVideoPage video_;
  lp::test::FakePhotoPage photo_;
  lp::RoutedPages pages_;
  RecordingWindow window_;
};

// Each command reaches the member of its page (the last call logged is the action itself).
TEST_F(Routing, CommandsCallTheirPagesMember) {
  // Expected strings are the fakes' log lines, a member name with its arguments, so several ids
  // can share one target and "SelectAllSources 1" is told apart from "SelectAllSources 0".
  const std::pair<int, std::string> cases[] = {
      {40008, "ChooseSourceFiles"},        {40009, "ShowSettings"},
      {40012, "SelectAllSources 1"},       {40013, "AddClipboardPicture"},
      {40014, "ConvertSelectedStills"},    {40016, "RotateSelected90"},
      {40017, "RotateSelected270"},        {40018, "RemoveSelectedSources"},
      {40019, "ShowFileProperties "},      {40022, "DeleteSelectedTargets"},
      {40024, "ShowHelp"},                 {40026, "ShowFeedManager 1"},
      {40027, "ShowSettings"},             {40031, "ChooseSourceFiles"},
      {40032, "StartExportData"},          {40034, "StartSaveToFolder"},
      {40035, "RemoveSelectedSources"},    {40039, "DeleteSelectedTargets"},
      {40040, "AddConvertedVideos"},       {40041, "ShowHelp"},
      {40002, "BeginRenameSource  0"},     {40079, "SelectAllSources 0"},
      {40081, "SelectAllSources 0"},       {40087, "ShowSetupWizard"},
      {40089, "SelectAllSources 1"},       {40090, "SetReportMode 1"},
      {40091, "SetLargeIconMode 1"},       {40092, "SetReportMode 0"},
      {40093, "SetLargeIconMode 0"},       {40094, "SetReportMode 1"},
      {40097, "SetLargeIconMode 0"},
  };
  for (const auto& [id, call] : cases) {
    SCOPED_TRACE(id);
    calls_.clear();
    EXPECT_TRUE(lp::RouteMenuCommand(id, pages_, window_));
    // ASSERT ends this case before back() could be called on an empty log.
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back(), call);
  }
  // These six ids belong to the window; their return values are not checked, only that each pair
  // logs the same window call twice, in order.
  for (int id : {40010, 40029, 40025, 40042, 40030, 40088}) lp::RouteMenuCommand(id, pages_, window_);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"Exit", "Exit", "ShowAbout", "ShowAbout",
                                                     "OpenProfilePage", "OpenProfilePage"}));
}

// Without pages no command does anything, every id keeps its resource state when its rule
// needs a page, and popup-only ids have no command.
TEST_F(Routing, MissingPagesChangeNothing) {
  // A default-constructed RoutedPages is used here as the set with no pages, so every page-bound
  // command and rule finds its page missing.
  const lp::RoutedPages none;
  // Sweeps every id from 40001 to 40097; the only calls that may appear are the six window
  // commands inside that range.
  for (int id = 40001; id <= 40097; ++id) lp::RouteMenuCommand(id, none, window_);
  EXPECT_TRUE(window_.calls.size() == 6u);  // the window's own ids still run
  // Even with both pages present these ids return false.
  for (int id : {40001, 40046, 40056, 40061, 40067, 40084}) {
    EXPECT_FALSE(lp::RouteMenuCommand(id, pages_, window_)) << id;
  }
  std::vector<MenuEntry> menu = {item(40032), item(40090), item(40012), item(40010), item(40063),
                                 item(40070), item(40099)};
  lp::ApplyMenuUpdateRules(menu, none, window_);
  EXPECT_TRUE(menu[0].enabled);   // video rule, no video page: as the resource has it
  EXPECT_FALSE(menu[1].checked);
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_TRUE(menu[3].enabled);   // exit without photo page: unchanged
  EXPECT_TRUE(menu[4].enabled);   // enabled without looking for a page
  EXPECT_TRUE(menu[5].enabled);   // has a command, no rule
  EXPECT_FALSE(menu[6].enabled);  // nobody handles it
}

TEST_F(Routing, RulesFollowThePagesState) {
  struct Case {
    const char* name;
    std::set<std::string> videoState, photoState;
    bool picture;
    int id;
    bool enabled, checked;
  } cases[] = {
      {"send needs selection and button", {"HasSelectedSources"}, {}, false, 40032, false, false},
      {"send enabled", {"HasSelectedSources", "IsSendButtonEnabled"}, {}, false, 40032, true, false},
      {"preview then open", {"IsSingleSourceSelected"}, {}, false, 40033, false, false},
      {"report view checked", {}, {}, false, 40090, true, true},
      {"large icons unchecked", {}, {}, false, 40091, true, false},
      {"large icons checked", {"IsLargeIconMode"}, {}, false, 40091, true, true},
      {"feeds while hidden", {}, {}, false, 40026, true, false},
      {"feeds while shown", {"IsFeedManagerVisible"}, {}, false, 40026, false, false},
      {"paste without picture", {}, {}, false, 40013, false, false},
      {"paste with picture", {}, {}, true, 40013, true, false},
      {"photo targets", {}, {"IsSingleTargetSelected", "HasValidSelectedTarget"}, false, 40021, true, false},
      {"popup-only remove", {"HasSelectedSources"}, {}, false, 40056, true, false},
      {"rename", {}, {}, false, 40001, false, false},
  };
  // The same id sits both at top level and inside a View popup, so the rules must reach into
  // children and give the same result there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State sets are replaced by assignment for each case, so one case's flags never carry into
    // the next.
    video_.state = c.videoState;
    photo_.state = c.photoState;
    window_.picture = c.picture;
    std::vector<MenuEntry> menu = {item(c.id)};
    MenuEntry sub;
    sub.popup = true;
    sub.text = QStringLiteral("View");
    sub.children = {item(c.id)};
    menu.push_back(sub);
    lp::ApplyMenuUpdateRules(menu, pages_, window_);
    EXPECT_EQ(menu[0].enabled, c.enabled);
    EXPECT_EQ(menu[0].checked, c.checked);
    EXPECT_EQ(menu[1].children[0].enabled, c.enabled);  // sub-menus too
  }
}

}  // namespace
