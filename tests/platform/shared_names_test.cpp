// The shared-names table and its gate: every shared name is listed and reached only through the
// gate, the install repairs what a member planted, and the gate neither writes through, hangs on,
// nor silently refuses for good whatever another account put at a name.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/shared_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace shared = lp::shared;

// The product's own sources: every program, library and tool, not the tests nor the benches.
std::vector<fs::path> productSources() {
  std::vector<fs::path> out;
  const fs::path top = lp::test::sourceFolder();
  for (auto it = fs::recursive_directory_iterator(top); it != fs::end(it); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() &&
        (name.starts_with(".") || name.starts_with("build") || name == "tests" || name == "bench" ||
         name == "third_party")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c")) out.push_back(it->path());
  }
  return out;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SharedNames, EveryFixedGlobalNameInTheSourcesIsInTheTable) {
  if (lp::test::sourceFolder().empty()) GTEST_SKIP() << "the run was not told where the sources are";
  // A string literal starting "Global\": the C source writes the backslash twice.
  const std::regex literal(R"re("Global\\\\([^"\\]*)")re");
  size_t seen = 0;
  for (const fs::path& file : productSources()) {
    const std::string text = readText(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
      const std::string rest = (*it)[1];
      if (rest.empty()) continue;  // the prefix alone, as the lock code tests for it
      ++seen;
      const shared::SharedName* listed = shared::find("Global\\" + rest);
      EXPECT_TRUE(listed && listed->kind == shared::Kind::Lock) << "Global\\" << rest << " in " << file;
    }
  }
  EXPECT_GE(seen, 10u);  // the scan found the names at all
}

TEST(SharedNames, SharedFoldersAreReachedOnlyThroughTheGate) {
  if (lp::test::sourceFolder().empty()) GTEST_SKIP() << "the run was not told where the sources are";
  const std::regex getter(R"(\b(commonVideos|commonAppData|commonDocuments|machineLocks|machineRootLocks)\(\))");
  const std::set<std::string> allowed = {"platform/src/paths.cpp", "platform/include/platform/paths.h",
                                         "platform/src/shared_names.cpp"};
  for (const fs::path& file : productSources()) {
    const std::string relative = file.lexically_relative(lp::test::sourceFolder()).string();
    if (allowed.count(relative)) continue;
    const std::string text = readText(file);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, getter))
        << relative << " reaches a shared folder by " << m.str() << ", not through lp::shared";
  }
}

TEST(SharedNames, TheTableIsWhole) {
  std::set<std::string> names;
  for (const shared::SharedName& n : shared::kSharedNames) {
    if (!n.name.empty()) {
      EXPECT_TRUE(names.insert(std::string(n.name)).second) << n.name;
    }
    const bool file = n.kind != shared::Kind::Folder && n.kind != shared::Kind::Lock;
    EXPECT_EQ(file, n.maxBytes > 0) << n.name;  // every file has a bound, nothing else has one
    if (n.kind == shared::Kind::Lock) {
      EXPECT_TRUE(n.name.starts_with("Global\\")) << n.name;
    }
    // A folder's parents come first, so the install makes them in order.
    if (n.kind == shared::Kind::Folder && n.name.find('/') != std::string_view::npos) {
      const std::string parent(n.name.substr(0, n.name.rfind('/')));
      EXPECT_NE(shared::find(parent), nullptr) << n.name;
      EXPECT_LT(shared::find(parent), &n) << n.name;
    }
  }
}

// The install replaces what a user planted under the lock files of every name of the table: three
// dangling links under the main program's name kept every other user's main program from starting.
TEST(SharedNames, TheInstallRepairsPlantedGlobalLockEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "the install replaces planted lock files only as root";
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  for (const char* name : {lp::kMainProgramName, lp::kFeedCycleName}) {
    SCOPED_TRACE(name);
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      fs::remove(file);
      fs::create_symlink(root.path() / "nowhere", file);
    }
    bool existed = false;
    EXPECT_EQ(lp::NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_TRUE(existed);  // an unusable entry counts the name as held
  }
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  for (const char* name : {lp::kMainProgramName, lp::kFeedCycleName}) {
    SCOPED_TRACE(name);
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    bool existed = true;
    EXPECT_NE(lp::NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_FALSE(existed);
  }
}

// The suite's group, as the install makes it; any gid of no account stands in for it.
constexpr gid_t kGroup = 4242;
// A member of the group that is not the suite's user: nobody's uid.
constexpr uid_t kMember = 65534;

// Runs fn as the other member in a forked child; its exit status.
int asMember(const std::function<int()>& fn) {
  return lp::test::waitChild(lp::test::forkChild([&] {
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(kMember, kMember, kMember) != 0 ||
        ::setresuid(kMember, kMember, kMember) != 0)
      return 90;
    return fn();
  }));
}

