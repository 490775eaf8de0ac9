// The writer side of the hand-over files.
#include "handover/handover.h"

#include "platform/files.h"
#include "platform/named_object.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace lp::handover;

namespace {

std::string read(const fs::path& path) {
  std::string bytes;
  lp::files::readAll(path, bytes);
  return bytes;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Handover, AppendsLinesWithCrLfToAGroupFile) {
  lp::test::TempFolder folder;
  auto file = folder.path() / "addfilelist.txt";
  ASSERT_TRUE(AppendHandoverLine(file, "/a/one.MP4"));
  ASSERT_TRUE(AppendHandoverLine(file, "/a/two.MP4"));
  EXPECT_EQ(read(file), "/a/one.MP4\r\n/a/two.MP4\r\n");
  EXPECT_EQ(modeOf(file), kHandoverFileMode);
}

TEST(Handover, RefusesLinksAndOtherThanRegularFiles) {
  lp::test::TempFolder folder;
  auto target = folder.path() / "victim";
  lp::test::writeTextFile(target, "mine\n");
  auto link = folder.path() / "TVOutPut.ini";
  fs::create_symlink(target, link);
  EXPECT_FALSE(AppendHandoverLine(link, "/x"));
  EXPECT_EQ(read(target), "mine\n");
  auto fifo = folder.path() / "fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(AppendHandoverLine(fifo, "/x"));
}

TEST(Handover, AppendsToTheNewFileAfterAReaderClaimedTheOld) {
  lp::test::TempFolder folder;
  auto file = folder.path() / "addfilelist.txt";
  ASSERT_TRUE(AppendHandoverLine(file, "first"));
  ASSERT_TRUE(lp::files::renameNoReplace(file, folder.path() / "addfilelist.txt.claimed"));
  ASSERT_TRUE(AppendHandoverLine(file, "second"));
  EXPECT_EQ(read(file), "second\r\n");
  EXPECT_EQ(read(folder.path() / "addfilelist.txt.claimed"), "first\r\n");
}

TEST(Handover, LinesOfTwoWritersStayWhole) {
  lp::test::ScopedRoot root;  // the named mutex lives in its lock folder
  lp::test::TempFolder folder;
  auto file = folder.path() / "TVOutPut.ini";
  std::vector<int> children;
  for (char writer : {'a', 'b'})
    children.push_back(lp::test::forkChild([&] {
      for (int n = 0; n < 300; ++n)
        if (!AppendHandoverLine(file, std::string(200, writer) + std::to_string(n),
                                "Global\\Orvane Lumaport Get Recorded file"))
          return 1;
      return 0;
    }));
  for (int pid : children) EXPECT_EQ(lp::test::waitChild(pid), 0);
  std::string text = read(file);
  std::set<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    EXPECT_TRUE(line.find_first_not_of(line[0]) >= 200) << line;
    lines.insert(line);
    at = end + 2;
  }
  EXPECT_EQ(lines.size(), 600u);
}

TEST(Handover, StatusFilesAreReplacedWholeAtTheGroupMode) {
  lp::test::TempFolder folder;
  auto file = folder.path() / "RSSVideoUrl.txt";
  ASSERT_TRUE(WriteStatusFile(file, "one\r\n"));
  EXPECT_EQ(modeOf(file), kHandoverFileMode);
  ASSERT_TRUE(WriteStatusFile(file, ""));
  EXPECT_EQ(read(file), "");
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path(), file);  // no temporary left
}

// Nothing of ours stands where a status file should: the write fails, is said once with how to
// repair it, and what stands there is left alone.
TEST(Handover, AStatusWriteThatFailsIsSaidOnce) {
  lp::test::TempFolder folder;
  const fs::path file = folder.path() / "RSSAutoStop.txt";
  fs::create_directory(file);
  lp::test::writeTextFile(file / "inside", "a member's");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteStatusFile(file, ""));
  EXPECT_FALSE(WriteStatusFile(file, ""));
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string expected = file.string() + " was not written";
  ASSERT_NE(said.find(expected), std::string::npos) << said;
  EXPECT_EQ(said.find(expected), said.rfind(expected)) << said;
  EXPECT_NE(said.find("removing it repairs this"), std::string::npos) << said;
  EXPECT_EQ(read(file / "inside"), "a member's");
}

