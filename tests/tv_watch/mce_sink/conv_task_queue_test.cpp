// The ConvTask.txt queue through the library's exports, as LpMceTray takes from it.
#include "mce_host.h"
#include "mce_sink/conv_task_queue.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/install.h"
#include "platform/named_object.h"
#include "platform/shared_names.h"
#include "scoped_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using lp::mce::GetConvTaskPath;
using lp::mce::GetInProgressTaskPath;
using mce_test::LoadedWatch;

namespace {

std::string read(const fs::path& path) {
  std::string bytes;
  lp::files::readAll(path, bytes);
  return bytes;
}

struct QueueFileCase {
  const char* description;
  std::string bytes;
  std::vector<std::string> expected;
};

void PrintTo(const QueueFileCase& c, std::ostream* os) { *os << c.description; }

class QueueFile : public testing::TestWithParam<QueueFileCase> {};

TEST_P(QueueFile, GivesItsPathsInOrderThenNothing) {
  lp::test::ScopedRoot root;
  lp::test::writeTextFile(GetConvTaskPath(), GetParam().bytes);
  LoadedWatch watch;
  ASSERT_TRUE(watch.loaded());
  std::vector<std::string> taken;
  while (auto path = watch.takeQueued()) {
    taken.push_back(*path);
    // The entry taken waits in the in-progress file until its conversion ends.
    EXPECT_EQ(lp::mce::InProgressTask(), *path);
  }
  EXPECT_EQ(taken, GetParam().expected);
}

const std::string kLong(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueFile,
    testing::Values(
        QueueFileCase{"byte-order mark, CR LF",
                      "\xEF\xBB\xBF/r/a.dvr-ms\r\n/r/b.dvr-ms\r\n/r/c.dvr-ms\r\n",
                      {"/r/a.dvr-ms", "/r/b.dvr-ms", "/r/c.dvr-ms"}},
        QueueFileCase{"no mark, LF, no end on the last line", "/r/a.dvr-ms\n/r/b.dvr-ms",
                      {"/r/a.dvr-ms", "/r/b.dvr-ms"}},
        QueueFileCase{"empty lines skipped", "\xEF\xBB\xBF\r\n\r\n/r/a.dvr-ms\r\n\n",
                      {"/r/a.dvr-ms"}},
        QueueFileCase{"empty file", "", {}},
        QueueFileCase{"mark alone", "\xEF\xBB\xBF", {}},
        QueueFileCase{"non-ASCII survives", "/r/\xE3\x83\x86\xE3\x83\xAC\xE3\x83\x93 \xF0\x9F\x93\xBA.dvr-ms\r\n",
                      {"/r/\xE3\x83\x86\xE3\x83\xAC\xE3\x83\x93 \xF0\x9F\x93\xBA.dvr-ms"}},
        QueueFileCase{"bad UTF-8 skipped", "/r/\xFF\xFE.dvr-ms\r\n/r/\xC3.dvr-ms\r\n/r/ok.dvr-ms\r\n",
                      {"/r/ok.dvr-ms"}},
        QueueFileCase{"5,000-byte line skipped", "/r/" + kLong + "\r\n/r/ok.dvr-ms\r\n",
                      {"/r/ok.dvr-ms"}}));

TEST(ConvTaskQueue, ThreeQueuedComeOutInOrderThenNullLeavesTheFile) {
  lp::test::ScopedRoot root;
  for (const char* path : {"/r/1.dvr-ms", "/r/2.dvr-ms", "/r/3.dvr-ms"})
    ASSERT_TRUE(lp::mce::QueueConvTask(path));
  struct stat st {};
  ASSERT_EQ(stat(fs::path(GetConvTaskPath()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02775u);  // the queue folder is made for the group
  ASSERT_EQ(stat(GetConvTaskPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  LoadedWatch watch;
  EXPECT_EQ(watch.takeQueued(), "/r/1.dvr-ms");
  EXPECT_EQ(watch.takeQueued(), "/r/2.dvr-ms");
  EXPECT_EQ(watch.takeQueued(), "/r/3.dvr-ms");
  const std::string emptied = read(GetConvTaskPath());
  EXPECT_EQ(emptied, "\xEF\xBB\xBF");
  EXPECT_EQ(watch.takeQueued(), std::nullopt);
  EXPECT_EQ(read(GetConvTaskPath()), emptied);
  EXPECT_EQ(lp::mce::InProgressTask(), "/r/3.dvr-ms");
  EXPECT_TRUE(lp::mce::ClearInProgressTask());
  EXPECT_EQ(lp::mce::InProgressTask(), std::nullopt);
}

TEST(ConvTaskQueue, MissingFileOrFolderGivesNull) {
  lp::test::ScopedRoot root;
  LoadedWatch watch;
  EXPECT_EQ(watch.takeQueued(), std::nullopt);  // no folder
  fs::create_directories(fs::path(GetConvTaskPath()).parent_path());
  EXPECT_EQ(watch.takeQueued(), std::nullopt);  // folder, no file
  EXPECT_FALSE(fs::exists(GetConvTaskPath()));
}

// A FIFO or a 1 GiB sparse file at the queue's name, as any member may put there: the taker
// neither blocks nor reads it, and the next queued entry replaces it.
TEST(ConvTaskQueue, AFifoOrAnOversizedQueueIsRefusedUnread) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  const fs::path file = GetConvTaskPath();
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "1 GiB sparse file");
    fs::remove(file);
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    } else {
      lp::test::writeTextFile(file, "/r/planted.dvr-ms\r\n");
      fs::resize_file(file, uint64_t(1) << 30);
    }
    EXPECT_EQ(lp::mce::TakeQueuedTask(), std::nullopt);
    ASSERT_TRUE(lp::mce::QueueConvTask("/r/a.dvr-ms"));
    EXPECT_EQ(lp::mce::TakeQueuedTask(), "/r/a.dvr-ms");
    ASSERT_TRUE(lp::mce::ClearInProgressTask());
  }
}

TEST(ConvTaskQueue, AQueueThatCannotBeWrittenReportsFailure) {
  lp::test::ScopedRoot root;
  // A file where the folder should be: nothing can be stored, and the caller hears it.
  lp::test::writeTextFile(fs::path(GetConvTaskPath()).parent_path(), "not a folder");
  EXPECT_FALSE(lp::mce::QueueConvTask("/r/a.dvr-ms"));
}

TEST(ConvTaskQueue, TheLibraryExportsItsSixEntriesOnly) {
  const std::string command = "nm -D --defined-only '" + LoadedWatch::libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer", "FreeWSTR",
                                          "GetQueuedFile"}));
}

