#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
  const char* what;
  std::string bytes;
  bool valid;
  std::string repaired;
  std::string shown;
};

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

}  // namespace
