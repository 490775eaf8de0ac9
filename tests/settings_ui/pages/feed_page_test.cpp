/*
 * Tests the feed settings page presenter and the folder checks it relies on. Each test builds a
 * PageContext from the recording context, adding a recording process runner, a fake feed host and
 * a folder picker that returns whatever picked holds. It then drives the presenter through load(),
 * the click handlers and apply(), and inspects stored DWORDs, runner calls, host reloads and the
 * message ids the page raised. The folder-check tests call PassesWriteTest, IsRootFolder and
 * UsersKeepRights directly on temporary folders whose modes, and in one case ACL, are set with
 * chmod and setxattr.
 */
#include "settings_pages/feed_page.h"
#include "settings_pages/folder_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "fakes.h"
#include "pages_fixture.h"
#include "platform/files.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::settings_pages;
using namespace lp::settings_pages::feed_ids;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

// Stands in for the feed window: tests set busy to make the page refuse, and reloads records each
// folder the page asks it to reload from.
struct FakeFeedHost : FeedHost {
  bool busy = false;
  std::vector<std::string> reloads;
  bool isBusy() const override { return busy; }
  void reloadFrom(const std::string& folder) override { reloads.push_back(folder); }
};

struct FeedPageTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  lp::test::RecordingProcessRunner runner;
  FakeFeedHost host;
  std::optional<std::string> picked;
  fs::path folder = root.path() / "feeds";

  // withHost false leaves feedHost null, modelling no feed window. The picker ignores its two
  // arguments and returns picked as it stands at call time. The feed folder is created here so it
  // exists before apply or the chooser tests it.
  PageContext context(bool withHost = true) {
    PageContext c = recorder.context();
    c.processRunner = &runner;
    c.feedHost = withHost ? &host : nullptr;
    c.pickFolder = [this](int, int) { return picked; };
    fs::create_directories(folder);
    return c;
  }
};

// Text typed into the episode count and the DWORD apply must store for it.
struct EpisodeCase {
  const char* typed;
  int stored;
};
// Lets gtest name each parameter by its typed text in test output.
void PrintTo(const EpisodeCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class EpisodeNumTable : public FeedPageTest, public testing::WithParamInterface<EpisodeCase> {};

// apply keeps the count within 1..20: empty and "0" store 1, "21" stores 20, and a number too long
// for any integer type also stores 20 rather than failing.
TEST_P(EpisodeNumTable, KeepsBetweenOneAndTwentyEpisodes) {
  FeedPagePresenter page(context());
  page.load();
  page.control(kEpisodeNum).text = GetParam().typed;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "RSS_EPISODE_NUM"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Typed, EpisodeNumTable,
                         testing::Values(EpisodeCase{"", 1}, EpisodeCase{"0", 1},
                                         EpisodeCase{"7", 7}, EpisodeCase{"20", 20},
                                         EpisodeCase{"21", 20},
                                         EpisodeCase{"123456789012345678901", 20}));

// Turning auto-update on shows one notice and enables the interval; the episode count is enabled
// only by auto-delete. apply then runs FeedTray /install from the program folder, stores each
// choice and the current time, and asks the host to reload from the new folder.
TEST_F(FeedPageTest, OkInstallsFeedTrayStoresTheValuesAndTheUpdateTimeAndReloads) {
  putDword(Store::Settings, "RSS_AUTO_UPDATE", 0);
  FeedPagePresenter page(context());
  page.load();
  EXPECT_FALSE(page.control(kInterval).enabled);
  page.onAutoUpdateClicked(true);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].first, kUpdateOnNotice);
  EXPECT_TRUE(page.control(kInterval).enabled);
  EXPECT_FALSE(page.control(kEpisodeNum).enabled);
  page.onAutoDeleteClicked(true);
  EXPECT_TRUE(page.control(kEpisodeNum).enabled);
  page.control(kInterval).selection = 4;
  page.control(kAddEpisode).selection = 1;
  page.control(kAddToList).checked = true;
  // Leading spaces and the trailing tab and space must be trimmed before the folder is stored and
  // reloaded.
  page.control(kFolder).text = "  " + folder.string() + "\t ";
  // Bracketing apply with time() checks the stored update time without a fixed clock.
  const uint64_t before = uint64_t(std::time(nullptr));
  ASSERT_TRUE(page.apply());
  const uint64_t after = uint64_t(std::time(nullptr));

  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, (lp::paths::programFolder() / "FeedTray").string());
  EXPECT_EQ(runner.calls[0].args, std::vector<std::string>{"/install"});
  // The high DWORD is shifted up 32 bits and joined with the low DWORD to rebuild the 64-bit
  // seconds value.
  const uint64_t stored = uint64_t(dword(Store::Settings, "RSS_LAST_UPDATE_HTIME")) << 32 |
                          uint64_t(dword(Store::Settings, "RSS_LAST_UPDATE_LTIME"));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);
  EXPECT_EQ(dword(Store::Settings, "RSS_AUTO_UPDATE"), 1);
  EXPECT_EQ(dword(Store::Settings, "RSS_UPDATE_INTERVAL"), 4);
  EXPECT_EQ(dword(Store::Settings, "RSS_ADD_EPISODE"), 1);
  EXPECT_EQ(dword(Store::Settings, "RSS_ADDTO_LLIST"), 1);
  EXPECT_EQ(dword(Store::Settings, "RSS_AUTO_DELETE"), 1);
  char stored_folder[260];
  GetRssFolder(stored_folder, sizeof stored_folder);
  EXPECT_EQ(stored_folder, folder.string());
  EXPECT_EQ(host.reloads, std::vector<std::string>{folder.string()});
}

