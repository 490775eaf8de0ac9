/*
 * Tests conversions between broken-down meta dates, EXIF date texts and seconds counts, each test
 * running once per time zone. MetaDateToTime reads its fields as local time, so localtime_r must
 * give them back unchanged, summer time included. FormatMetaDate prints the "yyyy/mm/dd hh:mm:ss"
 * form and gives empty text for 0. Fields out of range and malformed EXIF texts yield 0, and a
 * year past 2038 needs more than 32 bits.
 */
#include "video/model/meta_dates.h"

#include <gtest/gtest.h>

#include <ctime>

#include "video_model_support.h"

namespace {

using lp::video::ExifDateToTime;
using lp::video::FormatMetaDate;
using lp::video::MetaDateFields;
using lp::video::MetaDateToTime;

class MetaDatesTest : public testing::TestWithParam<const char*> {
 protected:
  // This member is built from the test parameter before the test body runs, so every call in the
  // body sees that zone.
  lp::test::ScopedTimeZone zone_{GetParam()};
};

TEST_P(MetaDatesTest, DatesReadBackThroughLocaltimeAsWritten) {
  const MetaDateFields dates[] = {
      {2007, 1, 15, 10, 20, 30}, {2007, 12, 15, 0, 0, 0}, {2007, 3, 31, 12, 0, 0},
      {2007, 7, 15, 10, 20, 30},  // summer time in both zones
  };
  for (const MetaDateFields& d : dates) {
    const std::time_t time = static_cast<std::time_t>(MetaDateToTime(d));
    std::tm tm{};
    ASSERT_TRUE(localtime_r(&time, &tm));
    EXPECT_EQ(tm.tm_year + 1900, d.year);
    EXPECT_EQ(tm.tm_mon + 1, d.month);
    EXPECT_EQ(tm.tm_mday, d.day);
    EXPECT_EQ(tm.tm_hour, d.hour);
    EXPECT_EQ(tm.tm_min, d.minute);
    EXPECT_EQ(tm.tm_sec, d.second);
  }
  EXPECT_EQ(FormatMetaDate(MetaDateToTime({2007, 12, 15, 8, 5, 3})), "2007/12/15 08:05:03");
  EXPECT_EQ(FormatMetaDate(ExifDateToTime("2006:01:15 10:20:30")), "2006/01/15 10:20:30");
}

// Each case puts one field just outside its range: month 0 or 13, day 0 or 32, hour 24, minute 60,
// second 61. Each gives 0 rather than being carried into the next unit.
TEST_P(MetaDatesTest, FieldsThatAreNoDateGiveZero) {
  const MetaDateFields noDates[] = {
      {},
      {2007, 0, 15, 10, 20, 30},
      {2007, 13, 15, 10, 20, 30},
      {2007, 5, 0, 10, 20, 30},
      {2007, 5, 32, 10, 20, 30},
      {2007, 5, 15, 24, 0, 0},
      {2007, 5, 15, 10, 60, 0},
      {2007, 5, 15, 10, 20, 61},
  };
  for (const MetaDateFields& d : noDates) EXPECT_EQ(MetaDateToTime(d), 0) << d.month << "/" << d.day;
  EXPECT_EQ(ExifDateToTime("0000:00:00 00:00:00"), 0);
  EXPECT_EQ(ExifDateToTime("2006:01:15 10:20:3"), 0);  // 18 characters
  EXPECT_EQ(FormatMetaDate(0), "");
}

TEST_P(MetaDatesTest, DatesPast2038AreKept) {
  // 2^31 seconds is 2147483648, which falls in January 2038, so a larger result shows the value
  // was not cut to 32 bits.
  EXPECT_GT(MetaDateToTime({2040, 1, 1, 0, 0, 0}), int64_t{1} << 31);
}

INSTANTIATE_TEST_SUITE_P(Zones, MetaDatesTest, testing::Values("Europe/Berlin", "America/New_York"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Each instance is named after the part of its zone before the '/',
                           // here "Europe" and "America".
                           return std::string(info.param).substr(0, std::string(info.param).find('/'));
                         });

}  // namespace
