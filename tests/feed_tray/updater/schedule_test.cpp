// The schedule: interval table, the due test, the stored last time.
#include "feed_tray/schedule.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace lp::feedtray;

TEST(Schedule, IntervalsByChoice) {
  // Choices 0 to 5 follow the table. Both 7 and 0xFFFFFFFF give 604800, the same as choice 5.
  const std::pair<uint32_t, int64_t> cases[] = {{0, 3600},   {1, 10800},  {2, 43200},
                                                {3, 86400},  {4, 259200}, {5, 604800},
                                                {7, 604800}, {0xFFFFFFFF, 604800}};
  for (auto [choice, seconds] : cases) EXPECT_EQ(UpdateIntervalSeconds(choice), seconds) << choice;
}

TEST(Schedule, DueWhenTheIntervalHasPassed) {
  struct Case {
    int64_t last, now, interval;
    bool due;
  };
  // An update is due once now − last ≥ interval: 1000 + 3600 = 4600 is due and 4599 is not. A last
  // time after now is not due. INT64_MIN and INT64_MAX test the extremes, and the last case needs
  // more than 32 bits.
  const Case cases[] = {{-1, 0, 3600, true},          {1000, 4599, 3600, false},
                        {1000, 4600, 3600, true},     {5000, 1000, 3600, false},
                        {INT64_MIN, 1000, 3600, true}, {INT64_MAX, -1000, 3600, false},
                        {0x1FFFFFFFFLL, 0x1FFFFFFFFLL + 604800, 604800, true}};
  for (const auto& c : cases)
    EXPECT_EQ(IsUpdateDue(c.last, c.now, c.interval), c.due) << c.last << " " << c.now;
}

TEST(Schedule, LastTimeRoundTripsThroughTheStore) {
  lp::test::ScopedRoot root;
  // ScopedRoot starts the store empty, so nothing is stored yet.
  EXPECT_EQ(ReadLastUpdateTime(), -1);  // missing: all ones
  // The round trip covers zero, a value beyond 32 bits and a negative value.
  for (int64_t seconds : {int64_t{0}, int64_t{1700000000}, int64_t{0x123456789AB}, int64_t{-5}}) {
    StoreLastUpdateTime(seconds);
    EXPECT_EQ(ReadLastUpdateTime(), seconds);
  }
}