// --- Reader side -----------------------------------------------------------------------------

constexpr char kRecordedMutex[] = "Global\\Orvane Lumaport Get Recorded file";

// Delivers into a list; refuses once limit lines were taken.
struct Collector {
  std::vector<std::string> lines;
  size_t limit = SIZE_MAX;
  LineHandler handler() {
    return [this](const std::string& line) {
      if (lines.size() >= limit) return false;
      lines.push_back(line);
      return true;
    };
  }
};

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) lines.push_back("/v/" + std::to_string(n) + ".MP4");
  return lines;
}

// The lines a test's receivers wrote to their log, one per LF.
std::vector<std::string> sentLines(const std::string& log) {
  std::vector<std::string> sent;
  const std::string text = read(log);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    sent.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return sent;
}

TEST(HandoverReader, LinesAppendedWhileReadingAreEachDeliveredOnce) {
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "addfilelist.txt";
  const auto expected = numbered(1000);
  const auto done = folder.path() / "done";
  lp::test::GatedChild writer([&] {
    for (const auto& line : expected) {
      // A writer that loses the race to a claim keeps its line and tries again.
      int tries = 0;
      while (!AppendHandoverLine(file, line))
        if (++tries == 1000) return 1;
    }
    lp::test::writeTextFile(done, "");
    return 0;
  });
  writer.open();
  Collector got;
  // Read while the writer writes, then once more after it ended. A cycle may leave the claim
  // for the next one (false) while a writer that opened the file before the rename still holds
  // its lock; the lines then wait, and the end shows each delivered once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(done) && std::chrono::steady_clock::now() < end)
    DeliverHandoverLines(file, got.handler());
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_TRUE(DeliverHandoverLines(file, got.handler()));
  EXPECT_EQ(got.lines, expected);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".claimed"));
}

TEST(HandoverReader, AReaderStoppedMidFileLeavesTheRestForTheNextAndSkipsEmptyLines) {
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "TVOutPut.ini";
  lp::test::writeTextFile(file, "/a\r\n\r\n/b\r\n/c\n/d\r\n");
  Collector first;
  first.limit = 2;  // a refusing receiver or a stop after two lines
  EXPECT_FALSE(DeliverHandoverLines(file, first.handler()));
  EXPECT_EQ(first.lines, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(modeOf(file + ".claimed.consumed"), kHandoverFileMode);
  // A line appended meanwhile comes after the claimed ones.
  ASSERT_TRUE(AppendHandoverLine(file, "/e"));
  Collector next;
  EXPECT_TRUE(DeliverHandoverLines(file, next.handler()));
  EXPECT_EQ(next.lines, (std::vector<std::string>{"/c", "/d", "/e"}));
  EXPECT_FALSE(fs::exists(file + ".claimed"));
  for (const auto& entry : fs::directory_iterator(folder.path())) ADD_FAILURE() << entry.path();
}

TEST(HandoverReader, TwoReadersOfOneClaimNeverSendALineTwice) {
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "addfilelist.txt";
  const std::string log = folder.path() / "sent.log";
  const auto expected = numbered(200);
  for (const auto& line : expected) ASSERT_TRUE(AppendHandoverLine(file, line));
  ASSERT_TRUE(ClaimHandoverFile(file));
  const std::string claimed = file + ".claimed";
  auto reader = [&] {
    int out = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(claimed) && std::chrono::steady_clock::now() < end) {
      WorkClaimedFile(claimed, [&](const std::string& line) {
        return lp::files::writeAll(out, line + "\n");
      });
    }
    ::close(out);
    return fs::exists(claimed) ? 1 : 0;
  };
  lp::test::GatedChild other(reader);
  other.open();
  reader();
  EXPECT_EQ(other.wait(), 0);
  std::vector<std::string> sent = sentLines(log);
  std::sort(sent.begin(), sent.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sent, sorted);
}

