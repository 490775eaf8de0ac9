#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "scoped_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using lp::test::ScopedEnv;

TEST(Paths, EveryPlaceLiesBelowTheRelocationRoot) {
  lp::test::ScopedRoot root;
  for (const auto& p :
       {lp::paths::home(), lp::paths::videos(), lp::paths::documents(), lp::paths::appData(),
        lp::paths::temp(), lp::paths::runtime(), lp::paths::autostart(),
        lp::paths::commonVideos(), lp::paths::commonAppData(), lp::paths::commonDocuments(),
        lp::paths::machineLocks(), lp::paths::machineRootLocks(), lp::paths::machineRuntime(),
        lp::paths::userStoreFile(),
        lp::paths::machineStoreFile()}) {
    EXPECT_EQ(p.string().rfind(root.path().string() + "/", 0), 0u) << p;
  }
}

TEST(Paths, UserFoldersFollowXdg) {
  lp::test::TempFolder home;
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv homeVar("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(lp::paths::videos(), home.path() / "Videos");  // no user-dirs.dirs yet
  fs::create_directory(home.path() / "cfg");
  std::ofstream(home.path() / "cfg/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
      << "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n"
      << "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n";
  EXPECT_EQ(lp::paths::videos(), home.path() / "Movies");
  EXPECT_EQ(lp::paths::documents(), fs::path("/srv/papers"));
  EXPECT_EQ(lp::paths::appData(), home.path() / ".local/share/lumaport");
  EXPECT_EQ(lp::paths::userStoreFile(), home.path() / "cfg/lumaport/registry.db");
  EXPECT_EQ(lp::paths::autostart(), home.path() / "cfg/autostart");
}

TEST(Paths, TemporaryFolderInASharedFolderIsPrivate) {
  lp::test::TempFolder shared;
  ScopedEnv noRoot("LUMAPORT_ROOT", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", shared.path().string());
  const fs::path wellKnown = shared.path() / ("lumaport-" + std::to_string(getuid()));

  // Planted first by someone else, here as a link to a folder they chose.
  fs::create_directory(shared.path() / "planted");
  fs::create_directory_symlink(shared.path() / "planted", wellKnown);
  fs::path substitute = lp::paths::temp();
  EXPECT_NE(substitute, wellKnown);
  EXPECT_EQ(substitute.parent_path(), shared.path());
  struct stat st {};
  ASSERT_EQ(lstat(substitute.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(lp::paths::temp(), substitute);  // the same one for the whole run

  // Our own folder of that name is used and made private.
  fs::remove(wellKnown);
  fs::create_directory(wellKnown);
  fs::permissions(wellKnown, fs::perms(0755));
  EXPECT_EQ(lp::paths::temp(), wellKnown);
  EXPECT_EQ(fs::status(wellKnown).permissions(), fs::perms(0700));
}

}  // namespace
