// Rules of the "/g" dialog: pieces, copies, titles and tokens.
#include "video/model/shortcut_rules.h"

#include <gtest/gtest.h>

namespace lp::video {
namespace {

// Lengths and limits are in milliseconds. 5000 over 2000 makes 2000, 2000 and 1000, so 2 extra
// pieces. 4000 makes no empty third piece. 4500 would leave 500, less than a second, so that
// remainder joins the last piece and 1 stays. A length at or below the limit, or a limit of 0,
// gives none.
TEST(ShortCutRules, PiecesLeaveNoEmptyOrSubSecondLastPiece) {
  const struct {
    int64_t length, limit, extra;
  } cases[] = {{5000, 2000, 2}, {4000, 2000, 1}, {4500, 2000, 1}, {2000, 2000, 0}, {1500, 2000, 0}, {7000, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ExtraPieces(c.length, c.limit), c.extra) << c.length << " / " << c.limit;
}

// A clip is copied as it is only when its kind fits the chosen quality and its rate is that
// quality's nominal one. Kind 4 at 768 kbps copies under quality 4, but the same kind at 700 kbps,
// or kind 1 or 2, does not.
TEST(ShortCutRules, CopiesOnlyAFittingKindAtTheNominalRate) {
  const struct {
    int kind, quality, kbps;
    bool copies;
  } cases[] = {{1, 4, 768, false}, {4, 4, 768, true},  {4, 4, 700, false}, {2, 4, 768, false},
               {2, 7, 768, true},  {3, 7, 768, false}, {4, 8, 384, false}, {3, 0, 3000, true}};
  for (const auto& c : cases)
    EXPECT_EQ(CopiesAsItIs(c.kind, c.quality, c.kbps), c.copies) << c.kind << " " << c.quality << " " << c.kbps;
}

// A numbered piece gets " (n)" after its title; an unnumbered one keeps the title as it is. A
// title of 130 characters is cut to 127 QChars. Arguments split on any run of whitespace, and
// empty tokens are dropped.
TEST(ShortCutRules, TitlesAndTokens) {
  EXPECT_EQ(PieceTitle(QStringLiteral("Show"), true, 2), QStringLiteral("Show (2)"));
  EXPECT_EQ(PieceTitle(QStringLiteral("Show"), false, 1), QStringLiteral("Show"));
  const QString wide = QString(130, QChar(0x6620));
  EXPECT_EQ(PieceTitle(wide, false, 1).size(), 127);
  EXPECT_EQ(SplitShortCutArguments(QStringLiteral(" 12\t 7\n")), (QStringList{"12", "7"}));
}

}  // namespace
}  // namespace lp::video