// A reader killed in the middle of a claim: the next one hands over exactly the lines the dead
// one had not, reading from where it stopped.
TEST(HandoverReader, AReaderKilledMidClaimLeavesEachLineToBeSentOnce) {
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "addfilelist.txt";
  const std::string log = folder.path() / "sent.log";
  const auto expected = numbered(2000);
  for (const auto& line : expected) ASSERT_TRUE(AppendHandoverLine(file, line));
  auto sendTo = [&](int out, size_t dieAfter) {
    size_t sent = 0;
    return [=](const std::string& line) mutable {
      if (sent++ == dieAfter) ::kill(::getpid(), SIGKILL);
      return lp::files::writeAll(out, line + "\n");
    };
  };
  for (size_t dieAfter : {size_t(1), size_t(700), size_t(5)}) {
    const int pid = lp::test::forkChild([&] {
      const int out = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      DeliverHandoverLines(file, sendTo(out, dieAfter));
      return 1;
    });
    ASSERT_EQ(lp::test::waitChild(pid), 128 + SIGKILL);
  }
  const int out = ::open(log.c_str(), O_WRONLY | O_APPEND);
  EXPECT_TRUE(DeliverHandoverLines(file, sendTo(out, SIZE_MAX)));
  ::close(out);
  EXPECT_EQ(sentLines(log), expected);
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path(), log);  // neither claim nor record left
}

