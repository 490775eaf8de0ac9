// The shared-names table and its gate: every shared name is listed and reached only through the
// gate, the install repairs what a member planted, and the gate neither writes through, hangs on,
// nor silently refuses for good whatever another account put at a name.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/accounts.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/lock_holders.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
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

// The suite's group, as the install makes it (a relocated install run as root makes it too).
gid_t suiteGroup() {
  gid_t gid = static_cast<gid_t>(-1);
  lp::groupIdOf(shared::kSuiteGroup, gid);
  return gid;
}
constexpr uid_t kMember = lp::test::kMemberUid;
constexpr uid_t kOutsider = lp::test::kOutsiderUid;
using lp::test::asAccount;
using lp::test::becomeAccount;
int asMember(const std::function<int()>& fn) { return asAccount(kMember, true, fn); }

// A relocated install run as root: its shared folders belong to the group, as on a real machine.
void installForTheGroup(const lp::test::ScopedRoot& root) {
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  ASSERT_NE(suiteGroup(), static_cast<gid_t>(-1));
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(root.path() / "machine", fs::perms(0755));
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
      EXPECT_EQ(st.st_gid, suiteGroup());
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    bool existed = true;
    EXPECT_NE(lp::NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_FALSE(existed);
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
  ASSERT_EQ(::chown(feed.c_str(), 0, suiteGroup()), 0);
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
      if (lock) {
        // Only root writes the lock folder: no member plants anything there.
        EXPECT_FALSE(plantAt(c.plant, name, victim, outside, holder));
        holder.reset();
        bool existed = true;
        EXPECT_NE(lp::NamedMutex::create(n.name, true, &existed), nullptr);
        EXPECT_FALSE(existed);
      } else {
        ASSERT_TRUE(plantAt(c.plant, name, victim, outside, holder));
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

// Only the group may open the lock files: an account outside it can hold no name of the table (so
// it can lock nobody out) and is told it must be a member; a member's program starts; a name held
// by a member's program names that process, from /proc/locks.
TEST(SharedNames, OnlyTheGroupMayHoldTheLockNamesAndAHolderIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  if (asAccount(kOutsider, false, [&] { return ::access(root.path().c_str(), X_OK) == 0 ? 0 : 1; }) != 0)
    GTEST_SKIP() << "the other account cannot reach the test folder " << root.path();
  for (const shared::SharedName& n : shared::kSharedNames) {
    if (n.kind != shared::Kind::Lock) continue;
    SCOPED_TRACE(n.name);
    const bool rootOnly = n.place == shared::Place::RootLocks;
    // The outsider can open no lock file, so it can hold nothing; it is told why.
    EXPECT_EQ(asAccount(kOutsider, false, [&] {
                for (const fs::path& file : lp::namedObjectFiles(n.name))
                  if (lp::Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)).valid()) return 1;
                if (lp::NamedMutex::create(n.name, true)) return 2;
                if (rootOnly) return 0;
                if (lp::whyRefused(n.name) != lp::NameRefusal::NotMember) return 3;
                return lp::describeRefusal(n.name).find("usermod --append --groups lumaport") == std::string::npos ? 4 : 0;
              }),
              0);
    if (rootOnly) continue;
    // A member's program starts.
    EXPECT_EQ(asMember([&] {
                bool existed = true;
                auto m = lp::NamedMutex::create(n.name, true, &existed);
                return m && !existed ? 0 : 1;
              }),
              0);
    // Held by a member's program: another start is told who holds it.
    HeldByMember holder([&] { return lp::NamedMutex::create(n.name, true).release() != nullptr; });
    ASSERT_TRUE(holder.holding());
    bool existed = false;
    auto mine = lp::NamedMutex::create(n.name, true, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(lp::whyRefused(n.name), lp::NameRefusal::Held);
    const std::vector<lp::NameHolder> holders = lp::namedObjectHolders(n.name);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].account, lp::accountName(kMember));
    EXPECT_TRUE(holders[0].verified);
    EXPECT_FALSE(holders[0].suite);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(holders[0].pid) + "/exe"), fs::read_symlink("/proc/self/exe"));
    const std::string said = lp::describeRefusal(n.name);
    EXPECT_NE(said.find("process " + std::to_string(holders[0].pid)), std::string::npos) << said;
    EXPECT_NE(said.find("not one of the suite's programs"), std::string::npos) << said;
    mine.reset();
    EXPECT_EQ(holder.release(), 0);
  }
}

