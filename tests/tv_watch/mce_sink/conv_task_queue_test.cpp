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

// A take passes over paths that name no file: the recordings the tests queue are made in the
// relocated root, and "/r/" in a case's text stands for their folder.
fs::path recordings(const lp::test::ScopedRoot& root) { return root.path() / "r"; }

std::string rooted(std::string text, const lp::test::ScopedRoot& root) {
  const std::string folder = recordings(root).string() + "/";
  for (size_t at = 0; (at = text.find("/r/", at)) != std::string::npos; at += folder.size())
    text.replace(at, 3, folder);
  return text;
}

// Makes the recording "/r/<name>" stands for; its path.
std::string recording(const lp::test::ScopedRoot& root, const std::string& name) {
  const std::string path = rooted("/r/" + name, root);
  lp::test::writeTextFile(path, "recording");
  return path;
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
  std::vector<std::string> expected;
  for (const std::string& path : GetParam().expected) expected.push_back(recording(root, path.substr(3)));
  lp::shared::openFolderOf(GetConvTaskPath(), true);  // the queue's folders, as the install makes them
  lp::test::writeTextFile(GetConvTaskPath(), rooted(GetParam().bytes, root));
  LoadedWatch watch;
  ASSERT_TRUE(watch.loaded());
  std::vector<std::string> taken;
  while (auto path = watch.takeQueued()) {
    taken.push_back(*path);
    // The entry taken waits in the in-progress file until its conversion ends.
    EXPECT_EQ(lp::mce::InProgressTask(), *path);
  }
  EXPECT_EQ(taken, expected);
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
                      {"/r/ok.dvr-ms"}},
        QueueFileCase{"paths of missing recordings passed over",
                      "/r/gone1.dvr-ms\r\n/r/a.dvr-ms\r\n/r/gone2.dvr-ms\r\n/r/gone3.dvr-ms\r\n/r/b.dvr-ms\r\n",
                      {"/r/a.dvr-ms", "/r/b.dvr-ms"}},
        QueueFileCase{"a folder is no recording", "/r/\r\n/r/a.dvr-ms\r\n", {"/r/a.dvr-ms"}},
        QueueFileCase{"only missing recordings", "/r/gone1.dvr-ms\r\n/r/gone2.dvr-ms\r\n", {}}));

// A planted queue of paths that name nothing, however long, is gone in one take, and the
// recording queued after it is the next one taken.
TEST(ConvTaskQueue, OneTakeDropsEveryMissingRecordingBeforeTheFirstThatIsThere) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  std::string bytes = "\xEF\xBB\xBF";
  const uint64_t bound = lp::shared::entry("Lumaport/ConvTask.txt").maxBytes;
  const std::string missing = rooted("/r/missing-recording-of-a-planted-queue.dvr-ms\r\n", root);
  while (bytes.size() + missing.size() <= bound / 2 - 4096) bytes += missing;
  const std::string there = recording(root, "there.dvr-ms");
  const std::string after = recording(root, "after.dvr-ms");
  bytes += there + "\r\n" + bytes.substr(3) + after + "\r\n";
  lp::test::writeTextFile(GetConvTaskPath(), bytes);
  EXPECT_EQ(lp::mce::TakeQueuedTask(), there);
  // Everything before it went in that take; what follows it stays as it was.
  EXPECT_EQ(read(GetConvTaskPath()), "\xEF\xBB\xBF" + bytes.substr(bytes.find(there) + there.size() + 2));
  ASSERT_TRUE(lp::mce::ClearInProgressTask());
  EXPECT_EQ(lp::mce::TakeQueuedTask(), after);
  EXPECT_EQ(read(GetConvTaskPath()), "\xEF\xBB\xBF");
  ASSERT_TRUE(lp::mce::ClearInProgressTask());
  EXPECT_EQ(lp::mce::TakeQueuedTask(), std::nullopt);
}

