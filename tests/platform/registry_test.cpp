/*
 * Tests the registry layer from outside. Each test makes a fresh root with lp::test::ScopedRoot,
 * drives Key and the lp::reg functions, and checks the Status results, the stored bytes and the
 * files on disk. Many tests fork children with forkChild and collect their exit codes with
 * waitChild. A child's nonzero return says which check failed, and the child reaches the store
 * through its own process. Stores are found through lp::paths, then damaged, linked or replaced by
 * hand, and the next call must set the bad entry aside under a ".damaged-" name and go on in a new
 * store. Captured stderr is checked where the messages themselves are part of the behaviour.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

using lp::reg::Hive;
using lp::reg::Key;
using lp::reg::Status;
using lp::reg::Value;
namespace fs = std::filesystem;

// Copies the characters of s with no terminator, so bytes("ab") is {'a','b'}. A view of a
// std::string built with an explicit length keeps its embedded zeros.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Runs fn in a child that cannot write the stores: as root it drops to nobody's uid.
int asUnprivileged(const std::function<int()>& fn) {
  return lp::test::waitChild(lp::test::forkChild([&] {
    // The group is dropped before the user, because after setuid the process could no longer
    // change its group. The code 90 marks a failed drop so it is not mistaken for one of fn's own
    // codes. Without root, fn runs as the current user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
    return fn();
  }));
}

// Each type tag, including 0x12345 which matches no named constant, and each byte string must come
// back unchanged. The values are read back through a second Key.
TEST(Registry, ValuesKeepTypeAndExactBytes) {
  lp::test::ScopedRoot root;
  // type is a raw uint32_t so values outside the named constants can be stored; data is the exact
  // payload expected back.
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"text", lp::reg::kSz, bytes("C:\\Videos")},  // no terminator added
      {"empty text", lp::reg::kSz, {0}},
      {"expand", lp::reg::kExpandSz, bytes("%HOME%\\x")},
      {"binary", lp::reg::kBinary, {0x00, 0xff, 0x00, 0x00, 0x7f}},
      {"zero length", lp::reg::kBinary, {}},
      {"dword", lp::reg::kDword, {1, 0, 0, 0}},
      {"multi", lp::reg::kMultiSz, bytes(std::string("a\0b\0\0", 5))},
      {"qword", lp::reg::kQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"none", lp::reg::kNone, {9}},
      {"unknown type", 0x12345, {1}},
  };
  // Both hives run the same cases, so the per-user store and the machine store must agree on byte
  // fidelity.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    Key key = Key::create(hive, "SOFTWARE\\Test");
    ASSERT_TRUE(key.valid());
    for (const auto& c : cases)
      ASSERT_EQ(key.write(c.name, c.type, c.data.data(), c.data.size()), Status::Ok) << c.name;
    Key again = Key::open(hive, "SOFTWARE\\Test");  // a fresh connection
    for (const auto& c : cases) {
      Value v;
      ASSERT_EQ(again.read(c.name, v), Status::Ok) << c.name;
      EXPECT_EQ(v.type, c.type) << c.name;
      EXPECT_EQ(v.data, c.data) << c.name;
    }
  }
  std::string text;
  Key key = Key::open(Hive::CurrentUser, "SOFTWARE\\Test");
  // The single zero byte of "empty text" reads back as an empty string, so readString does not
  // hand the zero back as a character.
  ASSERT_EQ(key.readString("empty text", text), Status::Ok);
  EXPECT_EQ(text, "");
  // An empty string is stored as one zero byte, while the non-empty string written next is stored
  // without a terminator.
  ASSERT_EQ(key.writeString("proxy", ""), Status::Ok);
  Value v;
  ASSERT_EQ(key.read("proxy", v), Status::Ok);
  EXPECT_EQ(v.data, std::vector<uint8_t>{0});
  ASSERT_EQ(key.writeString("folder", "/home/x", lp::reg::kExpandSz), Status::Ok);
  ASSERT_EQ(key.read("folder", v), Status::Ok);
  EXPECT_EQ(v.type, lp::reg::kExpandSz);
  EXPECT_EQ(v.data, bytes("/home/x"));
  uint32_t dword = 0;
  // 0x01020304 has four distinct bytes, so any mix-up of byte order between writeDword and
  // readDword would change the result.
  ASSERT_EQ(key.writeDword("count", 0x01020304), Status::Ok);
  ASSERT_EQ(key.readDword("count", dword), Status::Ok);
  EXPECT_EQ(dword, 0x01020304u);
  EXPECT_EQ(key.readDword("text", dword), Status::Failed);  // not a DWORD
}

// The pointer form of read uses size in both directions: on entry it holds the buffer capacity,
// and on return the value's length.
TEST(Registry, BufferReadsReportSizeAndMoreData) {
  lp::test::ScopedRoot root;
  Key key = Key::create(Hive::CurrentUser, "K");
  const uint8_t data[] = {'a', 0, 'b', 0, 'c'};
  ASSERT_EQ(key.write("v", lp::reg::kBinary, data, sizeof data), Status::Ok);

  uint32_t type = 0, size = 0;
  // With a null buffer only the type and size are reported; size becomes 5, the length of data.
  ASSERT_EQ(key.read("v", &type, nullptr, &size), Status::Ok);
  EXPECT_EQ(type, lp::reg::kBinary);
  EXPECT_EQ(size, sizeof data);

  uint8_t small[4] = {7, 7, 7, 7};
  size = sizeof small;
  // A 4-byte buffer for a 5-byte value gives MoreData and sets size to the needed 5, leaving no
  // partial copy in small.
  EXPECT_EQ(key.read("v", &type, small, &size), Status::MoreData);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(small[0], 7);  // untouched

  uint8_t big[8] = {};
  size = sizeof big;
  // type may be null when only the bytes are wanted. size comes back as 5 out of 8, and only those
  // 5 bytes are compared.
  ASSERT_EQ(key.read("v", nullptr, big, &size), Status::Ok);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(std::memcmp(big, data, sizeof data), 0);

  size = sizeof big;
  // A missing value gives NotFound, which is distinct from Failed.
  EXPECT_EQ(key.read("missing", &type, big, &size), Status::NotFound);
  Status status = Status::Ok;
  // open takes an optional Status out-parameter. A missing key gives an invalid Key and reports
  // NotFound through it.
  EXPECT_FALSE(Key::open(Hive::CurrentUser, "K\\missing", &status).valid());
  EXPECT_EQ(status, Status::NotFound);
}

TEST(Registry, KeysAndValueNamesIgnoreCase) {
  lp::test::ScopedRoot root;
  bool existed = true;
  // existed starts as true, so the check proves that create writes false for a new path. The
  // parents are created along the way, as the later create of the second level shows.
  Key made = Key::create(Hive::CurrentUser, "Software\\Orvane Corporation\\Lumaport 3\\Settings",
                         &existed);
  ASSERT_TRUE(made.valid());
  EXPECT_FALSE(existed);
  ASSERT_EQ(made.writeDword("WAIT_TIME", 5), Status::Ok);
  // An empty value name is an ordinary name that readString can use like any other.
  ASSERT_EQ(made.writeString("", "default"), Status::Ok);

  // The path differs in case at every level and ends in a backslash. It still opens, and path()
  // returns the spelling used at creation.
  Key found = Key::open(Hive::CurrentUser, "SOFTWARE\\orvane corporation\\LUMAPORT 3\\settings\\");
  ASSERT_TRUE(found.valid());
  EXPECT_EQ(found.path(), "Software\\Orvane Corporation\\Lumaport 3\\Settings");
  uint32_t v = 0;
  ASSERT_EQ(found.readDword("wait_time", v), Status::Ok);
  EXPECT_EQ(v, 5u);
  // Writing under a differently cased name replaces the existing value instead of adding one, so
  // the list still holds two names.
  ASSERT_EQ(found.writeDword("Wait_Time", 7), Status::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(found.valueNames(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"WAIT_TIME", ""}));  // first spelling kept
  std::string text;
  ASSERT_EQ(found.readString("", text), Status::Ok);
  EXPECT_EQ(text, "default");

  // The returned Key is dropped; only existed matters, and it is true because the create above
  // made this level.
  Key::create(Hive::CurrentUser, "SOFTWARE\\ORVANE CORPORATION", &existed);
  EXPECT_TRUE(existed);
  // The machine store is another store.
  EXPECT_FALSE(Key::open(Hive::LocalMachine, "Software\\Orvane Corporation").valid());
}

TEST(Registry, ClassesRootIsTheClassesKeyOfTheMachineStore) {
  lp::test::ScopedRoot root;
  // A ClassesRoot path carries no prefix in path(), yet the same key is reachable from the machine
  // store under software\\classes, in any case.
  Key appId = Key::create(Hive::ClassesRoot, "AppID\\{A51C7E09}");
  ASSERT_TRUE(appId.valid());
  EXPECT_EQ(appId.path(), "AppID\\{A51C7E09}");
  ASSERT_EQ(appId.writeString("", "LPScsiHost"), Status::Ok);
  Key viaMachine = Key::open(Hive::LocalMachine, "software\\classes\\appid\\{a51c7e09}");
  std::string text;
  ASSERT_EQ(viaMachine.readString("", text), Status::Ok);
  EXPECT_EQ(text, "LPScsiHost");
  // The per-user store gained no such key, so ClassesRoot writes go only to the machine store.
  EXPECT_FALSE(Key::open(Hive::CurrentUser, "SOFTWARE\\Classes\\AppID").valid());
  // An empty path opens the classes key itself; its only subkey is the one made above, in its
  // first spelling.
  Key classes = Key::open(Hive::ClassesRoot, "");
  std::vector<std::string> names;
  ASSERT_EQ(classes.subKeys(names), Status::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"AppID"});
}

TEST(Registry, EnumeratesAndDeletes) {
  lp::test::ScopedRoot root;
  Key top = Key::create(Hive::CurrentUser, "Top");
  // The first path creates three levels at once. The names "b2" and "b]" start like "b" and are
  // kept apart from it.
  for (const char* sub : {"b\\deep\\deeper", "A", "b2", "b]", "c"})
    ASSERT_TRUE(top.createSubKey(sub).valid()) << sub;
  Key deep = Key::open(Hive::CurrentUser, "top\\B\\Deep");
  ASSERT_EQ(deep.writeDword("x", 1), Status::Ok);
  ASSERT_EQ(top.writeDword("one", 1), Status::Ok);
  ASSERT_EQ(top.writeDword("two", 2), Status::Ok);

  std::vector<std::string> names;
  ASSERT_EQ(top.subKeys(names), Status::Ok);
  // Only direct children are listed, so deep and deeper are absent. The expected order puts b
  // before b2 and b2 before b].
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "b2", "b]", "c"}));

  // deleteValue ignores case. The second call finds nothing and gives NotFound rather than Ok.
  EXPECT_EQ(top.deleteValue("ONE"), Status::Ok);
  EXPECT_EQ(top.deleteValue("one"), Status::NotFound);
  ASSERT_EQ(top.valueNames(names), Status::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"two"});

  EXPECT_EQ(top.deleteSubKey("B"), Status::Ok);  // with everything below it
  // Once deleted, the key is gone under either spelling.
  EXPECT_EQ(top.deleteSubKey("b"), Status::NotFound);
  ASSERT_EQ(top.subKeys(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b2", "b]", "c"}));
  // A key deleted under an open handle refuses further writes and reads.
  uint32_t v = 0;
  EXPECT_EQ(deep.readDword("x", v), Status::NotFound);
  EXPECT_EQ(deep.writeDword("x", 2), Status::NotFound);
  EXPECT_EQ(deep.subKeys(names), Status::NotFound);
  // Creating the path again makes new, empty keys: the old deeper subkey does not come back with
  // them.
  EXPECT_FALSE(Key::create(Hive::CurrentUser, "top\\b\\deep").openSubKey("deeper").valid());

  // deleteKey removes a whole path from the hive root. It too ignores case and takes the children
  // along.
  EXPECT_EQ(lp::reg::deleteKey(Hive::CurrentUser, "TOP"), Status::Ok);
  EXPECT_FALSE(Key::open(Hive::CurrentUser, "Top\\c").valid());
  EXPECT_EQ(lp::reg::deleteKey(Hive::CurrentUser, ""), Status::Failed);  // the hive stays
}

TEST(Registry, ConcurrentWritersOfTwoProcessesLoseNothing) {
  lp::test::ScopedRoot root;
  constexpr int kValues = 500;
  int children[2];
  for (int c = 0; c < 2; ++c) {
    // Each child writes 500 distinct names under its own prefix, p0- or p1-, so any lost write
    // shows up as a missing name rather than an overwrite.
    children[c] = lp::test::forkChild([c] {
      Key key = Key::create(Hive::CurrentUser, "Shared");
      for (int i = 0; i < kValues; ++i)
        if (key.writeDword("p" + std::to_string(c) + "-" + std::to_string(i), i) != Status::Ok)
          return 1;
      return 0;
    });
  }
  // A child that returns 1 had a write that did not give Ok.
  for (int pid : children) ASSERT_EQ(lp::test::waitChild(pid), 0);

  Key key = Key::open(Hive::CurrentUser, "Shared");
  std::vector<std::string> names;
  ASSERT_EQ(key.valueNames(names), Status::Ok);
  // Exactly 1000 names means both children's writes landed and none was duplicated.
  EXPECT_EQ(names.size(), size_t(2 * kValues));
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kValues; ++i) {
      uint32_t v = 0;
      ASSERT_EQ(key.readDword("p" + std::to_string(c) + "-" + std::to_string(i), v), Status::Ok);
      EXPECT_EQ(v, uint32_t(i));
    }
}

TEST(Registry, WriterKilledMidwayLeavesAReadableStore) {
  lp::test::ScopedRoot root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Each value is 3000 copies of one letter chosen from its index, so the reader can recompute
  // what v<i> must hold from its name alone.
  const auto payload = [](int i) { return std::string(3000, char('a' + i % 26)); };
  int pid = lp::test::forkChild([&] {
    close(ready[0]);
    Key key = Key::create(Hive::CurrentUser, "Crash");
    for (int i = 0;; ++i) {
      key.writeString("v" + std::to_string(i), payload(i));
      // After the write with index 20 the child signals the parent, so at least 21 writes are
      // complete before the kill. The loop never ends on its own.
      if (i == 20 && write(ready[1], "x", 1) != 1) return 1;
    }
  });
  close(ready[1]);
  char c;
  // Blocks until the child has signalled. SIGKILL then lands at an arbitrary point in the middle
  // of later writes.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  // waitChild reports a death by signal as 128 plus the signal number.
  ASSERT_EQ(lp::test::waitChild(pid), 128 + SIGKILL);

  Key key = Key::open(Hive::CurrentUser, "Crash");
  std::vector<std::string> names;
  ASSERT_EQ(key.valueNames(names), Status::Ok);
  // More than 20 names means every write completed before the signal survived.
  EXPECT_GT(names.size(), 20u);
  for (const auto& name : names) {
    std::string text;
    ASSERT_EQ(key.readString(name, text), Status::Ok);
    // Every listed value reads back whole; a half-written value would fail this comparison.
    EXPECT_EQ(text, payload(std::stoi(name.substr(1))));
  }
  // The store still accepts writes, so the killed writer left nothing that blocks later writers.
  EXPECT_EQ(key.writeDword("after", 1), Status::Ok);
}

TEST(Registry, UserStoreIsPrivateAlsoBehindALinkedFolder) {
  lp::test::ScopedRoot root;
  fs::create_directory(root.path() / "elsewhere");
  // root/home becomes a link to a real folder, so the store's folders are made through the link.
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "home");
  // A umask of 022 would give 0644 files and 0755 folders, so the 0600 and 0700 checked below
  // cannot come from the umask.
  mode_t previous = umask(022);
  ASSERT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 1), Status::Ok);
  struct stat st {};
  ASSERT_EQ(stat(lp::paths::userStoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(lp::paths::userStoreFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  umask(previous);
}

TEST(Registry, StoreThatCannotBeWrittenGivesFailed) {
  lp::test::ScopedRoot root;
  ASSERT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Product").writeDword("v", 3), Status::Ok);
  // The machine store as a user sees it: readable, not writable.
  fs::permissions(root.path(), fs::perms(0755));
  // The file is made read-only and its folder non-writable, so neither the file nor any new file
  // beside it can be written.
  fs::permissions(lp::paths::machineStoreFile(), fs::perms(0444));
  fs::permissions(lp::paths::machineStoreFile().parent_path(), fs::perms(0555));
  // The per-user store in a folder that cannot be written.
  fs::create_directories(root.path() / "home/.config");
  fs::permissions(root.path() / "home", fs::perms(0755));
  fs::permissions(root.path() / "home/.config", fs::perms(0555));

  // The child returns the number of the first rule it finds broken, so a nonzero result names the
  // failing step. Reads must work, and every change must give Failed.
  EXPECT_EQ(asUnprivileged([] {
              Key key = Key::open(Hive::LocalMachine, "SOFTWARE\\Product");
              uint32_t v = 0;
              if (key.readDword("v", v) != Status::Ok || v != 3) return 1;
              if (key.writeDword("v", 4) != Status::Failed) return 2;
              if (key.deleteValue("v") != Status::Failed) return 3;
              if (key.createSubKey("sub").valid()) return 4;
              Status status = Status::Ok;
              // The per-user store cannot be created in its folder, so create and open both report
              // Failed rather than NotFound.
              if (Key::create(Hive::CurrentUser, "K", nullptr, &status).valid() ||
                  status != Status::Failed)
                return 5;
              if (Key::open(Hive::CurrentUser, "K", &status).valid() || status != Status::Failed)
                return 6;
              return 0;
            }),
            0);
  uint32_t v = 0;
  // Back in the parent the value is still 3: the refused write changed nothing.
  ASSERT_EQ(Key::open(Hive::LocalMachine, "SOFTWARE\\Product").readDword("v", v), Status::Ok);
  EXPECT_EQ(v, 3u);
  fs::permissions(lp::paths::machineStoreFile().parent_path(), fs::perms(0755));
  fs::permissions(root.path() / "home/.config", fs::perms(0755));
}

// Lists the entries beside store whose names start with store's file name plus ".damaged-". rfind
// at position 0 is a prefix test, so other files in the folder never match.
std::vector<fs::path> setAside(const fs::path& store) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(store.parent_path()))
    if (e.path().filename().string().rfind(store.filename().string() + ".damaged-", 0) == 0)
      found.push_back(e.path());
  return found;
}

// Fills the per-user store in another process (this one keeps no connection to it) with
// enough values to span several pages.
void fillUserStore() {
  ASSERT_EQ(lp::test::waitChild(lp::test::forkChild([] {
              Key key = Key::create(Hive::CurrentUser, "Filled");
              // 60 values of 400 bytes are about 24 KB. Cutting the file to a third or overwriting
              // from offset 4096 therefore falls inside stored data.
              for (int i = 0; i < 60; ++i)
                if (key.writeString("v" + std::to_string(i), std::string(400, 'x')) != Status::Ok)
                  return 1;
              return 0;
            })),
            0);
}

// A damaged store is set aside under a time-stamped name and a new one takes its place, so
// the change that found the damage, and every one after it, is kept.
TEST(Registry, DamagedStoreIsSetAsideAndANewOneKeepsTheChange) {
  struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 3); }},
      {"3 KB of garbage", [](const fs::path& f) {
         // Overwrites 3072 bytes from offset 4096 in place with a fixed pattern, keeping the
         // file's size.
         std::FILE* out = std::fopen(f.c_str(), "r+");
         std::fseek(out, 4096, SEEK_SET);
         for (int i = 0; i < 3072; ++i) std::fputc((i * 7919) & 0xff, out);
         std::fclose(out);
       }},
      {"not a database", [](const fs::path& f) {
         // Mode "w" truncates the file and replaces it with plain text, so even the header is
         // gone.
         std::FILE* out = std::fopen(f.c_str(), "w");
         std::fputs("this is not a database, only some text that is long enough to matter...", out);
         std::fclose(out);
       }},
  };
  // Each case gets its own root, so stores and set-aside files from one case do not count in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lp::test::ScopedRoot root;
    fillUserStore();
    const fs::path store = lp::paths::userStoreFile();
    c.damage(store);

    // status starts as Failed, so the check proves create set it to Ok.
    Status status = Status::Failed;
    // This first call after the damage must itself succeed, so the damage is handled inside the
    // call rather than reported to it.
    Key key = Key::create(Hive::CurrentUser, "K", nullptr, &status);
    ASSERT_EQ(status, Status::Ok);
    EXPECT_EQ(key.writeDword("v", 7), Status::Ok);
    // Exactly one set-aside entry means the damaged file was moved once.
    EXPECT_EQ(setAside(store).size(), 1u);
    struct stat st {};
    // lstat does not follow links, so a link at the store name could not pass for the new file.
    // The new store again has mode 0600.
    ASSERT_EQ(lstat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another process finds the change in the new store.
    EXPECT_EQ(lp::test::waitChild(lp::test::forkChild([] {
                uint32_t v = 0;
                return Key::open(Hive::CurrentUser, "K").readDword("v", v) == Status::Ok && v == 7
                           ? 0
                           : 1;
              })),
              0);
  }
}

// A store damaged under another account's name is reported, not moved: only root replaces
// the machine store.
TEST(Registry, OnlyTheOwnerSetsADamagedStoreAside) {
  lp::test::ScopedRoot root;
  ASSERT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Product").writeDword("v", 3), Status::Ok);
  const fs::path store = lp::paths::machineStoreFile();
  // Replaces the machine store's contents with text, so the file is still there but is no store.
  std::FILE* out = std::fopen(store.c_str(), "w");
  std::fputs("garbage where the machine store was, long enough to be read as a header.....", out);
  std::fclose(out);
  // The root folder is made world-readable so the unprivileged child can reach the store.
  fs::permissions(root.path(), fs::perms(0755));
  // The half with the other account needs root to drop privileges; without root only the owner's
  // part is checked.
  if (geteuid() == 0) {
    // The child must fail to open the key, and it must leave the damaged file where it is.
    EXPECT_EQ(asUnprivileged([] {
                return Key::open(Hive::LocalMachine, "SOFTWARE\\Product").valid() ? 1 : 0;
              }),
              0);
    EXPECT_TRUE(setAside(store).empty());
  }
  // The owner's next call sets it aside and starts anew.
  EXPECT_EQ(Key::create(Hive::LocalMachine, "SOFTWARE\\Product").writeDword("v", 4), Status::Ok);
  EXPECT_EQ(setAside(store).size(), 1u);
}

// A running process that keeps its connection notices that the store under the name was
// replaced (set aside by another process) and reads the new one.
TEST(Registry, RunningProcessReopensAReplacedStore) {
  lp::test::ScopedRoot root;
  ASSERT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 1), Status::Ok);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The child opens the store and keeps its Key while it waits, so it holds a connection made to
  // the original file across the rename.
  const int pid = lp::test::forkChild([&] {
    Key key = Key::open(Hive::CurrentUser, "K");
    uint32_t v = 0;
    if (key.readDword("v", v) != Status::Ok || v != 1) return 1;
    char c = 'r';
    // The pipes form a handshake. The child reports that it read 1, then blocks until the parent
    // has replaced the store and written 2.
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return 2;
    // Only the new file holds 2; a read from the renamed old file would give 1.
    return Key::create(Hive::CurrentUser, "K").readDword("v", v) == Status::Ok && v == 2 ? 0 : 3;
  });
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  const fs::path store = lp::paths::userStoreFile();
  // The rename moves the old file aside with its value 1, so the next write makes a new store
  // under the name.
  fs::rename(store, store.string() + ".old");
  ASSERT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 2), Status::Ok);
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  EXPECT_EQ(lp::test::waitChild(pid), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// A linked ~/.config still opens; a link planted at the machine store's name is never followed.
TEST(Registry, LinkedConfigOpensALinkAtTheMachineStoreNameIsRefused) {
  lp::test::ScopedRoot root;
  fs::create_directories(root.path() / "elsewhere/config");
  fs::create_directories(root.path() / "home");
  // The account's own link at ~/.config is followed when the user store is made.
  fs::create_directory_symlink(root.path() / "elsewhere/config", root.path() / "home/.config");
  EXPECT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 1), Status::Ok);
  // The store file lands inside the link's target folder.
  EXPECT_TRUE(fs::is_regular_file(root.path() / "elsewhere/config/lumaport/registry.db"));

  lp::test::ScopedRoot planted;
  const fs::path victim = planted.path() / "victim.txt";
  lp::test::writeTextFile(victim, "private");
  fs::permissions(victim, fs::perms(0644));
  fs::create_directories(lp::paths::machineStoreFile().parent_path());
  // The machine store's name is taken by a link to a 0644 file with known contents.
  fs::create_symlink(victim, lp::paths::machineStoreFile());
  Status status = Status::Ok;
  // create must refuse with Failed instead of opening through the link.
  EXPECT_FALSE(Key::create(Hive::LocalMachine, "K", nullptr, &status).valid());
  EXPECT_EQ(status, Status::Failed);
  // The target keeps its mode and its text, and the link itself stays at the name rather than
  // being set aside.
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
  std::string text;
  ASSERT_TRUE(lp::files::readAll(victim, text));
  EXPECT_EQ(text, "private");
  EXPECT_TRUE(fs::is_symlink(lp::paths::machineStoreFile()));
}

// The account's own link at the per-user store's name leads to its store; every other entry
// there is set aside with a message and a new store works, the entry's target untouched.
TEST(Registry, UserStoreNameThatIsNoFileOfTheAccountIsSetAside) {
  // plant puts a foreign entry at the store name. asideType is what the set-aside entry must still
  // be, which proves the entry itself was moved and not its target.
  struct Case {
    const char* what;
    std::function<void(const fs::path& store, const fs::path& elsewhere)> plant;
    fs::file_type asideType;
  };
  const std::vector<Case> cases = {
      {"dangling link", [](const fs::path& store, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "gone.db", store);
       }, fs::file_type::symlink},
      {"link to /dev/null", [](const fs::path& store, const fs::path&) {
         fs::create_symlink("/dev/null", store);
       }, fs::file_type::symlink},
      {"FIFO", [](const fs::path& store, const fs::path&) {
         ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
       }, fs::file_type::fifo},
      {"folder", [](const fs::path& store, const fs::path&) {
         fs::create_directory(store);
         lp::test::writeTextFile(store / "inside.txt", "kept");
       }, fs::file_type::directory},
      {"link to another account's file", [](const fs::path& store, const fs::path& elsewhere) {
         lp::test::writeTextFile(elsewhere / "theirs.db", "theirs");
         ASSERT_EQ(chown((elsewhere / "theirs.db").c_str(), 65534, 65534), 0);
         fs::create_symlink(elsewhere / "theirs.db", store);
       }, fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 && std::string(c.what) == "link to another account's file") {
      std::printf("skipped \"%s\": only root can give a file to another account\n", c.what);
      continue;
    }
    lp::test::ScopedRoot root;
    const fs::path store = lp::paths::userStoreFile();
    const fs::path elsewhere = root.path() / "elsewhere";
    // The store's folder exists, but the store name is taken by the planted entry.
    fs::create_directories(store.parent_path());
    fs::create_directories(elsewhere);
    c.plant(store, elsewhere);

    // Stderr is captured around create only, so the message checked below comes from this call.
    testing::internal::CaptureStderr();
    Status status = Status::Failed;
    Key key = Key::create(Hive::CurrentUser, "K", nullptr, &status);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, Status::Ok);
    EXPECT_EQ(key.writeDword("v", 7), Status::Ok);
    // The message names the set-aside path, which starts with the store path plus ".damaged-".
    EXPECT_NE(said.find("set aside as " + store.string() + ".damaged-"), std::string::npos) << said;
    const std::vector<fs::path> aside = setAside(store);
    ASSERT_EQ(aside.size(), 1u);
    // symlink_status does not follow links, so a moved link still reads as a link and a moved
    // folder as a folder.
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.asideType);
    // The store name now holds a new regular file.
    EXPECT_EQ(fs::symlink_status(store).type(), fs::file_type::regular);
    EXPECT_EQ(lp::test::waitChild(lp::test::forkChild([] {
                uint32_t v = 0;
                return Key::open(Hive::CurrentUser, "K").readDword("v", v) == Status::Ok && v == 7 ? 0 : 1;
              })),
              0);
    std::string text;
    // A moved folder keeps its contents.
    if (c.asideType == fs::file_type::directory) {
      EXPECT_TRUE(lp::files::readAll(aside[0] / "inside.txt", text) && text == "kept");
    }
    // Only the root-only case made theirs.db, and its contents must be unchanged.
    if (fs::exists(elsewhere / "theirs.db")) {
      EXPECT_TRUE(lp::files::readAll(elsewhere / "theirs.db", text) && text == "theirs");
    }
  }
}

// The account's own link to its own store file (a dot-file manager's) is followed: reads and
// writes go to the real file, the journal lies beside it, and the link stays.
TEST(Registry, AccountsOwnLinkAtTheUserStoreLeadsToItsStore) {
  lp::test::ScopedRoot root;
  const fs::path store = lp::paths::userStoreFile();
  const fs::path real = root.path() / "dotfiles/registry.db";
  fillUserStore();
  fs::create_directories(real.parent_path());
  // The filled store is moved away, and a link of this account takes its name.
  fs::rename(store, real);
  fs::create_symlink(real, store);

  testing::internal::CaptureStderr();
  Key key = Key::create(Hive::CurrentUser, "K");
  EXPECT_EQ(key.writeDword("v", 8), Status::Ok);
  // No stderr output, so following the account's own link is not treated as damage.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string value;
  // v59, the last value fillUserStore wrote, is read through the link.
  EXPECT_EQ(Key::open(Hive::CurrentUser, "Filled").readString("v59", value), Status::Ok);
  EXPECT_EQ(value, std::string(400, 'x'));
  EXPECT_TRUE(fs::is_symlink(store));
  EXPECT_TRUE(setAside(store).empty());
  // The change is in the real file: as the plain store of a new root it reads back.
  {
    // A fresh root with a plain copy of the real file shows that the write reached the file
    // itself, not some file beside the link.
    lp::test::ScopedRoot other;
    fs::create_directories(lp::paths::userStoreFile().parent_path());
    fs::copy_file(real, lp::paths::userStoreFile());
    uint32_t v = 0;
    EXPECT_EQ(Key::open(Hive::CurrentUser, "K").readDword("v", v), Status::Ok);
    EXPECT_EQ(v, 8u);
  }
  // Damaged behind the link, the real file is set aside and renewed where it was.
  lp::test::writeTextFile(real, "this is not a database, only some text that is long enough to matter");
  // The damage message is captured and discarded; only the outcome is checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 9), Status::Ok);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_symlink(store));
  // The set-aside copy lies beside the real file, not beside the link.
  EXPECT_EQ(setAside(real).size(), 1u);
  EXPECT_EQ(lp::test::waitChild(lp::test::forkChild([] {
              uint32_t v = 0;
              return Key::open(Hive::CurrentUser, "K").readDword("v", v) == Status::Ok && v == 9 ? 0 : 1;
            })),
            0);
}

}  // namespace

// Readers keep a value until the count moves: it must move on every write, whoever writes and
// however the store file was replaced, and stay put while the store is only read.
TEST(Registry, ChangeCountMovesOnEveryWriteAndRestsWhileRead) {
  lp::test::ScopedRoot root;
  ASSERT_EQ(Key::create(Hive::CurrentUser, "K").writeDword("v", 1), Status::Ok);
  const fs::path store = lp::paths::userStoreFile();
  // moves says whether changeCount must differ after the step.
  const struct {
    const char* what;
    std::function<void()> step;
    bool moves;
  } steps[] = {
      {"reads, also through create", [] {
         uint32_t v = 0;
         Key::open(Hive::CurrentUser, "K").readDword("v", v);
         Key::create(Hive::CurrentUser, "K").readDword("v", v);
       }, false},
      {"a write of this process", [] { Key::create(Hive::CurrentUser, "K").writeDword("v", 2); }, true},
      {"a write of another process", [] {
         lp::test::waitChild(lp::test::forkChild(
             [] { return Key::create(Hive::CurrentUser, "K").writeDword("v", 3) == Status::Ok ? 0 : 1; }));
       }, true},
      {"the store replaced", [&] {
         // The rename leaves no store under the name, so the write creates a new file, and the
         // count must still differ from the one read before.
         fs::rename(store, store.string() + ".old");
         Key::create(Hive::CurrentUser, "K").writeDword("v", 4);
       }, true},
      {"a write to the new store", [] { Key::create(Hive::CurrentUser, "K").writeDword("v", 5); }, true},
      {"nothing", [] {}, false},
      {"the folder made again", [&] {
         // Even with the whole folder removed and made again, the count after the write must
         // differ from the previous one.
         fs::remove_all(store.parent_path());
         Key::create(Hive::CurrentUser, "K").writeDword("v", 6);
       }, true},
      {"a write after that", [] { Key::create(Hive::CurrentUser, "K").writeDword("v", 7); }, true},
  };
  // The baseline is taken once before the first step. After each step the count is compared with
  // it, then read again for a new baseline.
  uint64_t before = lp::reg::changeCount(Hive::CurrentUser);
  for (const auto& s : steps) {
    s.step();
    const uint64_t after = lp::reg::changeCount(Hive::CurrentUser);
    EXPECT_EQ(after != before, s.moves) << s.what;
    before = lp::reg::changeCount(Hive::CurrentUser);
    // Reading the count must not change it.
    EXPECT_EQ(lp::reg::changeCount(Hive::CurrentUser), before) << s.what;
  }
}

namespace heldstore {

// Shortens the wait for a held store for one test.
struct ShortBusyWait {
  // 200 ms keeps each wait short. The destructor sets the timeout back to 0 when the test's scope
  // ends.
  ShortBusyWait() { lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(200)); }
  ~ShortBusyWait() { lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(0)); }
};

// Counts non-overlapping matches: the search resumes after the end of each match, so
// countOf("aaa", "aa") is 1.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

constexpr char kKey[] = "Settings";

// A call as the settings accessors make it: the key opened, then one value.
Status readStored(uint32_t& value) { return Key::create(Hive::CurrentUser, kKey).readDword("v", value); }
// An invalid key gives Failed without calling writeDword.
Status writeStored(const char* name, uint32_t value) {
  const Key key = Key::create(Hive::CurrentUser, kKey);
  return key.valid() ? key.writeDword(name, value) : Status::Failed;
}

}  // namespace heldstore

// Another process holds the per-user store: the first call that meets the lock waits once and
// names the holder, the next calls go on without waiting (each wait that ends in vain names the
// holder, so one line means one wait) until a call gets through; then a new lock is waited for
// again. What the run could not read is not replaced, even once the store is free, until it has
// been read.
TEST(Registry, AHeldStoreIsWaitedForOnceAndWhatWasNotReadKeepsItsValue) {
  using namespace heldstore;
  struct {
    const char* what;
    const char* sql;
    bool openedBefore;  // this process had the store open before the lock
    bool readsRefused;
  } cases[] = {
      {"an exclusive transaction, store opened before", "BEGIN EXCLUSIVE", true, true},
      {"an exclusive transaction, store first opened under it", "BEGIN EXCLUSIVE", false, true},
      {"a reader's transaction", "BEGIN; SELECT count(*) FROM keys;", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lp::test::ScopedRoot root;
    ShortBusyWait shortWait;
    // v = 7 is stored either by this process, which then already has the store open, or by a
    // child, so that this process first opens the store under the lock.
    const auto store = [] { return writeStored("v", 7) == Status::Ok ? 0 : 1; };
    if (c.openedBefore)
      ASSERT_EQ(store(), 0);
    else
      ASSERT_EQ(lp::test::waitChild(lp::test::forkChild(store)), 0);

    // The holder keeps the given SQL transaction open in another process until it is reset; pid()
    // is that process.
    auto holder = lp::test::holdStoreTransaction(lp::paths::userStoreFile(), c.sql);
    ASSERT_TRUE(holder->holding());
    testing::internal::CaptureStderr();
    // Four rounds of one read and one write: only the first blocked call may wait and log, and the
    // rest fail without waiting.
    for (int i = 0; i < 4; ++i) {
      uint32_t value = 0;
      const Status read = readStored(value);
      EXPECT_EQ(read, c.readsRefused ? Status::Failed : Status::Ok);
      // A refused read leaves value at its initial 0.
      EXPECT_EQ(value, read == Status::Ok ? 7u : 0u);
      EXPECT_EQ(writeStored("w", 1), Status::Failed);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Exactly one "stayed locked" line over all the blocked calls means a single wait.
    EXPECT_EQ(countOf(said, "stayed locked"), 1u) << said;
    EXPECT_NE(said.find("process " + std::to_string(holder->pid())), std::string::npos) << said;
    // Resetting the holder ends the transaction and frees the store.
    holder.reset();

    // Free again: a value the run could not read keeps its stored value until it is read.
    testing::internal::CaptureStderr();
    // If reads were refused, writing v is refused even with the store free, because the run never
    // read v. The message says the value keeps its stored value.
    EXPECT_EQ(writeStored("v", 8), c.readsRefused ? Status::Failed : Status::Ok);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.find("keeps its stored value") != std::string::npos, c.readsRefused) << refused;
    uint32_t value = 0;
    // This read succeeds: v is still 7 if the write was refused, otherwise 8.
    ASSERT_EQ(readStored(value), Status::Ok);
    EXPECT_EQ(value, c.readsRefused ? 7u : 8u);
    // Once v has been read, it may be written again.
    EXPECT_EQ(writeStored("v", 9), Status::Ok);
    // Nor any other value of a key the run could not open.
    EXPECT_EQ(writeStored("w", 2), c.readsRefused ? Status::Failed : Status::Ok);

    // The store was seen free: a new lock is waited for and named again.
    holder = lp::test::holdStoreTransaction(lp::paths::userStoreFile(), c.sql);
    ASSERT_TRUE(holder->holding());
    testing::internal::CaptureStderr();
    // Both writes fail, but only one wait is logged: the calls that got through above made the
    // next lock worth one new wait.
    EXPECT_EQ(writeStored("w", 3), Status::Failed);
    EXPECT_EQ(writeStored("w", 4), Status::Failed);
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(again, "stayed locked"), 1u) << again;
    holder.reset();
  }
}
