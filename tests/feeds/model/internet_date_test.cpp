#include "feed_fixtures.h"
#include "feeds/internet_date.h"

#include <gtest/gtest.h>

using lp::feeds::CInternetDate;

namespace {

// 1994-11-06 08:49:37 UTC and 2003-06-10 09:00:00 UTC.
constexpr int64_t k1994 = 784111777;
constexpr int64_t k2003 = 1055235600;

}  // namespace

TEST(InternetDate, ReadsTheThreeFormsAndTheirZones) {
  lp::test::ScopedTimeZone zone("JST-9");  // nine hours east, no daylight saving
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"  Sun,   06 Nov 1994 08:49:37   GMT ", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994 - 9 * 3600},  // asctime: local standard time
      {"Tue, 10 Jun 2003 04:00:00 -0500", k2003},
      {"Tue, 10 Jun 2003 04:00:00 EDT", k2003 - 3600},
      {"Tue,10 Jun 2003 04:00:00 GMT", k2003 - 5 * 3600},
      {"Tue, 10 Jun 2003 18:00:00 +09:00", k2003},
      {"Tue, 10 Jun 2003 18:00:00 +0900", k2003},
      {"Tue, 10 Jun 2003 14:30:00 +05:30", k2003},
      {"Tue, 10 Jun 2003 09:00:00 Z", k2003},
      {"Tue, 10 Jun 2003 18:00:00 JST", k2003},
      {"Tue, 10 june 2003 09:00:00 utc", k2003},
      {"Tue, 10 Jun 2003 22:00:00", k2003},              // no zone reads as the first, NZDT
      {"Tue, 10 Jun 2003 09:00:00 Mars", k2003 - 9 * 3600},  // unknown name: local standard
      {"Tue, 00 Jul 2003 09:00:00 GMT", k2003 + 20 * 86400},  // day 0 is the last of June
      {"Sun, 06 Nov 94 08:49:37 GMT", 0},               // two-digit year before 1900
      {"06 Nov 1994 08:49:37 GMT", 0},                  // no comma: asctime, day 1994
      {"2006-11-24T10:00:00+09:00", 0},                 // ISO 8601
      {"Tue, 10 Foo 2003 09:00:00 GMT", 0},
      {"Tue, 10 Jun 2003 24:00:00 GMT", 0},
      {"Tue, 32 Jun 2003 09:00:00 GMT", 0},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", 0},          // year 3894: out of range
      {"Thu, 01 Jan 1960 00:00:00 GMT", 0},
      {"Tue, 10 Jun 2003 18:00:00 +0900000000000000000000", k2003},  // minutes: two digits
      {"Tue, 10 Jun -99999999999999999999 09:00:00 GMT", 0},
      {"Sun Nov  6 08:49:37 -99999999999999999999", 0},
      {"", 0},
  };
  for (const Case& test : cases)
    EXPECT_EQ(CInternetDate(test.text).GetTime(), test.expected) << test.text;
}

TEST(InternetDate, FormatsLocalTimeForTheStore) {
  lp::test::ScopedTimeZone zone("JST-9");
  EXPECT_EQ(lp::feeds::FormatPubDate(CInternetDate("Tue, 10 Jun 2003 04:00:00 GMT").GetTime()),
            "2003/06/10 13:00:00");
  EXPECT_EQ(lp::feeds::FormatPubDate(0), "");
}
