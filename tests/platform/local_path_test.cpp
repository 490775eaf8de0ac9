#include "platform/local_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* what;
  std::string bytes;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class LocalPathBytes : public testing::TestWithParam<NameCase> {};

// Every name comes back as the bytes it was, is shown as Qt's decoder shows it, and a name
// that is text is exactly the text Qt reads.
TEST_P(LocalPathBytes, RoundTripAndAreShownAsText) {
  const NameCase& c = GetParam();
  const QString path = lp::localpath::fromBytes(c.bytes);
  EXPECT_EQ(lp::localpath::toBytes(path), c.bytes);
  const QString decoded = QString::fromUtf8(c.bytes.data(), qsizetype(c.bytes.size()));
  EXPECT_EQ(lp::localpath::shown(path), decoded);
  if (decoded.toStdString() == c.bytes) {
    EXPECT_EQ(path, decoded);
  }
  // The text a path makes up with (a folder, an extension) keeps the bytes.
  const QString joined = QStringLiteral("/m\u00e9dia/") + path + QStringLiteral(".mp4");
  EXPECT_EQ(lp::localpath::toBytes(joined), "/m\xC3\xA9" "dia/" + c.bytes + ".mp4");
}

INSTANTIATE_TEST_SUITE_P(
    Names, LocalPathBytes,
    testing::Values(NameCase{"ascii", "clip 1"},
                    NameCase{"utf-8 with a four-byte character", "Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
                    NameCase{"latin-1", "Caf\xE9 r\xE9sum\xE9"},
                    NameCase{"latin-1 at both ends", "\xE9t\xE9"},
                    NameCase{"a cut sequence before text", "a\xE2\x82" "b"},
                    NameCase{"a cut sequence at the end", "a\xF0\x9F\x8E"},
                    NameCase{"encoded surrogate", "s\xED\xA0\x80t"},
                    NameCase{"overlong slash", "a\xC0\xAF" "b"},
                    NameCase{"every high byte", [] {
                               std::string all;
                               for (int b = 0x80; b <= 0xFF; ++b) all += char(b);
                               return all;
                             }()},
                    NameCase{"latin-1 beside a four-byte character", "\xF0\x90\x82\x80\xE9"}));

// A character outside the plane keeps its pair: its low half is no escaped byte.
TEST(LocalPath, PairsAreText) {
  const QString pair = QString::fromUtf8("\xF0\x90\x82\x80");  // U+10080: its low half is U+DC80
  ASSERT_EQ(pair.size(), 2);
  EXPECT_EQ(lp::localpath::toBytes(pair), "\xF0\x90\x82\x80");
}

}  // namespace