// Turning auto-update off raises no message, runs /uninstall, leaves the stored last-update time
// at 77 and, with no host, reloads nothing.
TEST_F(FeedPageTest, UncheckedUninstallsAndWithoutAFeedWindowReloadsNothing) {
  putDword(Store::Settings, "RSS_AUTO_UPDATE", 1);
  putDword(Store::Settings, "RSS_LAST_UPDATE_LTIME", 77);
  FeedPagePresenter page(context(false));
  page.load();
  page.onAutoUpdateClicked(false);
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_TRUE(page.apply());
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].args, std::vector<std::string>{"/uninstall"});
  EXPECT_EQ(dword(Store::Settings, "RSS_LAST_UPDATE_LTIME"), 77);
  EXPECT_EQ(dword(Store::Settings, "RSS_AUTO_UPDATE"), 0);
}

// Either a busy host or the named mutex existing makes the chooser show the busy notice without
// taking the pick; apply still succeeds but skips the reload.
TEST_F(FeedPageTest, BusyPanelOrRunningUpdateRefusesTheChooserAndTheReload) {
  FeedPagePresenter page(context());
  page.load();
  host.busy = true;
  picked = folder.string();
  page.onChooseFolder();
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].first, kBusyNotice);
  ASSERT_TRUE(page.apply());
  EXPECT_TRUE(host.reloads.empty());

  host.busy = false;
  // While this named mutex exists the page treats an update as running; it stays held as long as
  // update is in scope.
  auto update = lp::NamedMutex::create("LP3UPDATAINGEVENT061124", false);
  page.onChooseFolder();
  EXPECT_EQ(recorder.messages.back().first, kBusyNotice);
  ASSERT_TRUE(page.apply());
  EXPECT_TRUE(host.reloads.empty());
}

// With an update running, unchecking auto-update asks a question; a Cancel answer keeps the box
// checked and leaves the interval and episode controls enabled.
TEST_F(FeedPageTest, UncheckingDuringAnUpdateAndAnsweringCancelKeepsTheBoxChecked) {
  putDword(Store::Settings, "RSS_AUTO_UPDATE", 1);
  putDword(Store::Settings, "RSS_AUTO_DELETE", 1);
  auto update = lp::NamedMutex::create("LP3UPDATAINGEVENT061124", false);
  recorder.answer = kIdCancel;
  FeedPagePresenter page(context());
  page.load();
  page.onAutoUpdateClicked(false);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].first, kUpdateRunningQuestion);
  EXPECT_TRUE(page.control(kAutoUpdate).checked);
  EXPECT_TRUE(page.control(kInterval).enabled);
  EXPECT_TRUE(page.control(kEpisodeNum).enabled);
}