// A holder's own name proves nothing: a program another member runs under the name of one of the
// suite's programs is shown as not verified. A lock whose taker has ended is held by a process
// that inherited it, and is said to be.
TEST(SharedNames, AHolderCountsAsTheSuitesOnlyWhenItsProgramIsVerified) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  const char* name = lp::kFeedTrayRunningName;
  {
    HeldByMember holder([&] {
      // As a program the member started itself: its /proc entries are its own.
      ::prctl(PR_SET_DUMPABLE, 1);
      ::prctl(PR_SET_NAME, "LpMceTray");
      return lp::NamedMutex::create(name, true).release() != nullptr;
    });
    ASSERT_TRUE(holder.holding());
    constexpr uid_t kOtherMember = 2;
    EXPECT_EQ(asAccount(kOtherMember, true, [&] {
                const std::vector<lp::NameHolder> holders = lp::namedObjectHolders(name);
                if (holders.size() != 1 || holders[0].verified || holders[0].suite || holders[0].ended) return 1;
                const std::string said = lp::describeRefusal(name);
                return said.find("process " + std::to_string(holders[0].pid) + " of the account " +
                                 lp::accountName(kMember) + ", a program named LpMceTray, not verified") ==
                               std::string::npos
                           ? 2
                           : 0;
              }),
              0);
  }
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const int taker = lp::test::forkChild([&] {
    if (!becomeAccount(kMember, true) || !lp::NamedMutex::create(name, true).release()) return 1;
    if (::fork() == 0) {  // keeps the lock's descriptor after its parent ends
      ::close(release[1]);
      char byte = 0;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    return 0;
  });
  ::close(release[0]);
  ASSERT_EQ(lp::test::waitChild(taker), 0);
  const std::vector<lp::NameHolder> holders = lp::namedObjectHolders(name);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_TRUE(holders[0].ended);
  EXPECT_EQ(holders[0].pid, taker);
  const std::string said = lp::describeRefusal(name);
  EXPECT_NE(said.find("a process that inherited the lock from process " + std::to_string(taker) + ", which has ended"),
            std::string::npos)
      << said;
  ::close(release[1]);
  EXPECT_TRUE(lp::test::waitUntil([&] { return lp::namedObjectHolders(name).empty(); }));
}

// Runs fn in a forked child as the given account (root: uid 0) with its stderr in file; its exit
// status.
int withStderrIn(const fs::path& file, uid_t uid, bool member, const std::function<int()>& fn) {
  return lp::test::waitChild(lp::test::forkChild([&] {
    const int err = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (err < 0 || ::dup2(err, 2) < 0 || (uid != 0 && !becomeAccount(uid, member))) return 90;
    return fn();
  }));
}

