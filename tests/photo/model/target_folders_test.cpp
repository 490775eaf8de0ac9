/*
 * Checks how a card's DCIM folder is scanned. It decides which subfolders count as camera folders,
 * which files in them are listed, in what order, and which are marked readable. An empty card
 * gives failure and empty outputs.
 */
#include "photo/target_folders.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// The expected results below show which names and entries the listing accepts.
TEST(TargetFoldersTest, ListsCameraFoldersAndSortedPhotos) {
  lp::test::TempFolder card;
  const fs::path dcim = card.path() / "DCIM";
  const std::string big(40, 'x');
  lp::test::writeTextFile(dcim / "100ABCDE/ABCD0001.JPG", big);
  lp::test::writeTextFile(dcim / "100ABCDE/ABCD0002.JPG", "short");
  lp::test::writeTextFile(dcim / "100ABCDE/PICTURE.JPG", big);
  lp::test::writeTextFile(dcim / "100ABCDE/b.jpg", big);
  lp::test::writeTextFile(dcim / "100ABCDE/A.jpg", big);
  lp::test::writeTextFile(dcim / "100ABCDE/a.JPG", big);
  lp::test::writeTextFile(dcim / "100ABCDE/notes.txt", big);
  lp::test::writeTextFile(dcim / "100ABCDE/NOEXT", big);
  // The 999 folder is accepted, while 099 and MISC are not.
  lp::test::writeTextFile(dcim / "999ABCDE/ABCD0003.prc", big);
  lp::test::writeTextFile(dcim / "099ABCDE/ABCD0004.JPG", big);
  lp::test::writeTextFile(dcim / "MISC/ABCD0005.JPG", big);
  // A FIFO and a symlink with photo names are expected to be left out of the list.
  ASSERT_EQ(mkfifo((dcim / "100ABCDE/ABCD0009.JPG").c_str(), 0600), 0);
  fs::create_symlink(dcim / "100ABCDE/ABCD0001.JPG", dcim / "100ABCDE/ABCD0008.JPG");

  std::vector<std::string> folders;
  std::vector<lp::photo::TargetFileEntry> files;
  ASSERT_TRUE(lp::photo::ListDcimFolders(card.path(), folders, files));
  std::sort(folders.begin(), folders.end());
  // Only 100ABCDE and 999ABCDE are listed, and the order is not relied on, so the test sorts them.
  EXPECT_EQ(folders, (std::vector<std::string>{(dcim / "100ABCDE").string(), (dcim / "999ABCDE").string()}));
  std::vector<std::string> listed;
  for (const auto& f : files)
    listed.push_back(fs::relative(f.path, dcim).string() + (f.readable ? " readable" : ""));
  // The listing is in byte order, so uppercase names come before lowercase. Files ending in .jpg
  // in any case are listed, and the .prc file is too. notes.txt and NOEXT are not. Only
  // ABCD0001.JPG and ABCD0003.prc are expected to be readable: PICTURE.JPG has the same 40 bytes
  // but a different name, and ABCD0002.JPG holds only 5 bytes.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "100ABCDE/A.jpg", "100ABCDE/ABCD0001.JPG readable", "100ABCDE/ABCD0002.JPG",
                        "100ABCDE/PICTURE.JPG", "100ABCDE/a.JPG", "100ABCDE/b.jpg",
                        "999ABCDE/ABCD0003.prc readable"}));

  lp::test::TempFolder empty;
  // The outputs still hold the previous results, so this also checks that a failed scan clears
  // them.
  EXPECT_FALSE(lp::photo::ListDcimFolders(empty.path(), folders, files));
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(files.empty());
}

}  // namespace