// A relocated install whose shared folders belong to the group, as on a real machine.
void installForTheGroup(const lp::test::ScopedRoot& root) {
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(root.path() / "machine", fs::perms(0755));
  for (const shared::SharedName& n : shared::kSharedNames) {
    if (n.kind != shared::Kind::Folder || !(n.mode & S_ISGID)) continue;
    const fs::path folder = shared::pathOf(n);
    ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), n.mode), 0) << folder;  // chown clears set-group-id
  }
}

// A member renamed the save folder (or its parent) away and put a folder of its own in its
// place: the programs refuse to write there, saying how to repair it, and the install's repair
// sets the member's folder aside instead of adopting it.
TEST(SharedNames, ASaveFolderWhoseParentWasSwappedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  for (const char* swapped : {"Lumaport/ConvertedVideos", "Lumaport", "Lumaport/log"}) {
    SCOPED_TRACE(swapped);
    lp::test::ScopedRoot root;
    installForTheGroup(root);
    const fs::path save = shared::pathOf("Lumaport/ConvertedVideos");
    const fs::path log = shared::pathOf("Lumaport/log");
    const fs::path target = shared::pathOf(swapped);
    ASSERT_TRUE(shared::openFolder(save).valid());
    ASSERT_EQ(asMember([&] {
                const fs::path away = target.string() + ".old";
                if (::rename(target.c_str(), away.c_str()) != 0) return 1;
                // Its own folders, with the modes the install gives them.
                for (const fs::path& f : {target.parent_path(), target, save, log}) {
                  if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) return 2;
                  ::chmod(f.c_str(), 03775);
                }
                return 0;
              }),
              0);
    for (const fs::path& folder : {save, log}) {
      std::string why;
      const bool below = lp::files::isInside(folder, target, true);
      EXPECT_EQ(shared::openFolder(folder, false, &why).valid(), !below) << folder;
      if (below) {
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(why.find("lumaport-install"), std::string::npos) << why;
      }
    }
    ASSERT_TRUE(lp::install::prepareMachineFolders());
    EXPECT_TRUE(shared::openFolder(save).valid());
    EXPECT_TRUE(shared::openFolder(log).valid());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    bool setAside = false;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      setAside = setAside || e.path().filename().string().starts_with(target.filename().string() + ".set-aside-");
    EXPECT_TRUE(setAside);
  }
}

enum class Plant { LinkToVictim, DanglingLink, Fifo, Folder, HardLink, SparseFile, OthersFile, HeldLock };

struct PlantCase {
  const char* description;
  Plant plant;
};

constexpr PlantCase kPlants[] = {
    {"a link to a victim's file", Plant::LinkToVictim},
    {"a dangling link", Plant::DanglingLink},
    {"a FIFO", Plant::Fifo},
    {"a folder", Plant::Folder},
    {"a hard link", Plant::HardLink},
    {"a 1 GiB sparse file", Plant::SparseFile},
    {"a file of another owner without write access", Plant::OthersFile},
    {"a held lock", Plant::HeldLock},
};

// The other member's program holding something (a lock it took with take()) until release().
class HeldByMember {
 public:
  explicit HeldByMember(const std::function<bool()>& take) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = lp::test::forkChild([&] {
      ::close(release[1]);  // the test's end: closing it lets the holder go
      ::close(ready[0]);
      return asMember([&] {
        if (!take()) return 1;
        char byte = 0;
        (void)!::write(ready[1], "x", 1);
        (void)!::read(release[0], &byte, 1);  // until the test closes its end
        return 0;
      });
    });
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    holding_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~HeldByMember() { release(); }
  bool holding() const { return holding_; }
  // Lets go; the holder's exit status.
  int release() {
    if (pid_ < 0) return -1;
    ::close(release_);
    const int status = lp::test::waitChild(pid_);
    pid_ = -1;
    return status;
  }

 private:
  int pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Puts the plant at name as the other member; a held lock is held while *holder lives.
bool plantAt(Plant plant, const fs::path& name, const fs::path& victim, const fs::path& outside,
             std::unique_ptr<HeldByMember>& holder) {
  if (plant == Plant::HeldLock) {
    holder = std::make_unique<HeldByMember>([&] {
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
      return fd >= 0 && ::flock(fd, LOCK_EX) == 0;  // kept open for the child's life
    });
    return holder->holding();
  }
  return asMember([&] {
    switch (plant) {
      case Plant::LinkToVictim: return ::symlink(victim.c_str(), name.c_str());
      case Plant::DanglingLink: return ::symlink((victim.string() + ".none").c_str(), name.c_str());
      case Plant::Fifo: return ::mkfifo(name.c_str(), 0666);
      case Plant::Folder: return ::mkdir(name.c_str(), 0777);
      case Plant::HardLink: return ::link(outside.c_str(), name.c_str());
      case Plant::SparseFile: {
        lp::Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
        return fd.valid() && ::ftruncate(fd.get(), off_t(1) << 30) == 0 ? 0 : 1;
      }
      case Plant::OthersFile: {
        lp::Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400));
        return fd.valid() && ::fchmod(fd.get(), 0) == 0 ? 0 : 1;
      }
      case Plant::HeldLock: break;
    }
    return 1;
  }) == 0;
}

