/*
 * Tests dcf::nextSlot, which picks the DCIM folder and file number for the next photo on a card,
 * and dcf::fileName, which formats a number as an LPST file name.
 */
#include "photokit/dcf.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Our folder in use takes the next number after its highest, with any extension counted (THM 8
// gives 9); another camera's or a full folder sends us to the next folder number; folder 999 full
// leaves no slot; badly formed names are ignored.
TEST(DcfTest, ChoosesFolderAndNumber) {
  struct Case {
    std::vector<std::string> files;  // under DCIM
    std::string folder;              // expected; empty: no number left
    int number;
  };
  const Case cases[] = {
      {{}, "100LPORT", 1},
      {{"100ABCDE/ABCD0050.JPG"}, "101LPORT", 1},
      {{"100LPORT/LPST0007.JPG", "100LPORT/LPST0008.THM", "100LPORT/notes.txt"}, "100LPORT", 9},
      {{"100LPORT/LPST9999.JPG", "105ABCDE/ABCD0001.JPG"}, "106LPORT", 1},
      {{"101LPORT/LPST0002.JPG", "100LPORT/LPST0040.JPG"}, "101LPORT", 3},
      {{"999LPORT/LPST9999.JPG"}, "", 0},
      {{"DCIM1234/x.JPG", "12ABCDEF/x.JPG"}, "100LPORT", 1},
  };
  for (const Case& c : cases) {
    lp::test::TempFolder card;
    for (const std::string& file : c.files) lp::test::writeTextFile(card.path() / "DCIM" / file, "x");
    const auto slot = lp::photokit::dcf::nextSlot(card.path());
    if (c.folder.empty()) {
      EXPECT_FALSE(slot.has_value());
      continue;
    }
    ASSERT_TRUE(slot.has_value()) << c.folder;
    EXPECT_EQ(slot->folder, card.path() / "DCIM" / c.folder);
    EXPECT_EQ(slot->number, c.number) << c.folder;
  }
  EXPECT_EQ(lp::photokit::dcf::fileName(42), "LPST0042.JPG");
}

}  // namespace