TEST(ConvTaskQueue, ThreeQueuedComeOutInOrderThenNullLeavesTheFile) {
  lp::test::ScopedRoot root;
  std::vector<std::string> paths;
  for (const char* name : {"1.dvr-ms", "2.dvr-ms", "3.dvr-ms"}) {
    paths.push_back(recording(root, name));
    ASSERT_TRUE(lp::mce::QueueConvTask(paths.back()));
  }
  struct stat st {};
  ASSERT_EQ(stat(fs::path(GetConvTaskPath()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);  // the queue folder is made for the group
  ASSERT_EQ(stat(GetConvTaskPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  LoadedWatch watch;
  for (const std::string& path : paths) EXPECT_EQ(watch.takeQueued(), path);
  const std::string emptied = read(GetConvTaskPath());
  EXPECT_EQ(emptied, "\xEF\xBB\xBF");
  EXPECT_EQ(watch.takeQueued(), std::nullopt);
  EXPECT_EQ(read(GetConvTaskPath()), emptied);
  EXPECT_EQ(lp::mce::InProgressTask(), paths.back());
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
    const std::string path = recording(root, "a.dvr-ms");
    ASSERT_TRUE(lp::mce::QueueConvTask(path));
    EXPECT_EQ(lp::mce::TakeQueuedTask(), path);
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
  for (const char* writer : {"a", "b"})
    for (int i = 0; i < kEach; ++i) recording(root, writer + std::to_string(i) + ".dvr-ms");
  std::vector<int> writers;
  for (const char* writer : {"a", "b"}) {
    writers.push_back(lp::test::forkChild([&root, writer] {
      for (int i = 0; i < kEach; ++i)
        if (!lp::mce::QueueConvTask(rooted("/r/" + std::string(writer) + std::to_string(i) + ".dvr-ms", root)))
          return 1;
      return 0;
    }));
  }
  LoadedWatch watch;
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  int running = 2;
  for (;;) {
    if (auto path = watch.takeQueued()) {
      const std::string name = fs::path(*path).filename().string();
      const char writer = name[0];
      const int number = std::stoi(name.substr(1));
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
  const std::string path = recording(root, "after.dvr-ms");
  EXPECT_TRUE(lp::mce::QueueConvTask(path));
  LoadedWatch watch;
  EXPECT_EQ(watch.takeQueued(), path);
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
    ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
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
  const std::string a = recording(root, "a.dvr-ms");
  const std::string b = recording(root, "b.dvr-ms");
  fs::permissions(recordings(root), fs::perms(0755));
  // The Media Center host's account queues, the user's LpMceTray takes.
  EXPECT_EQ(asUser(2001, true, [&] { return lp::mce::QueueConvTask(a) ? 0 : 1; }), 0);
  EXPECT_EQ(asUser(2002, true, [&] {
              LoadedWatch watch;
              if (!watch.loaded()) return 2;
              return watch.takeQueued() == a ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(lp::mce::QueueConvTask(b));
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
  EXPECT_EQ(watch.takeQueued(), b);
}

}  // namespace

// A queue at its bound takes no more: the new path is refused (the watch keeps it for a later
// try), nothing queued is lost, and taking the head makes room again.
TEST(ConvTaskQueue, AFullQueueRefusesMoreAndKeepsWhatItHolds) {
  lp::test::ScopedRoot root;
  const std::string first = recording(root, "first.dvr-ms");
  const std::string last = recording(root, "last.dvr-ms");
  ASSERT_TRUE(lp::mce::QueueConvTask(first));
  const uint64_t bound = lp::shared::entry("Lumaport/ConvTask.txt").maxBytes;
  std::string bytes = read(GetConvTaskPath());
  const std::string line = "/r/" + std::string(1000, 'x') + "\r\n";
  while (bytes.size() + line.size() <= bound) bytes += line;
  lp::test::writeTextFile(GetConvTaskPath(), bytes);
  EXPECT_FALSE(lp::mce::QueueConvTask("/r/" + std::string(line.size(), 'y')));
  EXPECT_EQ(read(GetConvTaskPath()), bytes);
  EXPECT_EQ(lp::mce::TakeQueuedTask(), first);
  ASSERT_TRUE(lp::mce::ClearInProgressTask());
  EXPECT_TRUE(lp::mce::QueueConvTask(last));
  EXPECT_TRUE(read(GetConvTaskPath()).ends_with(line + last + "\r\n"));
}
