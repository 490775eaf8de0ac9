#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lp::files::isInside;

std::string contents(const fs::path& file) {
  std::string bytes;
  EXPECT_TRUE(lp::files::readAll(file, bytes)) << file;
  return bytes;
}

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(Files, WriteAtomicallyReplacesAndKeepsTheMode) {
  lp::test::TempFolder tmp;
  const fs::path file = tmp.path() / "list.xml";
  ASSERT_TRUE(lp::files::writeAtomically(file, std::string("a\0b", 3), 0600));
  EXPECT_EQ(contents(file), std::string("a\0b", 3));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  ASSERT_TRUE(lp::files::writeAtomically(file, "second", 0644));
  EXPECT_EQ(contents(file), "second");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(entries(tmp.path()), 1u);  // no temporary file left
}

// On a folder descriptor the write goes where the folder is now: a link put in its old place
// after it was opened, and the link's target, see nothing; a failed write leaves no temporary.
TEST(Files, WriteAtomicallyOnAFolderDescriptorFollowsTheFolderNotItsName) {
  lp::test::TempFolder tmp;
  const fs::path shared = tmp.path() / "shared";
  const fs::path other = tmp.path() / "other";
  fs::create_directories(shared);
  fs::create_directories(other);
  const int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::rename(shared, tmp.path() / "moved");
  fs::create_directory_symlink(other, shared);
  ASSERT_TRUE(lp::files::writeAtomically(folder, "status.txt", "text", 0660));
  EXPECT_EQ(contents(tmp.path() / "moved/status.txt"), "text");
  EXPECT_EQ(fs::status(tmp.path() / "moved/status.txt").permissions(), fs::perms(0660));
  EXPECT_EQ(entries(other), 0u);
  fs::create_directory(tmp.path() / "moved/planted");
  EXPECT_FALSE(lp::files::writeAtomically(folder, "planted", "text"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(lp::files::writeAtomically(folder, "a/b", "text"));
  EXPECT_EQ(entries(tmp.path() / "moved"), 2u);  // no temporary left
  ::close(folder);
}

// Another account's link at a shared file hands over neither its target's mode nor any set-id
// bit; our own file keeps only its permission bits.
TEST(Files, WriteAtomicallyTakesTheModeOnlyFromARegularFileOfOurs) {
  struct Case {
    const char* name;
    bool link;
    fs::perms before;
    fs::perms after;
  };
  const Case cases[] = {{"link to a 6777 file", true, fs::perms(06777), fs::perms(0660)},
                        {"link to a 0600 file", true, fs::perms(0600), fs::perms(0660)},
                        {"our 6777 file", false, fs::perms(06777), fs::perms(0777)},
                        {"our 0640 file", false, fs::perms(0640), fs::perms(0640)}};
  for (const Case& c : cases) {
    lp::test::TempFolder tmp;
    const fs::path status = tmp.path() / "RSSAutoUpdate.ini";
    const fs::path planted = c.link ? tmp.path() / "planted" : status;
    lp::test::writeTextFile(planted, "planted");
    fs::permissions(planted, c.before);
    if (c.link) fs::create_symlink(planted, status);
    ASSERT_TRUE(lp::files::writeAtomically(status, "[RSSAutoUpdate]", 0660)) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(status))) << c.name;
    EXPECT_EQ(fs::symlink_status(status).permissions(), c.after) << c.name;
    EXPECT_EQ(contents(status), "[RSSAutoUpdate]") << c.name;
    if (c.link) {
      EXPECT_EQ(contents(planted), "planted") << c.name;
    }
  }
}

TEST(Files, FailedReplaceKeepsTheOldContent) {
  lp::test::TempFolder tmp;
  const fs::path file = tmp.path() / "status.txt";
  ASSERT_TRUE(lp::files::writeAtomically(file, "old content"));
  // A file size limit makes the write fail part-way, also for root.
  int pid = lp::test::forkChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    if (lp::files::writeAtomically(file, std::string(100000, 'x'))) return 1;
    return errno == EFBIG ? 0 : 3;
  });
  ASSERT_EQ(lp::test::waitChild(pid), 0);
  EXPECT_EQ(contents(file), "old content");
  EXPECT_EQ(entries(tmp.path()), 1u);
  EXPECT_FALSE(lp::files::writeAtomically(tmp.path() / "missing/x", "y"));
}

