// The writer side of the hand-over files.
#include "handover/handover.h"

#include "platform/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
