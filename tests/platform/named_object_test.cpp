#include "platform/named_object.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/accounts.h"
#include "platform/global_names.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/shared_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lp::NamedEvent;
using lp::NamedMutex;
using lp::WaitResult;

constexpr int kLongWait = 20000;  // only bounds a failing test; a passing one never waits it

// Two pipes between the test and one forked child: each side sends single bytes.
class Link {
 public:
  Link() {
    if (::pipe2(up_, O_CLOEXEC) != 0 || ::pipe2(down_, O_CLOEXEC) != 0) std::abort();
  }
  ~Link() {
    for (int fd : {up_[0], up_[1], down_[0], down_[1]})
      if (fd >= 0) ::close(fd);
  }
  // In the parent after fork: a child that dies then reads as end of file, not as a hang.
  void parentSide() {
    ::close(up_[1]);
    up_[1] = -1;
    ::close(down_[0]);
    down_[0] = -1;
  }
  void toParent(char c) { (void)!::write(up_[1], &c, 1); }
  void toChild(char c) { (void)!::write(down_[1], &c, 1); }
  char fromChild() { return readByte(up_[0]); }
  char fromParent() { return readByte(down_[0]); }

 private:
  static char readByte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
  }
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
};

void killChild(int pid) {
  ::kill(pid, SIGKILL);
  lp::test::waitChild(pid);
}

// A child that creates the mutex (owning it or not) and sleeps until it is killed: its pid once
// it holds the handle, -1 when it could not create it.
int childHolding(const std::string& name, bool owner, Link& link) {
  const int pid = lp::test::forkChild([&] {
    auto m = NamedMutex::create(name, owner);
    link.toParent(m ? 'y' : 'n');
    ::pause();
    return 0;
  });
  link.parentSide();
  if (link.fromChild() == 'y') return pid;
  killChild(pid);
  return -1;
}

// Local and machine-wide names behave alike for one user.
class NamedObjectNames : public testing::TestWithParam<const char*> {
 protected:
  lp::test::ScopedRoot root_;
};

INSTANTIATE_TEST_SUITE_P(Scopes, NamedObjectNames,
                         testing::Values("LP3UPDATAINGEVENT061124", "Global\\LP MCE Monitor"),
                         [](const auto& info) {
                           return std::string(info.param).starts_with("Global\\") ? "Global" : "Local";
                         });