// Files "a" and "b" in folder; renaming a onto b fails with EEXIST and changes neither.
void expectExistingTargetKept(const fs::path& folder) {
  const fs::path a = folder / "a", b = folder / "b";
  ASSERT_TRUE(lp::files::writeAtomically(a, "A"));
  ASSERT_TRUE(lp::files::writeAtomically(b, "B"));
  EXPECT_FALSE(lp::files::renameNoReplace(a, b));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(contents(a), "A");
  EXPECT_EQ(contents(b), "B");
}

TEST(Files, RenameNoReplaceRefusesAnExistingTarget) {
  lp::test::TempFolder tmp;
  const fs::path a = tmp.path() / "a", c = tmp.path() / "c";
  expectExistingTargetKept(tmp.path());
  ASSERT_TRUE(lp::files::renameNoReplace(a, c));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(contents(c), "A");
}

// Neither no-replace renames nor hard links (FAT and exFAT through FUSE, as the tests make it act)
// on a file system that keeps modes: our own folder takes the rename, never over an existing name;
// a folder others can write refuses it with EOPNOTSUPP and leaves both names as they were.
TEST(Files, RenameNoReplaceWithoutFlagsOrLinksRefusesOnlyWhereOthersCanWrite) {
  struct ActAsFuseFat {
    ActAsFuseFat() { lp::files::testing::actAsFuseFat(true); }
    ~ActAsFuseFat() { lp::files::testing::actAsFuseFat(false); }
  } fuseFat;
  for (const fs::perms mode : {fs::perms(0755), fs::perms(01777), fs::perms(0775)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    lp::test::TempFolder tmp;
    fs::permissions(tmp.path(), mode);
    const fs::path a = tmp.path() / "a", c = tmp.path() / "c";
    expectExistingTargetKept(tmp.path());
    const bool ours = mode == fs::perms(0755);
    EXPECT_EQ(lp::files::renameNoReplace(a, c), ours);
    if (ours) {
      EXPECT_EQ(contents(c), "A");
      EXPECT_FALSE(fs::exists(a));
    } else {
      EXPECT_EQ(errno, EOPNOTSUPP);
      EXPECT_EQ(contents(a), "A");
      EXPECT_FALSE(fs::exists(c));
    }
  }
}

// Real exFAT cards through FUSE show the mount's mode and owner on every entry, whatever was asked:
// the folder's mode and owner mean nothing there, so the rename onto our reservation is taken under
// every mount (exfat-fuse's defaults, umask 000 or 022, dmask 077, another account's card), and
// it still never replaces an existing name. Asked of the folder, such a card keeps no modes (and the
// question leaves nothing there); a folder of a file system that keeps them says so.
TEST(Files, RenameNoReplaceWorksOnExfatCardsMountedThroughFuse) {
  const auto keepsModes = [](const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool keeps = lp::files::keepsModeAndOwnerIn(fd);
    ::close(fd);
    EXPECT_EQ(entries(folder), 0u);
    return keeps;
  };
  {
    lp::test::TempFolder tmp;
    EXPECT_TRUE(keepsModes(tmp.path()));
  }
  for (const char* options : {"", "umask=000", "umask=022", "dmask=077", "uid=65534,gid=65534,umask=022"}) {
    SCOPED_TRACE(std::string("mounted with \"") + options + "\"");
    lp::test::TempFolder tmp;
    lp::test::ScopedFuseExfat card(tmp.path(), options);
    if (!card.skipReason().empty()) GTEST_SKIP() << card.skipReason();
    const fs::path folder = card.root() / "MP_ROOT";
    fs::create_directories(folder);
    EXPECT_FALSE(keepsModes(folder));
    const fs::path a = folder / "a", c = folder / "c";
    expectExistingTargetKept(folder);
    ASSERT_TRUE(lp::files::renameNoReplace(a, c));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(contents(c), "A");
    EXPECT_EQ(entries(folder), 2u);
  }
}

// A chosen file is opened without ever waiting on what stands at its name: a FIFO whose writer
// would hand it bytes is refused unread, as is every other kind that is no regular file.
TEST(Files, OpenRegularFileTakesOnlyARegularFileAndNeverWaits) {
  lp::test::TempFolder tmp;
  lp::test::writeTextFile(tmp.path() / "photo.jpg", "bytes");
  fs::create_directory(tmp.path() / "folder.jpg");
  fs::create_symlink("photo.jpg", tmp.path() / "link.jpg");
  const lp::test::ServingFifo fifo(tmp.path() / "pipe.jpg", "served");
  struct Case {
    const char* name;
    int error;  // 0: opened
    std::string problem;
  } cases[] = {
      {"photo.jpg", 0, ""},
      {"link.jpg", 0, ""},
      {"pipe.jpg", EINVAL, "a FIFO"},
      {"folder.jpg", EINVAL, "a folder"},
      {"missing.jpg", ENOENT, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    std::string problem;
    errno = 0;
    const lp::Fd fd = lp::files::openRegularFile(tmp.path() / c.name, &problem);
    EXPECT_EQ(fd.valid(), c.error == 0) << c.name;
    if (c.error == 0) {
      char read[5] = {};
      EXPECT_EQ(::read(fd.get(), read, sizeof read), 5) << c.name;
      continue;
    }
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

TEST(Files, VolumeSpaceOfAnExistingFolder) {
  lp::test::TempFolder tmp;
  uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(lp::files::volumeSpace(tmp.path(), freeBytes, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  EXPECT_FALSE(lp::files::volumeSpace(tmp.path() / "missing", freeBytes, total));
}

TEST(Files, IsInsideResolvesDotsAndLinks) {
  lp::test::TempFolder tmp;
  const fs::path t = tmp.path();
  fs::create_directories(t / "F/in");
  fs::create_directories(t / "Fx");
  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "outside", t / "F/out");  // a link leading out
  fs::create_directory_symlink(t / "F", t / "alias");        // a link leading in
  const fs::path f = t / "F";
  struct Case {
    fs::path path;
    bool allowSame;
    bool inside;
  } cases[] = {
      {f / "in/file", false, true},
      {f / "new/deeper", false, true},
      {f, false, false},
      {f, true, true},
      {f / "in/..", false, false},
      {f / "in/../../outside/x", false, false},
      {t / "F/../F/in", false, true},
      {f / "out/x", false, false},
      {f / "out/../F/in", false, true},  // ".." after a link leaves the link's target
      {f / "new/../../outside", false, false},
      {t / "Fx/a", false, false},
      {t / "alias/in/x", false, true},
      {"", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isInside(c.path, f, c.allowSame), c.inside) << c.path;
  EXPECT_TRUE(isInside(t / "outside/x", t / "F/out"));
  EXPECT_FALSE(isInside(f / "in", t / "F/out"));
}

}  // namespace

TEST(Files, TemporaryNamesTellWhetherTheirProcessStillRuns) {
  int dead = lp::test::forkChild([] { return 0; });
  lp::test::waitChild(dead);
  const std::string self = std::to_string(getpid());
  std::string made = lp::files::temporaryNamePattern(".a.xml.tmp-");
  EXPECT_EQ(made, ".a.xml.tmp-" + self + "-XXXXXX");
  struct Case {
    std::string name;
    bool abandoned;
  };
  const Case cases[] = {
      {".a.xml.tmp-" + std::to_string(dead) + "-Ab12Cd", true},
      {".a.xml.tmp-" + self + "-Ab12Cd", false},            // this process runs
      {"a.xml.tmp-" + std::to_string(dead) + "-Ab12Cd", false},  // not hidden
      {".a.xml.tmp-" + std::to_string(dead) + "-Ab12C", false},  // not a mkostemp suffix
      {".a.xml.tmp-x" + std::to_string(dead) + "-Ab12Cd", false},
      {".a.xml.tmp--Ab12Cd", false},
      {".a.xml.tmp-0-Ab12Cd", false},
      {".a.xml.part-" + std::to_string(dead) + "-Ab12Cd", false},  // another marker
  };
  for (const Case& test : cases)
    EXPECT_EQ(lp::files::isAbandonedTemporary(test.name, ".tmp-"), test.abandoned) << test.name;
}

// A crash journal that keeps the announced name covers the file from its first moment: the name
// is heard while no file holds it, and the file made is new, private and named as the pattern.
TEST(Files, AnAnnouncedTemporaryIsNamedBeforeItIsMade) {
  lp::test::TempFolder folder;
  std::vector<std::string> announced;
  std::string path;
  const int fd = lp::files::createAnnouncedTemporary(folder.path(), ".enclosure-", path, [&](const std::string& name) {
    EXPECT_FALSE(fs::exists(name)) << name;
    announced.push_back(name);
  });
  ASSERT_GE(fd, 0) << strerror(errno);
  close(fd);
  EXPECT_EQ(announced, std::vector<std::string>{path});
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  const std::string name = fs::path(path).filename().string();
  const std::string pattern = lp::files::temporaryNamePattern(".enclosure-");
  EXPECT_EQ(fs::path(path).parent_path(), folder.path());
  ASSERT_EQ(name.size(), pattern.size());
  EXPECT_EQ(name.substr(0, name.size() - 6), pattern.substr(0, pattern.size() - 6));
  EXPECT_FALSE(lp::files::isAbandonedTemporary(name, ".enclosure-"));  // this process runs
}
