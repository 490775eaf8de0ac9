#include "platform/drive_table.h"

#include "fake_machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using lp::test::writeTextFile;
using lp::drives::DriveSources;
using lp::drives::DriveTable;

namespace {

using lp::test::FakeMachine;

TEST(DriveTable, AssignsLettersFromDAndKeepsThemWhilePresent) {
  FakeMachine m;
  m.addDisk("sda", 8, 0, false, 1000);  // the system disk is never a drive
  m.addDisk("sdb", 8, 16, true, 2048);
  m.addDisk("sdc", 8, 32, true, 4096);
  fs::path b = m.mount("8:17", "CARD");
  fs::path c = m.mount("8:33", "STICK");
  m.mount("8:2", "sys");

  DriveTable table(m.sources);
  EXPECT_TRUE(table.refresh());
  ASSERT_EQ(table.drives().size(), 2u);
  EXPECT_EQ(table.rootOf('d'), b);
  EXPECT_EQ(table.rootOf('E'), c);
  EXPECT_EQ(table.mask(), (1u << 3) | (1u << 4));
  EXPECT_EQ(table.drive('D')->sizeBytes, 2048u * 512);

  // D: goes; E: keeps its letter, and the next new medium takes the free D:.
  m.unmount("CARD");
  EXPECT_TRUE(table.refresh());
  EXPECT_EQ(table.mask(), 1u << 4);
  EXPECT_EQ(table.rootOf('E'), c);
  m.addDisk("sdd", 8, 48, true, 100);
  fs::path d = m.mount("8:49", "NEW");
  EXPECT_TRUE(table.refresh());
  EXPECT_EQ(table.rootOf('D'), d);
  EXPECT_EQ(table.rootOf('E'), c);
  EXPECT_FALSE(table.refresh());  // nothing changed: nothing read, nothing reported
}

TEST(DriveTable, SelectsOnlyMountedRemovableMediaWithSize) {
  FakeMachine m;
  m.addDisk("sdb", 8, 16, true, 0);                          // reader without a card
  m.addDisk("sdc", 8, 32, false, 100);                       // fixed disk
  m.addDisk("mmcblk0", 179, 0, false, 100);                  // SD slot reports removable 0
  m.addDisk("sde", 8, 64, true, 100, /*partition=*/false);   // whole-disk file system
  m.addDisk("sdf", 8, 80, true, 100);                        // removable but not mounted
  m.mount("8:17", "empty");
  m.mount("8:33", "fixed");
  fs::path sd = m.mount("179:1", "sd");
  fs::path whole = m.mount("8:64", "whole");
  m.mount("8:64", "bind", "/sub");                           // bind mount of a part of it

  DriveTable table(m.sources);
  std::vector<lp::drives::Drive> drives = table.drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].root, sd);
  EXPECT_EQ(drives[0].disk, "mmcblk0");
  EXPECT_EQ(drives[1].root, whole);

  m.setSize("sdb", 64);  // a card goes into the reader; the next mount change brings it in
  m.mount("1:1", "other");
  EXPECT_TRUE(table.refresh());
  EXPECT_EQ(table.drives().size(), 3u);
}

TEST(DriveTable, NamesDrivesByLabelOrLetter) {
  FakeMachine m;
  m.addDisk("sdb", 8, 16, true, 100);
  m.addDisk("sdc", 8, 32, true, 100);
  m.addLabel("MY\\x20CARD", "sdb1");
  m.mount("8:17", "one");
  m.mount("8:33", "two");
  DriveTable table(m.sources);
  EXPECT_EQ(table.displayName('D'), "MY CARD (D:)");
  EXPECT_EQ(table.displayName('e'), "Removable Disk (E:)");
  EXPECT_EQ(table.displayName('F'), "");
}

TEST(DriveTable, MapsPathsToLettersAndBack) {
  lp::test::TempFolder tmp;
  lp::drives::Drive card;
  card.letter = 'e';
  card.root = tmp.path() / "card";
  lp::drives::Drive inner;
  inner.letter = 'F';
  inner.root = tmp.path() / "card" / "inner";
  DriveTable::setProcessTable(DriveTable::withEntries({card, inner}));

  struct Case {
    fs::path path;
    char letter;
  } cases[] = {
      {tmp.path() / "card", 'E'},
      {tmp.path() / "card" / "DCIM" / "100ABCDE", 'E'},
      {tmp.path() / "card" / "inner" / "x.mp4", 'F'},
      {tmp.path() / "cardigan" / "x.mp4", 0},
      {tmp.path() / "card" / ".." / "elsewhere", 0},
      {"/", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lp::drives::letterOf(c.path), c.letter) << c.path;
  EXPECT_EQ(lp::drives::rootOf('E'), card.root);
  EXPECT_EQ(lp::drives::rootOf('f'), inner.root);
  EXPECT_TRUE(lp::drives::rootOf('G').empty());
  EXPECT_TRUE(lp::drives::rootOf('1').empty());
  DriveTable::setProcessTable(nullptr);
}

TEST(DriveTable, ReadsTheKernelMountTable) {
  // The real machine: whatever it holds, reading it twice without a mount change reports
  // nothing new.
  DriveTable table;
  table.refresh();
  EXPECT_FALSE(table.refresh());
}

// A card mounted while the program runs: the kernel's table (a proc file, whose stamp never
// changes) signals the mount, and the next refresh lists the card. Needs root for a mount
// namespace of its own, where a tmpfs plays the card.
TEST(DriveTable, ACardMountedLaterIsSeenThroughTheKernelTable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  FakeMachine m;
  m.sources.mountTable = "/proc/self/mountinfo";
  lp::test::TempFolder folder;
  const fs::path point = folder.path() / "card";
  fs::create_directories(point);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(10);
    DriveTable table(m.sources);
    table.refresh();
    if (!table.drives().empty()) _exit(11);
    if (mount("card", point.c_str(), "tmpfs", 0, "size=1m") != 0) _exit(12);
    struct stat st {};
    if (stat(point.c_str(), &st) != 0) _exit(13);
    m.addDisk("sdz", int(major(st.st_dev)), int(minor(st.st_dev)), true, 2048, false);
    const bool changed = table.refresh();
    const std::optional<lp::drives::Drive> card = table.drive('D');
    _exit(changed && card && card->root == point ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
