// When FeedTray updates the feeds: the interval table of RSS_UPDATE_INTERVAL and the due test
// against the stored time of the last run (seconds since 1970 UTC, signed 64-bit).
#pragma once

#include <cstdint>

namespace lp::feedtray {

// Seconds between runs for an RSS_UPDATE_INTERVAL choice: 1 h, 3 h, 12 h, 1 day, 3 days, else
// one week.
int64_t UpdateIntervalSeconds(uint32_t choice);

// Due when now - last reaches the interval; a last time of -1 (never stored) is due at once.
bool IsUpdateDue(int64_t last, int64_t now, int64_t interval);

// RSS_LAST_UPDATE_HTIME and LTIME as one signed value (-1 when never stored), and the store.
int64_t ReadLastUpdateTime();
void StoreLastUpdateTime(int64_t seconds);

// The clock FeedTray reads; tests give their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now() const = 0;  // seconds since 1970 UTC
};
Clock& systemClock();

}  // namespace lp::feedtray
