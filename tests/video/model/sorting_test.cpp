/*
 * Tests the sort keys and the stored sort state of the file lists. RateSortText makes rate texts
 * holding 96 rank after the three-digit rates, and DateSortText gives a 19-character key, or empty
 * text for a file it cannot read. LoadSortState, SaveSortState and the view-mode calls keep one
 * state per list side in CFileInfo's store, so a new instance reads what an earlier one saved.
 */
#include "video/model/sorting.h"

#include <gtest/gtest.h>

#include "fileprops/FileInfo.h"
#include "test_support.h"

namespace {

TEST(SortKeys, RateTextsWith96GetAZeroAfterTheFirstLineFeed) {
  // The '0' goes after the first line feed. Since '0' ranks above ' ', "\n0 96" sorts after "\n
  // 384". Without a line feed the text is left unchanged.
  EXPECT_EQ(lp::video::RateSortText("H.264\n 96kbps/15fps"), "H.264\n0 96kbps/15fps");
  EXPECT_EQ(lp::video::RateSortText("H.264\n 384kbps/30fps"), "H.264\n 384kbps/30fps");
  EXPECT_EQ(lp::video::RateSortText("96 without a feed"), "96 without a feed");
}

TEST(SortKeys, AnUnreadableFileHasTheEmptyDateKey) {
  lp::test::TempFolder tmp;
  const auto file = tmp.path() / "clip.mp4";
  lp::test::writeTextFile(file, "x");
  EXPECT_EQ(lp::video::DateSortText(file.string()).size(), 19);
  EXPECT_EQ(lp::video::DateSortText((tmp.path() / "gone.mp4").string()), "");
}

// The inner scope ends the first CFileInfo before the second reads, so the checked values must
// come from the store, not from the object. A fresh store gives "FileName" with state 0.
TEST(SortState, SurvivesARestartInTheRealStore) {
  lp::test::ScopedRoot root;
  {
    fileprops::CFileInfo info;
    const auto fresh = lp::video::LoadSortState(info, lp::sorting::ListSide::Source);
    EXPECT_EQ(fresh.column, "FileName");
    EXPECT_EQ(fresh.state, 0);
    lp::video::SaveSortState(info, lp::sorting::ListSide::Source, {"Long", -2});
    lp::video::SaveSortState(info, lp::sorting::ListSide::Target, {"Format", 4});
    lp::sorting::SaveViewMode(info, lp::sorting::ListSide::Target, 1);
  }
  fileprops::CFileInfo info;
  const auto source = lp::video::LoadSortState(info, lp::sorting::ListSide::Source);
  EXPECT_EQ(source.column, "Long");
  // Stored negated: one more click on the same column restores the saved direction.
  EXPECT_EQ(lp::sorting::NextSortState(2, source.state), -2);
  const auto target = lp::video::LoadSortState(info, lp::sorting::ListSide::Target);
  EXPECT_EQ(lp::sorting::NextSortState(4, target.state), 4);
  EXPECT_EQ(lp::sorting::LoadViewMode(info, lp::sorting::ListSide::Target), 1);
  // The source side never had a view mode saved, so it reads the default 0; setting the target
  // side does not touch it.
  EXPECT_EQ(lp::sorting::LoadViewMode(info, lp::sorting::ListSide::Source), 0);
}

}  // namespace
