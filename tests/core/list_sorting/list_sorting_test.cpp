// The sorting rules both pages share: the order of a header click, ties included, and the
// click's toggle and header marks.
#include "list_sorting/list_sorting.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>

#include <random>

namespace {

using lp::sorting::HeaderMode;
using lp::sorting::NextSortState;
using lp::sorting::SortKey;
using lp::sorting::SortKeyKind;
using lp::sorting::SortOrder;

// The insertion rule as the list applies it: each element, in present order, moves before the
// first placed key it must precede.
std::vector<int> insertionOrder(const std::vector<SortKey>& keys, SortKeyKind kind, int state) {
  // Case-insensitive collation in the system locale makes "alpha" and "Alpha" equal keys, which
  // gives the tie rules plenty to act on.
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Any state of 1 or more sorts ascending; 0 and negatives sort descending, so state 0 behaves
  // like -3 here.
  const bool ascending = state >= 1;
  // An element goes before the first placed element for which this returns true. Ascending text
  // uses c <= 0, so an equal key goes in front and later equals come first. Descending text uses c
  // >= 0, which has the same effect.
  auto precedes = [&](const SortKey& mine, const SortKey& placed) {
    if (kind == SortKeyKind::Text) {
      const int c = collator.compare(mine.text, placed.text);
      return ascending ? c <= 0 : c >= 0;
    }
    // Ascending numbers also put an equal key in front (>=), but descending uses a strict <, so
    // equal numbers pass each other and keep their present order.
    return ascending ? placed.number >= mine.number : placed.number < mine.number;
  };
  std::vector<int> order;
  // Quadratic scan over the placed elements; the lists here have at most 59 keys.
  for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
    auto at = order.begin();
    while (at != order.end() && !precedes(keys[static_cast<size_t>(k)], keys[static_cast<size_t>(*at)])) ++at;
    order.insert(at, k);
  }
  return order;
}

TEST(SortOrder, MatchesTheInsertionRuleOnListsWithManyEqualKeys) {
  // The fixed seed gives each run the same 40 lists.
  std::mt19937 random(14);
  // Case pairs, a non-ASCII word and the empty string, drawn often from only eight words, give
  // many ties.
  const QStringList words = {"alpha", "Alpha", "beta", "BETA", "gamma", "\u00e9t\u00e9", "Zulu", ""};
  for (int round = 0; round < 40; ++round) {
    // Sizes of 0 to 59, so an empty list is checked too.
    std::vector<SortKey> keys(static_cast<size_t>(random() % 60));
    for (SortKey& key : keys) {
      key.text = words[static_cast<qsizetype>(random() % words.size())];
      key.number = static_cast<int64_t>(random() % 4) - 1;
    }
    // States 3, -3 and 0 cover ascending, descending, and the zero state that the rule treats as
    // descending.
    for (SortKeyKind kind : {SortKeyKind::Text, SortKeyKind::Number})
      for (int state : {3, -3, 0})
        EXPECT_EQ(SortOrder(keys, kind, state), insertionOrder(keys, kind, state))
            << "round " << round << " state " << state;
  }
}

// Text ascending, traced: same gives [0]; other sorts before same, giving [1,0]; Same passes other
// and ties with same, so it lands before it, giving [1,2,0]. Numbers all equal: descending keeps
// [0,1,2], and ascending pushes each onto the front, giving [2,1,0].
TEST(SortOrder, EqualNamesPutTheLaterFirstAndEqualLengthsKeepTheirOrderDescending) {
  const std::vector<SortKey> keys = {{"same", 5}, {"other", 5}, {"Same", 5}};
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Text, 1), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Number, -1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SortOrder(keys, SortKeyKind::Number, 1), (std::vector<int>{2, 1, 0}));
}

// A click on column 1 with no sort gives 1, and a second click toggles it to -1. A click on column
// 2 while another column is sorted gives 2. A sorted header shows CheckUp or CheckDown by the
// sign, and an unsorted one shows Normal.
TEST(SortState, ClickTogglesOnlyTheSortedColumnAndMarksTheHeader) {
  EXPECT_EQ(NextSortState(1, 0), 1);
  EXPECT_EQ(NextSortState(1, 1), -1);
  EXPECT_EQ(NextSortState(2, -1), 2);
  EXPECT_EQ(HeaderMode(true, 1), "CheckUp");
  EXPECT_EQ(HeaderMode(true, -1), "CheckDown");
  EXPECT_EQ(HeaderMode(false, 1), "Normal");
}

}  // namespace
