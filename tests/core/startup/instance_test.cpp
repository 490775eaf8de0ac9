#include "startup/instance.h"

#include "platform/endpoint.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

using lp::startup::InstanceGuard;
using lp::startup::InstanceResult;

// A child that holds the instance as the first start until the test kills it or lets it go.
struct HoldingChild {
  int pid = -1;
  int release[2] = {-1, -1};
  int ready[2] = {-1, -1};
  explicit HoldingChild(const char* globalOnly = nullptr) {
    EXPECT_EQ(pipe(release), 0);
    EXPECT_EQ(pipe(ready), 0);
    pid = lp::test::forkChild([this, globalOnly] {
      close(release[1]);  // or the read below never sees the test let go
      InstanceGuard guard;
      std::unique_ptr<lp::NamedMutex> held;
      char answer = 0;
      if (globalOnly) {
        held = lp::NamedMutex::create(globalOnly, true);
        answer = held ? 1 : 0;
      } else {
        answer = guard.acquire() == InstanceResult::First ? 1 : 0;
      }
      if (write(ready[1], &answer, 1) != 1) return 3;
      char c;
      (void)!read(release[0], &c, 1);
      return answer ? 0 : 2;
    });
    char answer = 0;
    EXPECT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 1);
  }
  int finish() {
    close(release[1]);
    return lp::test::waitChild(pid);
  }
  ~HoldingChild() {
    for (int fd : {release[0], ready[0], ready[1]}) close(fd);
  }
};

class Instance : public ::testing::Test {
 protected:
  void SetUp() override { lp::install::prepareMachineFolders(); }
  lp::test::ScopedRoot root_;
};

TEST_F(Instance, SecondStartAsksTheFirstToComeForward) {
  std::mutex mutex;
  std::vector<std::string> lines;
  lp::CommandEndpoint endpoint(lp::startup::instanceEndpointPath(),
                               [&](const std::string& line, uid_t) {
                                 std::lock_guard lock(mutex);
                                 lines.push_back(line);
                               });
  ASSERT_TRUE(endpoint.listening());
  HoldingChild first;
  InstanceGuard second;
  EXPECT_EQ(second.acquire(), InstanceResult::SecondStarted);
  EXPECT_EQ(first.finish(), 0);
  // The endpoint's thread takes the line a moment after it was sent.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!lines.empty()) break;
    }
    usleep(10000);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, std::vector<std::string>{lp::startup::kActivateCommand});
}

TEST_F(Instance, AnotherUsersRunStopsTheStartWith176) {
  HoldingChild other(lp::startup::kGlobalInstanceMutexName);
  InstanceGuard guard;
  const InstanceResult result = guard.acquire();
  EXPECT_EQ(result, InstanceResult::OtherUserRuns);
  EXPECT_EQ(InstanceGuard::messageFor(result), 176);
  other.finish();
  // Nothing of the refused start stays behind: the next start is the first.
  InstanceGuard again;
  EXPECT_EQ(again.acquire(), InstanceResult::First);
}

// The first start ended after starting a process that kept the name's lock: the refusal names
// the ended start and says that a process it started holds the name.
TEST_F(Instance, ANameHeldThroughAnEndedStartIsSaidToBeInherited) {
  ASSERT_TRUE(lp::test::useProgramBundle());
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const int taker = lp::test::forkChild([&] {
    if (!lp::NamedMutex::create(lp::startup::kGlobalInstanceMutexName, true).release()) return 1;
    if (fork() == 0) {  // keeps the lock's descriptor after its parent ends
      close(release[1]);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    return 0;
  });
  close(release[0]);
  ASSERT_EQ(lp::test::waitChild(taker), 0);
  InstanceGuard guard;
  const InstanceResult result = guard.acquire();
  EXPECT_EQ(result, InstanceResult::OtherUserRuns);
  const QString text = guard.messageText(result);
  EXPECT_TRUE(text.contains(QStringLiteral("inherited the lock from process %1,").arg(taker))) << text.toStdString();
  close(release[1]);
}

TEST_F(Instance, AKilledFirstInstanceBlocksNothing) {
  HoldingChild first;
  kill(first.pid, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(first.pid), 128 + SIGKILL);
  InstanceGuard guard;
  EXPECT_EQ(guard.acquire(), InstanceResult::First);
}

TEST(InstanceNotInstalled, NoLockFolderGives61004) {
  lp::test::ScopedRoot root;
  InstanceGuard guard;
  const InstanceResult result = guard.acquire();
  EXPECT_EQ(result, InstanceResult::NotInstalled);
  EXPECT_EQ(InstanceGuard::messageFor(result), 61004);
  EXPECT_NE(InstanceGuard::exitCodeFor(result), 0);
}

// A start that cannot run the program says so in its exit code too; handing over is success.
TEST(InstanceExitCode, FailedStartsExitNonZero) {
  const struct {
    InstanceResult result;
    int exitCode;
  } cases[] = {
      {InstanceResult::First, 0},
      {InstanceResult::SecondStarted, 0},
      {InstanceResult::OtherUserRuns, lp::startup::kExitCannotStart},
      {InstanceResult::NotInstalled, lp::startup::kExitCannotStart},
      {InstanceResult::Failed, lp::startup::kExitCannotStart},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceGuard::exitCodeFor(c.result), c.exitCode);
}

// Only the suite's group may take the global name: an account outside it is told it must be a
// member and how an administrator makes it one, not that someone else runs the program.
TEST(InstanceOutsideTheGroup, IsToldItMustBeAMember) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as an account outside the group needs root";
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  constexpr uid_t kOutsider = 1;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(root.path() / "machine", std::filesystem::perms(0755));
  const std::filesystem::path runtime = lp::paths::runtime();
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), kOutsider, kOutsider), 0);
  ASSERT_EQ(::chmod(runtime.parent_path().c_str(), 0755), 0);
  const int pid = lp::test::forkChild([] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOutsider, kOutsider, kOutsider) != 0 ||
        ::setresuid(kOutsider, kOutsider, kOutsider) != 0)
      return 90;
    InstanceGuard guard;
    const InstanceResult result = guard.acquire();
    if (result != InstanceResult::NotMember) return 10 + static_cast<int>(result);
    return InstanceGuard::messageFor(result) == lp::startup::kIdsNotGroupMember ? 0 : 2;
  });
  EXPECT_EQ(lp::test::waitChild(pid), 0);
}

}  // namespace
