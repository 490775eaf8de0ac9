/*
 * Tests where lp::paths puts the program's folders and files under different environments. Each
 * test sets the variables it depends on with ScopedEnv, and some build a fake home in a
 * TempFolder. The temporary and runtime folder tests show that a name someone else took in a
 * shared folder never becomes ours: the code falls back to a private folder in the account's
 * cache, or ends the program when that folder is not the account's own. The cross-account test
 * needs root and forks a child that drops to uid 65534.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/named_object.h"
#include "scoped_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using lp::test::ScopedEnv;

TEST(Paths, EveryPlaceLiesBelowTheRelocationRoot) {
  lp::test::ScopedRoot root;
  for (const auto& p :
       {lp::paths::home(), lp::paths::videos(), lp::paths::documents(), lp::paths::appData(),
        lp::paths::temp(), lp::paths::runtime(),
        lp::paths::commonVideos(), lp::paths::commonAppData(), lp::paths::commonDocuments(),
        lp::paths::machineLocks(), lp::paths::machineRootLocks(), lp::paths::machineRuntime(),
        lp::paths::userStoreFile(),
        lp::paths::machineStoreFile()}) {
    // rfind with position 0 only matches the prefix at the start. The trailing "/" keeps a sibling
    // such as "<root>-x" from passing.
    EXPECT_EQ(p.string().rfind(root.path().string() + "/", 0), 0u) << p;
  }
}

// The start-up shortcuts stay where the desktop reads them, relocated or not.
TEST(Paths, AutostartIsTheDesktopsOwnEvenRelocated) {
  lp::test::TempFolder home;
  ScopedEnv homeVar("HOME", home.path().string());
  for (const bool relocated : {false, true}) {
    // Unset on the first pass and set to HOME/root on the second; both passes expect the same
    // autostart folder.
    ScopedEnv root("LUMAPORT_ROOT", relocated ? std::optional<std::string>((home.path() / "root").string()) : std::nullopt);
    {
      ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
      EXPECT_EQ(lp::paths::autostart(), home.path() / "cfg/autostart") << relocated;
    }
    // With XDG_CONFIG_HOME unset, the expected folder falls back to HOME/.config.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(lp::paths::autostart(), home.path() / ".config/autostart") << relocated;
  }
}

TEST(Paths, UserFoldersFollowXdg) {
  lp::test::TempFolder home;
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv homeVar("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  // A relative XDG_DATA_HOME is not used: appData is still expected under HOME/.local/share.
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(lp::paths::videos(), home.path() / "Videos");  // no user-dirs.dirs yet
  fs::create_directory(home.path() / "cfg");
  // The file holds a comment line, a value that starts with $HOME (expanded to the fake home) and
  // an absolute value (taken as it is).
  std::ofstream(home.path() / "cfg/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
      << "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n"
      << "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n";
  EXPECT_EQ(lp::paths::videos(), home.path() / "Movies");
  EXPECT_EQ(lp::paths::documents(), fs::path("/srv/papers"));
  EXPECT_EQ(lp::paths::appData(), home.path() / ".local/share/lumaport");
  // The store file follows XDG_CONFIG_HOME, just like autostart.
  EXPECT_EQ(lp::paths::userStoreFile(), home.path() / "cfg/lumaport/registry.db");
  EXPECT_EQ(lp::paths::autostart(), home.path() / "cfg/autostart");
}

TEST(Paths, TemporaryFolderInASharedFolderIsPrivate) {
  lp::test::TempFolder shared, home;
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv homeVar("HOME", home.path().string());
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", shared.path().string());
  // The name the temporary folder would take in TMPDIR, for example lumaport-1000 for uid 1000.
  const fs::path wellKnown = shared.path() / ("lumaport-" + std::to_string(getuid()));

  // Planted first by someone else, here as a link to a folder they chose: every process of
  // ours takes the same private folder in the account's cache instead.
  fs::create_directory(shared.path() / "planted");
  fs::create_directory_symlink(shared.path() / "planted", wellKnown);
  const fs::path substitute = lp::paths::temp();
  EXPECT_EQ(substitute, home.path() / ".cache/lumaport/tmp");
  struct stat st {};
  // lstat does not follow links, so S_ISDIR proves a real folder rather than a link to one.
  ASSERT_EQ(lstat(substitute.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Our own folder of that name is used and made private.
  fs::remove(wellKnown);
  fs::create_directory(wellKnown);
  // Left at 0755 so the next check shows temp() narrowing it to 0700.
  fs::permissions(wellKnown, fs::perms(0755));
  EXPECT_EQ(lp::paths::temp(), wellKnown);
  EXPECT_EQ(fs::status(wellKnown).permissions(), fs::perms(0700));
}

// Without XDG_RUNTIME_DIR, another account that took the suite's names in the shared temporary
// folder first splits nothing: two processes of ours still find each other's named objects
// and the same temporary folder.
TEST(Paths, SquattedSharedNamesSplitNoProgramsOfTheAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  lp::test::TempFolder shared, home;
  // Sticky and world-writable, as /tmp is.
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv homeVar("HOME", home.path().string());
  ScopedEnv tmpdir("TMPDIR", shared.path().string());
  const fs::path wellKnown = shared.path() / ("lumaport-" + std::to_string(getuid()));
  // wellKnown was computed before the fork, so the child, now uid 65534, creates the folder under
  // root's name.
  ASSERT_EQ(lp::test::waitChild(lp::test::forkChild([&] {
              if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 1;
              return mkdir(wellKnown.c_str(), 0777) == 0 ? 0 : 2;
            })),
            0);

  // The runtime folder leaves the squatted name and moves into the account's cache.
  const fs::path runtime = lp::paths::runtime();
  EXPECT_EQ(runtime.parent_path(), home.path() / ".cache/lumaport");
  struct stat st {};
  ASSERT_EQ(lstat(runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  // The holder keeps its mutex and reports its temp path, then blocks on toChild until the parent
  // has checked both.
  const int holder = lp::test::forkChild([&] {
    auto mutex = lp::NamedMutex::create("Local\\Lumaport 3", false);
    char c = mutex ? 'y' : 'n';
    const std::string temp = lp::paths::temp().string() + "\n";
    if (write(toParent[1], &c, 1) != 1 || !lp::files::writeAll(toParent[1], temp)) return 1;
    return read(toChild[0], &c, 1) == 1 ? 0 : 2;
  });
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::string temp;
  while (read(toParent[0], &c, 1) == 1 && c != '\n') temp += c;
  bool existed = false;
  // existed is true only if both processes resolved the same runtime folder.
  auto second = lp::NamedMutex::create("Local\\Lumaport 3", false, &existed);
  EXPECT_TRUE(existed) << "the two processes did not meet";
  EXPECT_EQ(temp, lp::paths::temp().string());
  EXPECT_NE(lp::paths::temp(), wellKnown);
  // Lets the holder return, which releases its mutex.
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  EXPECT_EQ(lp::test::waitChild(holder), 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// A private folder that is not the account's own ends the program with a message rather than
// letting it use a folder someone else controls.
TEST(Paths, RuntimeFolderThatIsNotOursEndsTheProgram) {
  lp::test::TempFolder home;
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
  fs::create_directories(home.path() / "cache/lumaport");
  fs::create_directory(home.path() / "elsewhere");
  // Called once only to learn the path, which is then replaced by a link to a folder elsewhere.
  const fs::path expected = lp::paths::runtime();
  fs::remove(expected);
  fs::create_directory_symlink(home.path() / "elsewhere", expected);
  // EXPECT_EXIT runs the call in a death-test child and matches "cannot be used" against its
  // stderr.
  EXPECT_EXIT(lp::paths::runtime(), testing::ExitedWithCode(1), "cannot be used");
}

}  // namespace