// What the repair a refusal names does: a member removes a file, root runs the install.
void repair(const fs::path& name) {
  asMember([&] {
    fs::remove_all(name);
    return 0;
  });
  lp::install::prepareMachineFolders();
}

std::string contentOf(const fs::path& file) { return readText(file); }

// Every kind of hostile entry at every name of the table, planted by another member of the group,
// then every road of the gate taken: nothing outside is written, no road hangs, and every
// refusal says how to repair it, after which the road works.
TEST(SharedNames, PlantedEntriesAtEveryNameNeitherLeakNorHangNorDenyForGood) {
  if (geteuid() != 0) GTEST_SKIP() << "planting as another account needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  // The victim's file, and the other member's own file outside that a hard link names.
  const fs::path victim = root.path() / "victim";
  lp::test::writeTextFile(victim, "victim's");
  const fs::path planterHome = root.path() / "planter";
  fs::create_directories(planterHome);
  ASSERT_EQ(::chown(planterHome.c_str(), kMember, kMember), 0);
  const fs::path outside = planterHome / "own";
  ASSERT_EQ(asMember([&] {
              lp::test::writeTextFile(outside, "member's");
              return 0;
            }),
            0);
  // The feed folder is the account's own choice: a folder of the group here.
  const fs::path feed = root.path() / "feed";
  fs::create_directories(feed);
  ASSERT_EQ(::chown(feed.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(feed.c_str(), 02775), 0);

  for (const shared::SharedName& n : shared::kSharedNames) {
    if (n.kind == shared::Kind::Folder) continue;
    const bool lock = n.kind == shared::Kind::Lock;
    for (const PlantCase& c : kPlants) {
      SCOPED_TRACE(std::string(n.name) + ": " + c.description);
      // A lock name is planted at its ownership file; the other two are made by the install.
      const fs::path name = lock ? lp::namedObjectFiles(n.name)[2]
                            : n.place == shared::Place::FeedFolder ? feed / n.name
                                                                   : shared::pathOf(n);
      if (lock && n.place == shared::Place::RootLocks) continue;  // no member reaches that folder
      // As before the install knew the name: the member comes first.
      if (lock) fs::remove(name);
      if (lock && c.plant == Plant::HeldLock) {
        // Held by a live program of the other member: the name stays held, no wait hangs.
        fs::remove(name);
        ASSERT_TRUE(lp::install::prepareMachineFolders());
        HeldByMember holder([&] { return lp::NamedMutex::create(n.name, true).release() != nullptr; });
        ASSERT_TRUE(holder.holding());
        auto mine = lp::NamedMutex::create(n.name, false);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->wait(100), lp::WaitResult::Timeout);
        EXPECT_EQ(holder.release(), 0);
        EXPECT_EQ(mine->wait(lp::kInfinite), lp::WaitResult::Acquired);
        mine->release();
        continue;
      }
      std::unique_ptr<HeldByMember> holder;
      ASSERT_TRUE(plantAt(c.plant, name, victim, outside, holder));
      if (lock) {
        bool existed = false;
        auto m = lp::NamedMutex::create(n.name, true, &existed);
        const bool usable = m != nullptr;
        if (!usable) {
          EXPECT_TRUE(existed);  // an unusable entry counts the name as held
        }
        m.reset();
        // The install replaces whatever is not root's plain file.
        ASSERT_TRUE(lp::install::prepareMachineFolders());
        m = lp::NamedMutex::create(n.name, true, &existed);
        EXPECT_NE(m, nullptr);
        EXPECT_FALSE(existed);
      } else {
        std::string bytes;
        std::string why;
        const bool read = shared::readFile(name, n, bytes);
        lp::Fd written = shared::openFile(name, n, O_WRONLY, &why, true);
        if (written.valid()) {
          EXPECT_EQ(::write(written.get(), "ours", 4), 4);
        }
        written.reset();
        const bool refused = !read || why.size();
        if (refused && c.plant != Plant::HeldLock && c.plant != Plant::OthersFile) {
          EXPECT_NE(why.find("repair"), std::string::npos) << why;
          repair(name);
          lp::Fd again = shared::openFile(name, n, O_WRONLY, &why, true);
          EXPECT_TRUE(again.valid()) << why;
        }
      }
      holder.reset();
      EXPECT_EQ(contentOf(victim), "victim's");
      EXPECT_EQ(contentOf(outside), "member's");
      fs::remove_all(name);
      if (lock) {
        ASSERT_TRUE(lp::install::prepareMachineFolders());
      }
    }
  }
}

}  // namespace