TEST_P(NamedObjectNames, CreateTellsWhetherItExisted) {
  const std::string name = GetParam();
  EXPECT_FALSE(NamedMutex::exists(name));
  EXPECT_EQ(NamedMutex::open(name), nullptr);

  bool existed = true;
  auto first = NamedMutex::create(name, false, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  auto second = NamedMutex::create(name, true, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  // Created again while it existed: no ownership, as on Windows.
  EXPECT_FALSE(second->release());
  EXPECT_TRUE(NamedMutex::exists(name));

  first.reset();
  EXPECT_TRUE(NamedMutex::exists(name));
  second.reset();
  EXPECT_FALSE(NamedMutex::exists(name));
  auto third = NamedMutex::create(name, false, &existed);
  ASSERT_NE(third, nullptr);
  EXPECT_FALSE(existed);
}

TEST_P(NamedObjectNames, ChildObjectExistsUntilTheChildIsKilled) {
  const std::string name = GetParam();
  Link link;
  const int pid = childHolding(name, false, link);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(NamedMutex::exists(name));

  killChild(pid);
  // Its lock files stay behind, but nobody holds them.
  EXPECT_FALSE(NamedMutex::exists(name));
  EXPECT_EQ(NamedMutex::open(name), nullptr);
}

TEST_P(NamedObjectNames, KilledOwnerLetsTheWaiterAcquire) {
  const std::string name = GetParam();
  Link link;
  const int pid = childHolding(name, true, link);
  ASSERT_GT(pid, 0);
  auto m = NamedMutex::open(name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(0), WaitResult::Timeout);

  killChild(pid);
  EXPECT_EQ(m->wait(kLongWait), WaitResult::Abandoned);
  EXPECT_TRUE(m->release());
  // A clean release leaves nothing to report.
  EXPECT_EQ(m->wait(0), WaitResult::Acquired);
  EXPECT_TRUE(m->release());
}

TEST_P(NamedObjectNames, TimedOutWaitLeavesTheHolderOwning) {
  const std::string name = GetParam();
  Link link;
  int pid = lp::test::forkChild([&] {
    auto m = NamedMutex::create(name, true);
    link.toParent(m ? 'y' : 'n');
    if (link.fromParent() != 'r') return 2;
    return m->release() ? 0 : 1;
  });
  link.parentSide();
  ASSERT_EQ(link.fromChild(), 'y');
  auto m = NamedMutex::open(name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(50), WaitResult::Timeout);
  EXPECT_FALSE(m->release());

  link.toChild('r');
  EXPECT_EQ(lp::test::waitChild(pid), 0);  // it still owned it after our time-out
  EXPECT_EQ(m->wait(kLongWait), WaitResult::Acquired);
  EXPECT_TRUE(m->release());
}

TEST_P(NamedObjectNames, RacingCreatorsSeeOneNewObject) {
  constexpr int kChildren = 6;
  for (int round = 0; round < 5; ++round) {
    const std::string name = std::string(GetParam()) + " race " + std::to_string(round);
    int start[2], results[2], finish[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(finish, O_CLOEXEC), 0);
    std::vector<int> pids;
    for (int i = 0; i < kChildren; ++i) {
      pids.push_back(lp::test::forkChild([&] {
        ::close(start[1]);
        ::close(finish[1]);
        char c;
        (void)!::read(start[0], &c, 1);  // end of file: all start together
        bool existed = false;
        auto m = NamedMutex::create(name, false, &existed);
        char r = !m ? 'f' : existed ? 'e' : 'n';
        (void)!::write(results[1], &r, 1);
        (void)!::read(finish[0], &c, 1);  // keep the handle until every child has created
        return 0;
      }));
    }
    ::close(start[1]);
    std::string got;
    for (int i = 0; i < kChildren; ++i) {
      char c = 0;
      ASSERT_EQ(::read(results[0], &c, 1), 1);
      got += c;
    }
    ::close(finish[1]);
    for (int pid : pids) EXPECT_EQ(lp::test::waitChild(pid), 0);
    for (int fd : {start[0], results[0], results[1], finish[0]}) ::close(fd);
    EXPECT_EQ(std::count(got.begin(), got.end(), 'n'), 1) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'e'), kChildren - 1) << got;
  }
}

TEST_P(NamedObjectNames, EventLockIsFreedByADeadHolderAndNotByATimeOut) {
  const std::string name = GetParam();
  Link link;
  int pid = lp::test::forkChild([&] {
    auto e = NamedEvent::create(name, true);
    if (!e || e->wait(0) != WaitResult::Acquired) return 1;
    link.toParent('h');
    if (link.fromParent() != 'c') return 2;
    // The parent's time-out took nothing: we still hold it and can give it back.
    if (!e->set() || e->wait(0) != WaitResult::Acquired) return 3;
    link.toParent('h');
    ::pause();
    return 0;
  });
  link.parentSide();
  ASSERT_EQ(link.fromChild(), 'h');
  bool existed = false;
  auto e = NamedEvent::create(name, true, &existed);  // leaves the state alone
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(e->wait(50), WaitResult::Timeout);
  EXPECT_FALSE(e->set());

  link.toChild('c');
  ASSERT_EQ(link.fromChild(), 'h');
  killChild(pid);
  EXPECT_EQ(e->wait(kLongWait), WaitResult::Acquired);
  EXPECT_TRUE(e->set());
}

TEST(NamedEvent, CreatedUnsignalledIsHeldByItsCreator) {
  lp::test::ScopedRoot root;
  auto held = NamedEvent::create("Lp3ChannelInfFileLockEvent20060930", false);
  auto other = NamedEvent::open("Lp3ChannelInfFileLockEvent20060930");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->wait(0), WaitResult::Timeout);
  EXPECT_TRUE(held->set());
  EXPECT_EQ(other->wait(0), WaitResult::Acquired);
  EXPECT_EQ(held->wait(0), WaitResult::Timeout);
}