TEST(ConvTaskQueue, TwoWritersAndATakerLoseAndRepeatNothing) {
  lp::test::ScopedRoot root;
  constexpr int kEach = 300;
  std::vector<int> writers;
  for (const char* writer : {"a", "b"}) {
    writers.push_back(lp::test::forkChild([writer] {
      for (int i = 0; i < kEach; ++i)
        if (!lp::mce::QueueConvTask("/r/" + std::string(writer) + std::to_string(i) + ".dvr-ms"))
          return 1;
      return 0;
    }));
  }
  LoadedWatch watch;
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  int running = 2;
  for (;;) {
    if (auto path = watch.takeQueued()) {
      const char writer = (*path)[3];
      const int number = std::stoi(path->substr(4));
      EXPECT_EQ(number, next[writer]) << *path;  // each once, in the order queued
      next[writer] = number + 1;
      continue;
    }
    if (running == 0) break;
    running = 0;
    for (int& pid : writers) {
      if (pid < 0) continue;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        pid = -1;
      } else {
        ++running;
      }
    }
    if (running) usleep(1000);
  }
  EXPECT_EQ(next['a'], kEach);
  EXPECT_EQ(next['b'], kEach);
}

TEST(ConvTaskQueue, AKilledHolderOfTheLockBlocksNothing) {
  lp::test::ScopedRoot root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int pid = lp::test::forkChild([&] {
    auto lock = lp::NamedMutex::create(lp::kMceTaskLockName, true);
    if (!lock) return 1;
    (void)!write(ready[1], "x", 1);
    pause();
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  kill(pid, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(pid), 128 + SIGKILL);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(lp::mce::QueueConvTask("/r/after.dvr-ms"));
  LoadedWatch watch;
  EXPECT_EQ(watch.takeQueued(), "/r/after.dvr-ms");
}

TEST(ConvTaskQueue, GroupMembersShareTheQueueOthersReachNeitherFile) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  // The suite's group, as the install run as root makes it: only its members reach the task lock.
  gid_t kGroup = 0;
  ASSERT_EQ(lp::groupIdOf(lp::shared::kSuiteGroup, kGroup), lp::Lookup::Found);
  fs::permissions(root.path(), fs::perms(0755));
  // The install gives the common videos folder and the queue's folder below it to the group.
  const fs::path queue = fs::path(GetConvTaskPath()).parent_path();
  for (const fs::path& folder : {queue.parent_path(), queue}) {
    ASSERT_EQ(chown(folder.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
  }
  // The other accounts load the library from a folder they can reach: the build folder may be
  // closed to them.
  const fs::path shared = root.path() / "lib";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0755));
  fs::copy_file(LoadedWatch::libraryPath(), shared / "libLpMceWatch.so");
  fs::permissions(shared / "libLpMceWatch.so", fs::perms(0644));
  lp::test::ScopedEnv binDir("LP_TEST_BIN_DIR", shared.string());
  auto asUser = [kGroup](uid_t uid, bool member, const std::function<int()>& fn) {
    return lp::test::waitChild(lp::test::forkChild([=] {
      const gid_t groups[] = {kGroup};
      if (setgroups(member ? 1 : 0, groups) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 90;
      return fn();
    }));
  };
  // The Media Center host's account queues, the user's LpMceTray takes.
  EXPECT_EQ(asUser(2001, true, [] { return lp::mce::QueueConvTask("/r/a.dvr-ms") ? 0 : 1; }), 0);
  EXPECT_EQ(asUser(2002, true, [] {
              LoadedWatch watch;
              if (!watch.loaded()) return 2;
              return watch.takeQueued() == "/r/a.dvr-ms" ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(lp::mce::QueueConvTask("/r/b.dvr-ms"));
  EXPECT_EQ(asUser(2003, false, [] {
              LoadedWatch watch;
              if (!watch.loaded()) return 2;
              std::string bytes;
              const bool readable = lp::files::readAll(GetConvTaskPath(), bytes) ||
                                    lp::files::readAll(GetInProgressTaskPath(), bytes);
              return !readable && !watch.takeQueued() && !lp::mce::QueueConvTask("/r/x") ? 0 : 1;
            }),
            0);
  LoadedWatch watch;
  EXPECT_EQ(watch.takeQueued(), "/r/b.dvr-ms");
}

}  // namespace

// A queue at its bound takes no more: the new path is refused (the watch keeps it for a later
// try), nothing queued is lost, and taking the head makes room again.
TEST(ConvTaskQueue, AFullQueueRefusesMoreAndKeepsWhatItHolds) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::mce::QueueConvTask("/r/first.dvr-ms"));
  const uint64_t bound = lp::shared::entry("Lumaport/ConvTask.txt").maxBytes;
  std::string bytes = read(GetConvTaskPath());
  const std::string line = "/r/" + std::string(1000, 'x') + "\r\n";
  while (bytes.size() + line.size() <= bound) bytes += line;
  lp::test::writeTextFile(GetConvTaskPath(), bytes);
  EXPECT_FALSE(lp::mce::QueueConvTask("/r/" + std::string(line.size(), 'y')));
  EXPECT_EQ(read(GetConvTaskPath()), bytes);
  EXPECT_EQ(lp::mce::TakeQueuedTask(), "/r/first.dvr-ms");
  ASSERT_TRUE(lp::mce::ClearInProgressTask());
  EXPECT_TRUE(lp::mce::QueueConvTask("/r/last.dvr-ms"));
  EXPECT_TRUE(read(GetConvTaskPath()).ends_with(line + "/r/last.dvr-ms\r\n"));
}