// A reader's lock on the machine store keeps every write waiting: only the group may open it (a
// member reads it, an outsider is told how to join), and a write that waited in vain names the
// process that held the store, not a lack of rights.
TEST(SharedNames, OnlyTheGroupReadsTheMachineStoreAndABlockedWriteNamesTheReader) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
  using lp::reg::Hive;
  using lp::reg::Key;
  using lp::reg::Status;
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  const fs::path store = lp::paths::machineStoreFile(), err = root.path() / "said";
  ASSERT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Lumaport").writeDword("v", 7), Status::Ok);
  EXPECT_EQ(asMember([] {
              uint32_t v = 0;
              return Key::open(Hive::LocalMachine, "SOFTWARE\\Lumaport").readDword("v", v) == Status::Ok && v == 7 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(withStderrIn(err, kOutsider, false, [] { return Key::open(Hive::LocalMachine, "SOFTWARE\\Lumaport").valid(); }), 0);
  EXPECT_NE(contentOf(err).find("usermod --append --groups lumaport " + lp::accountName(kOutsider)), std::string::npos)
      << contentOf(err);
  // A member's program that keeps a read transaction open.
  HeldByMember reader([&] {
    sqlite3* db = nullptr;
    return sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, "BEGIN; SELECT count(*) FROM keys;", nullptr, nullptr, nullptr) == SQLITE_OK;
  });
  ASSERT_TRUE(reader.holding());
  EXPECT_EQ(withStderrIn(err, 0, false, [] {
              return Key::create(Hive::LocalMachine, "SOFTWARE\\Lumaport").writeDword("v", 8) == Status::Failed ? 0 : 1;
            }),
            0);
  const std::string said = contentOf(err);
  EXPECT_NE(said.find("of the account " + lp::accountName(kMember)), std::string::npos) << said;
  EXPECT_NE(said.find("the change was not saved"), std::string::npos) << said;
  EXPECT_EQ(said.find("only root"), std::string::npos) << said;
  EXPECT_EQ(reader.release(), 0);
  EXPECT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Lumaport").writeDword("v", 8), Status::Ok);
}

// An account the group database lists whose process lacks the group (it joined after the login)
// is told to log in again, not that it must become a member.
TEST(SharedNames, AMemberWithoutTheGroupInItsSessionIsToldToLogInAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  // nobody's own primary group stands in for the group its account is listed in.
  const fs::path locks = shared::placeFolder(shared::Place::Locks);
  ASSERT_EQ(::chown(locks.c_str(), 0, kMember), 0);
  EXPECT_EQ(lp::test::waitChild(lp::test::forkChild([&] {
              if (::setgroups(0, nullptr) != 0 || ::setresgid(kOutsider, kOutsider, kOutsider) != 0 ||
                  ::setresuid(kMember, kMember, kMember) != 0)
                return 90;
              return lp::whyRefused(lp::kMainProgramName) == lp::NameRefusal::GroupNotActive ? 0 : 1;
            })),
            0);
}

// A relocated install run as root gives the group as the real install does; run by the owner of
// the relocation root it gives none, and the lock folder and files are that account's alone.
TEST(SharedNames, TheInstallGivesTheLockFilesToTheGroupOrToTheOwnerAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install as root and as another account";
  for (const bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "as root" : "as the root's owner");
    lp::test::ScopedRoot root;
    fs::permissions(root.path(), fs::perms(0755));
    const uid_t owner = asRoot ? 0 : kMember;
    ASSERT_EQ(::chown(root.path().c_str(), owner, owner), 0);
    if (asRoot) {
      ASSERT_TRUE(lp::install::prepareMachineFolders());
    } else {
      ASSERT_EQ(asAccount(kMember, false, [] { return lp::install::prepareMachineFolders() ? 0 : 1; }), 0);
    }
    const gid_t group = asRoot ? suiteGroup() : static_cast<gid_t>(-1);
    struct stat st {};
    const fs::path locks = shared::placeFolder(shared::Place::Locks);
    ASSERT_EQ(::lstat(locks.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, asRoot ? 0750u : 0700u);
    if (asRoot) {
      EXPECT_EQ(st.st_gid, group);
    }
    for (const fs::path& file : lp::namedObjectFiles(lp::kMainProgramName)) {
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, owner);
      EXPECT_EQ(st.st_mode & 07777, asRoot ? 0640u : 0600u) << file;
      if (asRoot) {
        EXPECT_EQ(st.st_gid, group);
      }
    }
    // The machine store: only the group may read it, since a reader's lock holds up every write.
    ASSERT_EQ(::lstat(lp::paths::machineStoreFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, asRoot ? 0640u : 0600u);
    if (asRoot) {
      EXPECT_EQ(st.st_gid, group);
    }
    const fs::path videos = shared::pathOf("Lumaport");
    ASSERT_EQ(::lstat(videos.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    if (asRoot) {
      EXPECT_EQ(st.st_gid, group);
    }
    // The owner's programs keep working.
    EXPECT_EQ(asAccount(owner == 0 ? kMember : owner, asRoot, [] {
                bool existed = true;
                auto m = lp::NamedMutex::create(lp::kFeedTrayRunningName, true, &existed);
                return m && !existed ? 0 : 1;
              }),
              0);
  }
}

// Only the install sets aside what a member put at a shared folder's name; a program's start
// leaves it, says how to repair it and fails.
TEST(SharedNames, AStartRefusesAPlantedFolderInsteadOfSettingItAside) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  const fs::path target = shared::pathOf("Lumaport");
  ASSERT_EQ(asMember([&] {
              const fs::path away = target.string() + ".old";
              return ::rename(target.c_str(), away.c_str()) == 0 && ::mkdir(target.c_str(), 02775) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(lp::install::prepareMachineFolders(lp::install::Repair::Refuse));
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kMember);
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("Lumaport.set-aside-")) << e.path();
  EXPECT_TRUE(lp::install::prepareMachineFolders());
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A member exchanges the shared folder Lumaport with links to root's files, in a tight loop, while
// root runs the install on the real places (in a private mount namespace): the install acts only
// on descriptors it opened itself, so the files the links name keep their owner and mode.
TEST(SharedNames, TheInstallActsOnNothingAMemberSwapsIn) {
  if (geteuid() != 0) GTEST_SKIP() << "the install on the real places runs as root";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int pid = lp::test::forkChild([&] {
    ::close(ready[0]);
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // Fresh, empty places: the machine's own are never touched.
    for (const char* place : {"/var/lib", "/run"})
      if (::mount("tmpfs", place, "tmpfs", 0, "mode=0755") != 0) return 77;
    ::unsetenv("LUMAPORT_ROOT");
    (void)!::write(ready[1], "x", 1);
    // Root's files outside every shared folder.
    const fs::path canaryFile = "/var/lib/canary-file", canaryFolder = "/var/lib/canary-folder";
    lp::test::writeTextFile(canaryFile, "root's");
    ::chmod(canaryFile.c_str(), 0600);
    ::mkdir(canaryFolder.c_str(), 0700);
    if (!lp::install::prepareMachineFolders()) return 10;
    const fs::path videos = shared::placeFolder(shared::Place::CommonVideos);
    const int swapper = lp::test::forkChild([&] {
      if (!becomeAccount(kMember, true)) return 1;
      lp::Fd dir(::open(videos.c_str(), O_RDONLY | O_DIRECTORY));
      if (!dir.valid() || ::symlinkat(canaryFile.c_str(), dir.get(), "toFile") != 0 ||
          ::symlinkat(canaryFolder.c_str(), dir.get(), "toFolder") != 0)
        return 1;
      for (unsigned n = 0;; ++n)
        ::renameat2(dir.get(), "Lumaport", dir.get(), n % 2 ? "toFile" : "toFolder", RENAME_EXCHANGE);
    });
    for (int run = 0; run < 40; ++run) lp::install::prepareMachineFolders();
    ::kill(swapper, SIGKILL);
    lp::test::waitChild(swapper);
    struct stat st {};
    if (::lstat(canaryFile.c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0600)
      return 20;
    if (::lstat(canaryFolder.c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0700)
      return 21;
    // With the member gone, the install mends what it left and the gate takes every folder.
    for (const fs::path& link : {videos / "toFile", videos / "toFolder"}) ::unlink(link.c_str());
    if (!lp::install::prepareMachineFolders()) return 30;
    return shared::openFolder(shared::pathOf("Lumaport/ConvertedVideos")).valid() ? 0 : 31;
  });
  ::close(ready[1]);
  char byte = 0;
  const bool unshared = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const int status = lp::test::waitChild(pid);
  if (!unshared && status == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
  EXPECT_EQ(status, 0);
}

// A member exchanges the name between the install's check and its rename, swapping the real folder
// (with everything in it) back in place of the link the install checked: what the rename moved is
// not what was checked, so it goes back. The real folder stays where it was with its content,
// nothing is set aside, and the link stays where the member put it.
TEST(SharedNames, TheInstallSetsAsideOnlyTheEntryItChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  const fs::path target = shared::pathOf("Lumaport"), away = target.string() + ".away";
  const fs::path kept = shared::pathOf("Lumaport/ConvertedVideos") / "kept.mp4";
  lp::test::writeTextFile(kept, "converted");
  struct stat real {};
  ASSERT_EQ(::lstat(target.c_str(), &real), 0);
  ASSERT_EQ(asMember([&] {
              return ::rename(target.c_str(), away.c_str()) == 0 && ::symlink("/", target.c_str()) == 0 ? 0 : 1;
            }),
            0);
  int exchanges = 0;
  lp::install::testing::beforeSetAside([&](const fs::path& shown) {
    if (shown != target || exchanges++ > 0) return;
    ASSERT_EQ(::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
  });
  const bool installed = lp::install::prepareMachineFolders();
  lp::install::testing::beforeSetAside(nullptr);
  EXPECT_TRUE(installed);
  EXPECT_EQ(exchanges, 1);
  struct stat now {};
  ASSERT_EQ(::lstat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, real.st_ino);
  EXPECT_EQ(contentOf(kept), "converted");
  EXPECT_TRUE(fs::is_symlink(away));
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("Lumaport.set-aside-")) << e.path();
}

// A member's start of a relocated install checks the folders and says nothing while they are as
// the install made them (it may neither enter the root-only lock folder nor change the owner's
// modes, and need not); a folder that is really wrong is named with its repair, and nothing else.
TEST(SharedNames, AMembersStartSaysOnlyWhatIsReallyWrong) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  lp::test::ScopedRoot root;
  installForTheGroup(root);
  const fs::path err = root.path() / "said";
  const auto start = [&] {
    return withStderrIn(err, kMember, true, [] {
      return lp::install::prepareMachineFolders(lp::install::Repair::Refuse) ? 0 : 1;
    });
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(contentOf(err), "");
  const fs::path save = shared::pathOf("Lumaport/ConvertedVideos");
  ASSERT_EQ(::chmod(save.c_str(), 03777), 0);
  EXPECT_EQ(start(), 1);
  const std::string said = contentOf(err);
  EXPECT_NE(said.find(save.string() + " has mode 3777"), std::string::npos) << said;
  EXPECT_NE(said.find(shared::kRepairHint), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