// Threads exclude each other whether they share one handle or each open their own.
class NamedMutexThreads : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Handles, NamedMutexThreads, testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "OwnEach"; });

TEST_P(NamedMutexThreads, ExcludeEachOther) {
  lp::test::ScopedRoot root;
  const bool shared = GetParam();
  auto common = NamedMutex::create("Global\\Orvane Lumaport Get Recorded file", false);
  ASSERT_NE(common, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::unique_ptr<NamedMutex> own;
      if (!shared) own = NamedMutex::open("Global\\Orvane Lumaport Get Recorded file");
      NamedMutex* m = shared ? common.get() : own.get();
      if (!m) {
        ++failures;
        return;
      }
      for (int i = 0; i < 100; ++i) {
        if (m->wait(kLongWait) != WaitResult::Acquired) {
          ++failures;
          return;
        }
        if (++inside != 1) overlap = true;
        std::this_thread::yield();
        --inside;
        if (!m->release()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(failures, 0);
}

TEST(NamedMutex, OwnershipIsPerThreadAndRecursive) {
  lp::test::ScopedRoot root;
  auto m = NamedMutex::create("Lumaport 3", true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(0), WaitResult::Acquired);  // second level
  auto fromOtherThread = [&](auto op) {
    decltype(op()) r{};
    std::thread([&] { r = op(); }).join();
    return r;
  };
  EXPECT_FALSE(fromOtherThread([&] { return m->release(); }));
  EXPECT_TRUE(m->release());
  EXPECT_EQ(fromOtherThread([&] { return m->wait(0); }), WaitResult::Timeout);
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
  std::thread([&] {
    EXPECT_EQ(m->wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m->release());
  }).join();
}

TEST(NamedMutex, NamesStayInsideTheirFolder) {
  lp::test::ScopedRoot root;
  const fs::path locks = lp::paths::machineLocks();
  const fs::path local = lp::paths::runtime();
  for (const char* name : {"Global\\../../../escape", "Global\\..", "../x/../../escape", "a/b"}) {
    auto m = NamedMutex::create(name, true);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_TRUE(NamedMutex::exists(name)) << name;
  }
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_TRUE(e.path().parent_path() == locks || e.path().parent_path() == local) << e.path();
  }
  EXPECT_EQ(files, 4u * 3u);
}

// A lock file with a second link is not ours to write (it may be any file of the same volume,
// linked in under the name): refused, and the name counts as held.
TEST(NamedMutex, RefusesALockFileWithTwoLinks) {
  lp::test::ScopedRoot root;
  ASSERT_NE(NamedMutex::create("Probe", false), nullptr);  // makes the folder
  const fs::path elsewhere = root.path() / "elsewhere";
  lp::test::writeTextFile(elsewhere, "precious");
  for (const char* suffix : {".guard", ".exist", ".own"}) {
    SCOPED_TRACE(suffix);
    const std::string name = std::string("Linked") + (suffix + 1);
    ASSERT_EQ(::link(elsewhere.c_str(), (lp::paths::runtime() / (name + suffix)).c_str()), 0);
    bool existed = false;
    EXPECT_EQ(NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_TRUE(existed);
  }
  std::ifstream in(elsewhere);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
}

// ---- across users (root only) ----

// Sets fs.protected_regular to 2 for the test where the test may, as on a hardened machine.
class ProtectedRegular {
 public:
  ProtectedRegular() {
    std::ifstream in(kPath);
    if (!(in >> old_)) return;
    std::ofstream out(kPath);
    changed_ = static_cast<bool>(out << "2\n");
  }
  ~ProtectedRegular() {
    if (changed_) std::ofstream(kPath) << old_ << "\n";
  }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_regular";
  std::string old_;
  bool changed_ = false;
};

// Another account, a member of the suite's group: only members may open the lock files.
bool becomeNobody() {
  gid_t group = 0;
  if (lp::groupIdOf(lp::shared::kSuiteGroup, group) != lp::Lookup::Found) return false;
  return ::setgroups(1, &group) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

TEST(NamedMutexAcrossUsers, GlobalObjectIsSharedWithAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  lp::test::ScopedRoot root;
  ProtectedRegular hardened;
  // The install's layout: traversable parents, the group's lock folder and files.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(lp::install::prepareMachineFolders());

  // Made by root, opened and locked by the other user.
  {
    auto m = NamedMutex::create("Global\\LpMCE Task Lock", false);
    ASSERT_NE(m, nullptr);
    int pid = lp::test::forkChild([] {
      if (!becomeNobody()) return 10;
      auto other = NamedMutex::open("Global\\LpMCE Task Lock");
      if (!other) return 11;
      if (other->wait(kLongWait) != WaitResult::Acquired) return 12;
      return other->release() ? 0 : 13;
    });
    EXPECT_EQ(lp::test::waitChild(pid), 0);
    EXPECT_EQ(m->wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m->release());
  }

  // Taken first by the other user, opened and locked by root.
  Link link;
  int pid = lp::test::forkChild([&] {
    if (!becomeNobody()) return 10;
    auto m = NamedMutex::create("Global\\LP RSS Auto Update", true);
    link.toParent(m ? 'y' : 'n');
    if (link.fromParent() != 'r' || !m->release()) return 11;
    link.fromParent();  // hold the handle until the parent is done
    return 0;
  });
  link.parentSide();
  ASSERT_EQ(link.fromChild(), 'y');
  struct stat st {};
  ASSERT_EQ(::stat((lp::paths::machineLocks() / "LP%20RSS%20Auto%20Update.own").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // the install's file: a member writes nothing into the lock folder

  auto m = NamedMutex::open("Global\\LP RSS Auto Update");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(0), WaitResult::Timeout);
  link.toChild('r');
  EXPECT_EQ(m->wait(kLongWait), WaitResult::Acquired);
  EXPECT_TRUE(m->release());
  link.toChild('x');
  EXPECT_EQ(lp::test::waitChild(pid), 0);
}

// An account outside the group can neither reach the lock files nor plant any; files another
// account planted under an older install's world-writable folder count the name as held until the
// install replaces them with the group's own, which a member may lock but nobody else replace.
TEST(NamedMutexAcrossUsers, InstallTakesBackSquattedNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  lp::test::ScopedRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  const char* name = lp::kFeedTrayRunningName;
  const int outsider = lp::test::forkChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      ::unlink(file.c_str());
      if (::access(file.parent_path().c_str(), X_OK) == 0) return 11;
    }
    return 0;
  });
  ASSERT_EQ(lp::test::waitChild(outsider), 0);
  for (const fs::path& file : lp::namedObjectFiles(name)) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }

  // Planted under an older install's sticky world-writable lock folder.
  for (const fs::path& file : lp::namedObjectFiles(name)) ::unlink(file.c_str());
  ASSERT_EQ(::chmod(lp::paths::machineLocks().c_str(), 01777), 0);
  const int planter = lp::test::forkChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (fd < 0) return 11;
      ::close(fd);
    }
    return 0;
  });
  ASSERT_EQ(lp::test::waitChild(planter), 0);
  auto asOtherUser = [&] {
    return lp::test::forkChild([&] {
      gid_t group = 0;
      if (lp::groupIdOf(lp::shared::kSuiteGroup, group) != lp::Lookup::Found) return 9;
      if (::setgroups(1, &group) != 0 || ::setgid(1) != 0 || ::setuid(1) != 0) return 10;
      bool existed = false;
      auto m = NamedMutex::create(name, true, &existed);
      if (!m) return existed && NamedMutex::exists(name) ? 20 : 21;  // squatted: held
      return !existed && m->release() ? 0 : 22;
    });
  };
  EXPECT_EQ(lp::test::waitChild(asOtherUser()), 20);
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  EXPECT_EQ(lp::test::waitChild(asOtherUser()), 0);
}

}  // namespace
