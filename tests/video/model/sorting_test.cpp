#include "video/model/sorting.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>

#include <random>

#include "fileprops/FileInfo.h"
#include "test_support.h"

namespace {

using lp::video::SortKey;
using lp::video::SortKeyKind;
using lp::video::SortOrder;

// The insertion rule as the list applies it: each element, in present order, moves before the
// first placed key it must precede.
std::vector<int> insertionOrder(const std::vector<SortKey>& keys, SortKeyKind kind, int state) {
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const bool ascending = state >= 1;
  auto precedes = [&](const SortKey& mine, const SortKey& placed) {
    if (kind == SortKeyKind::Text) {
      const int c = collator.compare(mine.text, placed.text);
      return ascending ? c <= 0 : c >= 0;
    }
    return ascending ? placed.number >= mine.number : placed.number < mine.number;
  };
  std::vector<int> order;
  for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
    auto at = order.begin();
    while (at != order.end() && !precedes(keys[static_cast<size_t>(k)], keys[static_cast<size_t>(*at)])) ++at;
    order.insert(at, k);
  }
  return order;
}

TEST(SortOrder, MatchesTheInsertionRuleOnListsWithManyEqualKeys) {
  std::mt19937 random(14);
  const QStringList words = {"alpha", "Alpha", "beta", "BETA", "gamma", "\u00e9t\u00e9", "Zulu", ""};
  for (int round = 0; round < 40; ++round) {
    std::vector<SortKey> keys(static_cast<size_t>(random() % 60));
    for (SortKey& key : keys) {
      key.text = words[static_cast<qsizetype>(random() % words.size())];
      key.number = static_cast<int64_t>(random() % 4) - 1;
    }
    for (SortKeyKind kind : {SortKeyKind::Text, SortKeyKind::Number})
      for (int state : {3, -3, 0})
        EXPECT_EQ(SortOrder(keys, kind, state), insertionOrder(keys, kind, state))
            << "round " << round << " state " << state;
  }
}

TEST(SortOrder, EqualNamesPutTheLaterFirstAndEqualLengthsKeepTheirOrderDescending) {
  const std::vector<SortKey> keys = {{"same", 5}, {"other", 5}, {"Same", 5}};
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Text, 1), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Number, -1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Number, 1), (std::vector<int>{2, 1, 0}));
}

TEST(SortKeys, RateTextsWith96GetAZeroAfterTheFirstLineFeed) {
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

TEST(SortState, ClickTogglesOnlyTheSortedColumnAndMarksTheHeader) {
  EXPECT_EQ(lp::video::NextSortState(1, 0), 1);
  EXPECT_EQ(lp::video::NextSortState(1, 1), -1);
  EXPECT_EQ(lp::video::NextSortState(2, -1), 2);
  EXPECT_EQ(lp::video::HeaderMode(true, 1), "CheckUp");
  EXPECT_EQ(lp::video::HeaderMode(true, -1), "CheckDown");
  EXPECT_EQ(lp::video::HeaderMode(false, 1), "Normal");
}

TEST(SortState, SurvivesARestartInTheRealStore) {
  lp::test::ScopedRoot root;
  {
    fileprops::CFileInfo info;
    const auto fresh = lp::video::LoadSortState(info, lp::video::ListSide::Source);
    EXPECT_EQ(fresh.column, "FileName");
    EXPECT_EQ(fresh.state, 0);
    lp::video::SaveSortState(info, lp::video::ListSide::Source, {"Long", -2});
    lp::video::SaveSortState(info, lp::video::ListSide::Target, {"Format", 4});
    lp::video::SaveViewMode(info, lp::video::ListSide::Target, 1);
  }
  fileprops::CFileInfo info;
  const auto source = lp::video::LoadSortState(info, lp::video::ListSide::Source);
  EXPECT_EQ(source.column, "Long");
  // Stored negated: one more click on the same column restores the saved direction.
  EXPECT_EQ(lp::video::NextSortState(2, source.state), -2);
  const auto target = lp::video::LoadSortState(info, lp::video::ListSide::Target);
  EXPECT_EQ(lp::video::NextSortState(4, target.state), 4);
  EXPECT_EQ(lp::video::LoadViewMode(info, lp::video::ListSide::Target), 1);
  EXPECT_EQ(lp::video::LoadViewMode(info, lp::video::ListSide::Source), 0);
}

}  // namespace