// Files far larger than their format can need are refused without being read: status files
// and line files alike (a sparse 1 GiB file costs no disk).
TEST(HandoverReader, OversizedFilesAreRefusedUnread) {
  lp::test::TempFolder folder;
  struct {
    const char* name;
    bool lineFile;
  } cases[] = {{"RSSVideoUrl.txt", false}, {"addfilelist.txt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.path() / c.name;
    lp::test::writeTextFile(file, "/v/first.MP4\r\n");
    fs::resize_file(file, uint64_t(1) << 30);
    Collector got;
    if (c.lineFile) {
      EXPECT_TRUE(DeliverHandoverLines(file, got.handler()));
      EXPECT_FALSE(fs::exists(file + ".claimed"));
    } else {
      std::string bytes = "old";
      EXPECT_FALSE(ReadStatusFile(file, bytes));
    }
    EXPECT_TRUE(got.lines.empty());
  }
}

TEST(HandoverReader, LinksAndOtherThanRegularFilesAreNeverClaimed) {
  lp::test::TempFolder folder;
  const auto outside = folder.path() / "outside";
  lp::test::writeTextFile(outside, "/etc/passwd\r\n");
  const std::string file = folder.path() / "TVOutPut.ini";
  fs::create_symlink(outside, file);
  Collector got;
  EXPECT_TRUE(DeliverHandoverLines(file, got.handler()));
  // A planted claim is not followed either.
  fs::create_symlink(outside, file + ".claimed");
  EXPECT_FALSE(DeliverHandoverLines(file, got.handler()));
  EXPECT_TRUE(got.lines.empty());
  EXPECT_EQ(read(outside), "/etc/passwd\r\n");
  EXPECT_TRUE(fs::is_symlink(file));
}

// Whatever another account plants at the recorded-file list, its writer and its reader neither
// write through it nor wait on it, and each refusal is said; an oversized file is taken away.
TEST(HandoverReader, EntriesPlantedAtTheLineFileAreRefusedAndSaid) {
  struct {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
    bool removedByTheReader;
  } cases[] = {
      {"link", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }, false},
      {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0660), 0); }, false},
      {"hard link", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }, false},
      {"sparse 1 GiB",
       [](const fs::path& at, const fs::path&) {
         lp::test::writeTextFile(at, "/rec/planted.mp4\r\n");
         fs::resize_file(at, uint64_t(1) << 30);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lp::test::TempFolder folder;
    const auto victim = folder.path() / "victim";
    lp::test::writeTextFile(victim, "/home/victim/own.mp4\r\n");
    const std::string file = folder.path() / "TVOutPut.ini";
    c.plant(file, victim);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AppendHandoverLine(file, "/rec/new.mp4"));
    Collector got;
    EXPECT_TRUE(DeliverHandoverLines(file, got.handler()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused " + file), std::string::npos) << said;
    EXPECT_TRUE(got.lines.empty());
    EXPECT_EQ(read(victim), "/home/victim/own.mp4\r\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.removedByTheReader);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".claimed")));
  }
}

// Anyone who may read a claim may hold its lock for ever, and every later line waits behind it:
// a hold past a second names its holder, once per hold, and the claim is worked once let go.
TEST(HandoverReader, AClaimHeldPastASecondNamesItsHolderOncePerHold) {
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "TVOutPut.ini";
  ASSERT_TRUE(AppendHandoverLine(file, "/rec/a.mp4"));
  ASSERT_TRUE(ClaimHandoverFile(file));
  const std::string claimed = file + ".claimed";
  auto holdClaim = [&claimed] {
    const int fd = ::open(claimed.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;  // kept for the child's life
  };
  Collector got;
  std::vector<int> holders;
  testing::internal::CaptureStderr();
  for (int hold = 0; hold < 2; ++hold) {
    lp::test::HoldingChild holder(holdClaim);
    ASSERT_TRUE(holder.holding());
    holders.push_back(holder.pid());
    EXPECT_FALSE(WorkClaimedFile(claimed, got.handler()));
    EXPECT_FALSE(WorkClaimedFile(claimed, got.handler()));
  }
  EXPECT_TRUE(WorkClaimedFile(claimed, got.handler()));
  const std::string said = testing::internal::GetCapturedStderr();
  for (int pid : holders) {
    const std::string named = claimed + " is held by process " + std::to_string(pid) + " (";
    ASSERT_NE(said.find(named), std::string::npos) << said;
    EXPECT_EQ(said.find(named), said.rfind(named)) << said;
  }
  EXPECT_EQ(got.lines, std::vector<std::string>{"/rec/a.mp4"});
  EXPECT_FALSE(fs::exists(claimed));
}

// The progress record lies in a folder every member writes: whatever was planted at its name
// is never written through, the lines go out once, and the name is left to nobody's file.
TEST(HandoverReader, EntriesPlantedAtTheProgressRecordAreNeverWrittenThrough) {
  struct {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  } cases[] = {
      {"hard link", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
      {"link", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0660), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lp::test::TempFolder folder;
    const auto victim = folder.path() / "victim";
    const std::string own(200, 'v');
    lp::test::writeTextFile(victim, own);
    const std::string file = folder.path() / "TVOutPut.ini";
    lp::test::writeTextFile(file, "/a\r\n/b\r\n");
    c.plant(file + ".claimed.consumed", victim);
    Collector got;
    EXPECT_TRUE(DeliverHandoverLines(file, got.handler()));
    EXPECT_EQ(got.lines, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(read(victim), own);
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".claimed.consumed")));
  }
}

TEST(HandoverReader, AHeldMutexDelaysTheClaimAndAStopGivesItUp) {
  lp::test::ScopedRoot root;
  lp::test::TempFolder folder;
  const std::string file = folder.path() / "TVOutPut.ini";
  const auto held = folder.path() / "held";
  ASSERT_TRUE(AppendHandoverLine(file, "/rec/one.mp4"));
  lp::test::GatedChild holder([&] {
    auto mutex = lp::NamedMutex::create(kRecordedMutex, false);
    if (!mutex || mutex->wait() != lp::WaitResult::Acquired) return 1;
    lp::test::writeTextFile(held, "");
    usleep(1500 * 1000);
    mutex->release();
    return 0;
  });
  holder.open();
  while (!fs::exists(held)) usleep(10 * 1000);
  std::atomic<bool> stop{true};
  Collector got;
  EXPECT_TRUE(DeliverHandoverLines(file, got.handler(), kRecordedMutex, &stop));
  EXPECT_TRUE(got.lines.empty());
  EXPECT_TRUE(fs::exists(file));
  stop = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DeliverHandoverLines(file, got.handler(), kRecordedMutex, &stop));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(got.lines, std::vector<std::string>{"/rec/one.mp4"});
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
