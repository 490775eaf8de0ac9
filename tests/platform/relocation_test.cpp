// With every per-user variable pointing at a sentinel folder, each layer must keep to
// LUMAPORT_ROOT: the sentinel stays empty, and every store, lock and socket lies below the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/endpoint.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "scoped_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lp::reg::Hive;
using lp::reg::Key;
using lp::reg::Status;

bool below(const fs::path& p, const fs::path& root) {
  return p.string().rfind(root.string() + "/", 0) == 0;
}

// Entries below a folder, recursively; folders only when withFolders.
std::vector<fs::path> entriesBelow(const fs::path& folder, bool withFolders = false) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (withFolders || !it->is_directory()) out.push_back(it->path());
  return out;
}

TEST(Relocation, EveryLayerKeepsBelowTheRoot) {
  lp::test::TempFolder sentinel;
  lp::test::ScopedRoot root;
  std::vector<std::unique_ptr<lp::test::ScopedEnv>> env;
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                          "TMPDIR"})
    env.push_back(std::make_unique<lp::test::ScopedEnv>(var, sentinel.path().string()));

  ASSERT_TRUE(lp::install::prepareMachineFolders());
  for (const fs::path& shared :
       {lp::paths::commonVideos(), lp::paths::commonAppData(), lp::paths::commonDocuments()})
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms(07777), fs::perms(02770)) << shared;
  // Only the group may open the lock files; run by the root's owner, only that account.
  EXPECT_EQ(fs::status(lp::paths::machineLocks()).permissions() & fs::perms(07777),
            fs::perms(::geteuid() == 0 ? 0750 : 0700));
  // Converted videos and logs: shared, and nobody removes or replaces another's files there.
  for (const char* sticky : {"ConvertedVideos", "log"})
    EXPECT_EQ(fs::status(lp::paths::commonVideos() / "Lumaport" / sticky).permissions() &
                  fs::perms(07777),
              fs::perms(03770))
        << sticky;

  // Registry: both stores, and HKEY_CLASSES_ROOT inside the machine store.
  ASSERT_EQ(Key::create(Hive::CurrentUser, "SOFTWARE\\Test").writeDword("v", 1), Status::Ok);
  ASSERT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Test").writeDword("v", 1), Status::Ok);
  ASSERT_EQ(Key::create(Hive::ClassesRoot, "AppID\\Test").writeString("", "x"), Status::Ok);

  // Folders and files.
  for (const fs::path& folder :
       {lp::paths::home(), lp::paths::videos(), lp::paths::documents(), lp::paths::appData(),
        lp::paths::temp(), lp::paths::runtime()}) {
    ASSERT_TRUE(lp::paths::ensureFolder(folder)) << folder;
    ASSERT_TRUE(lp::files::writeAtomically(folder / "a", "x")) << folder;
    ASSERT_TRUE(lp::files::renameNoReplace(folder / "a", folder / "b")) << folder;
  }

  // Named objects of the session and of the machine.
  auto mutex = lp::NamedMutex::create("X", true);
  auto globalMutex = lp::NamedMutex::create("Global\\X", true);
  auto event = lp::NamedEvent::create("E", true);
  auto globalEvent = lp::NamedEvent::create("Global\\E", true);
  ASSERT_TRUE(mutex && globalMutex && event && globalEvent);
  EXPECT_TRUE(lp::NamedMutex::exists("Global\\X"));

  // A command endpoint and a command sent to it.
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  const std::string socketPath = lp::endpointPath("Test");
  lp::CommandEndpoint endpoint(socketPath, [&](const std::string& line, uid_t) {
    std::lock_guard lock(m);
    arrived = arrived || line == "hello";
    cv.notify_all();
  });
  ASSERT_TRUE(endpoint.listening());
  ASSERT_TRUE(lp::sendCommand(socketPath, "hello"));
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived; }));
  }
  struct stat st {};
  ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  for (const fs::path& stray : entriesBelow(sentinel.path(), true)) ADD_FAILURE() << stray;
  for (const fs::path& p : {fs::path(socketPath), lp::paths::userStoreFile(),
                            lp::paths::machineStoreFile(), lp::paths::runtime(),
                            lp::paths::machineLocks()})
    EXPECT_TRUE(below(p, root.path())) << p;
  EXPECT_TRUE(fs::is_regular_file(lp::paths::userStoreFile()));
  EXPECT_TRUE(fs::is_regular_file(lp::paths::machineStoreFile()));
  EXPECT_FALSE(entriesBelow(lp::paths::machineLocks()).empty());  // the "Global\" lock files
  EXPECT_GT(entriesBelow(lp::paths::runtime()).size(), 2u);       // session locks and socket
}

}  // namespace