// The chooser tests each picked folder before putting it in the edit. The root is refused, as are
// a read-only folder and one whose channelInfo.xml cannot be written, unless running as root,
// where those writes succeed. A refused pick leaves the edit unchanged and shows kFolderRefused.
TEST_F(FeedPageTest, ChosenFoldersAreTestedBeforeTheEditTakesThem) {
  FeedPagePresenter page(context());
  page.load();
  const std::string shown = page.control(kFolder).text;
  struct Pick {
    std::string folder;
    bool accepted;
  };
  const fs::path readOnly = root.path() / "readonly";
  fs::create_directories(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  const fs::path lockedStore = root.path() / "locked";
  lp::test::writeTextFile(lockedStore / "channelInfo.xml", "<x/>");
  ::chmod((lockedStore / "channelInfo.xml").c_str(), 0444);
  const bool root_user = ::geteuid() == 0;  // root writes everywhere
  for (const Pick& pick : {Pick{"/", false}, Pick{readOnly.string(), root_user},
                           Pick{lockedStore.string(), root_user}, Pick{folder.string(), true}}) {
    recorder.messages.clear();
    // Resetting the edit each round makes an unchanged text prove this pick's refusal, not an
    // earlier one.
    page.control(kFolder).text = shown;
    picked = pick.folder;
    page.onChooseFolder();
    EXPECT_EQ(page.control(kFolder).text, pick.accepted ? pick.folder : shown) << pick.folder;
    EXPECT_EQ(recorder.messages.empty(), pick.accepted) << pick.folder;
    if (!pick.accepted) {
      EXPECT_EQ(recorder.messages[0].first, kFolderRefused);
    }
  }
  ::chmod(readOnly.c_str(), 0755);
}

// PassesWriteTest must leave an existing testWrite.txt untouched and create nothing else, so the
// folder holds exactly one entry afterwards; a missing folder fails.
TEST(FolderChecks, WriteTestLeavesAnExistingTestFileAndNothingElse) {
  lp::test::TempFolder temp;
  lp::test::writeTextFile(temp.path() / "testWrite.txt", "keep me");
  EXPECT_TRUE(PassesWriteTest(temp.path().string()));
  std::string kept;
  lp::files::readAll(temp.path() / "testWrite.txt", kept);
  EXPECT_EQ(kept, "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(PassesWriteTest((temp.path() / "missing").string()));
}

// A mount point such as /proc counts as a root like /, an ordinary folder does not, and an empty
// path is not a root.
TEST(FolderChecks, RootsAndMountPointsAreRoots) {
  lp::test::TempFolder temp;
  EXPECT_TRUE(IsRootFolder("/"));
  EXPECT_TRUE(IsRootFolder("/proc"));  // a mount point
  EXPECT_FALSE(IsRootFolder(temp.path().string()));
  EXPECT_FALSE(IsRootFolder(""));
}

// Modes for the folder and its parent, whether to add a denying ACL entry, and the UsersKeepRights
// result expected.
struct RightsCase {
  const char* description;
  unsigned ancestorMode, folderMode;
  bool denyingAcl;
  bool keeps;
};
void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.description; }

class RightsTable : public testing::TestWithParam<RightsCase> {};

// UsersKeepRights must be false when the parent or the folder locks others out, or when an ACL
// entry takes rights from a single user even though the mode bits allow everyone.
TEST_P(RightsTable, OthersMustReachAndReadTheFolder) {
  const RightsCase& c = GetParam();
  lp::test::TempFolder temp;
  const fs::path ancestor = temp.path() / "a";
  const fs::path folder = ancestor / "b";
  fs::create_directories(folder);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder.c_str(), c.folderMode);
  if (c.denyingAcl) {
    // One named user (uid 12345) with no rights; mask and the owner entries as the mode.
    const uint8_t acl[] = {2, 0, 0, 0,                                  // version
                           0x01, 0, 7, 0, 0xff, 0xff, 0xff, 0xff,       // user::rwx
                           0x02, 0, 0, 0, 0x39, 0x30, 0, 0,             // user:12345:---
                           0x04, 0, 5, 0, 0xff, 0xff, 0xff, 0xff,       // group::r-x
                           0x10, 0, 5, 0, 0xff, 0xff, 0xff, 0xff,       // mask::r-x
                           0x20, 0, 5, 0, 0xff, 0xff, 0xff, 0xff};      // other::r-x
    // A failing setxattr means the file system will not store POSIX access ACLs, so the case is
    // skipped there rather than failed.
    if (::setxattr(folder.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0)
      GTEST_SKIP() << "this file system refuses POSIX ACLs";
  }
  ::chmod(ancestor.c_str(), c.ancestorMode);
  EXPECT_EQ(UsersKeepRights(folder.string()), c.keeps);
  ::chmod(ancestor.c_str(), 0755);
}

// The 0755 chain keeps rights; each other case breaks it in exactly one way.
INSTANTIATE_TEST_SUITE_P(
    Modes, RightsTable,
    testing::Values(RightsCase{"0755 chain", 0755, 0755, false, true},
                    RightsCase{"private ancestor", 0700, 0755, false, false},
                    RightsCase{"private folder", 0755, 0700, false, false},
                    RightsCase{"an ACL entry denies one user", 0755, 0755, true, false}));

}  // namespace
