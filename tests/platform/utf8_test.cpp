/*
 * Tests the UTF-8 helpers against expected byte strings. A parameterized table feeds each input
 * through the validity check, in-place repair and display conversion, and also checks that every
 * display result is itself valid. A second test checks that the shown-text cut stays within the
 * byte bound and never splits a character, for both std::string and QString input.
 */
#include "platform/utf8.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds one input and its three expected results. The last case shows that repair keeps control
// characters while the shown form drops them, giving "abcdz".
struct TextCase {
  const char* what;
  std::string bytes;
  bool valid;
  std::string repaired;
  std::string shown;
};

// Makes gtest name a failing case by `what` instead of printing raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class Utf8Text : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8Text, IsCheckedRepairedAndShown) {
  const TextCase& c = GetParam();
  EXPECT_EQ(lp::utf8::isValid(c.bytes), c.valid);
  std::string repaired = c.bytes;
  lp::utf8::repair(repaired);
  EXPECT_EQ(repaired, c.repaired);
  EXPECT_EQ(lp::utf8::displayText(c.bytes), c.shown);
  EXPECT_TRUE(lp::utf8::isValid(lp::utf8::displayText(c.bytes)));
}

// U+FFFD in UTF-8. Per the cases, "\xFF\xFE" becomes two of these, a cut-short "\xE2\x82" becomes
// one, and overlong plus surrogate become five.
const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Text,
    testing::Values(
        TextCase{"plain text", "Show 1.mp4", true, "Show 1.mp4", "Show 1.mp4"},
        TextCase{"two and four byte characters", "Caf\xC3\xA9 \xF0\x9F\x8E\xAC", true,
                 "Caf\xC3\xA9 \xF0\x9F\x8E\xAC", "Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        TextCase{"bytes that are no text", "a\xFF\xFE" "b", false, "a" + kReplacement + kReplacement + "b",
                 "a" + kReplacement + kReplacement + "b"},
        TextCase{"a character cut short at the end", "ab\xE2\x82", false, "ab" + kReplacement,
                 "ab" + kReplacement},
        TextCase{"overlong form and surrogate", "\xC0\xAF\xED\xA0\x80", false,
                 kReplacement + kReplacement + kReplacement + kReplacement + kReplacement,
                 kReplacement + kReplacement + kReplacement + kReplacement + kReplacement},
        TextCase{"control characters", "a\tb\x01\x7F" "c\xC2\x85" "d\nz", true,
                 "a\tb\x01\x7F" "c\xC2\x85" "d\nz", "abcdz"}));

// Outside text above the bound is cut there, never inside a character, and ends in "…"; the
// same for the UTF-16 form the widgets take.
TEST(ShownText, IsCutAtTheBoundWithoutSplittingACharacter) {
  const size_t bound = lp::utf8::kShownTextBytes;
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC", clapper = "\xF0\x9F\x8E\xAC";
  // The ellipsis takes 3 bytes, so the cut falls at bound-3. A euro starting at bound-4 would
  // straddle that cut, so it is dropped whole, leaving bound-4 'a's plus the ellipsis.
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"at the bound", std::string(bound, 'a'), std::string(bound, 'a')},
      {"one word of 5 MiB", std::string(5 << 20, 'a'), std::string(bound - 3, 'a') + ellipsis},
      {"a three-byte character across the cut", std::string(bound - 4, 'a') + euro + "tail",
       std::string(bound - 4, 'a') + ellipsis},
      {"a four-byte character across the cut", std::string(bound - 5, 'a') + clapper + "tail",
       std::string(bound - 5, 'a') + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = lp::utf8::shownText(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), bound);
    EXPECT_TRUE(lp::utf8::isValid(shown));
    // The UTF-16 overload must cut at the same character as the byte version.
    EXPECT_EQ(lp::utf8::shownText(QString::fromStdString(c.text)), QString::fromStdString(c.shown));
  }
}

}  // namespace
