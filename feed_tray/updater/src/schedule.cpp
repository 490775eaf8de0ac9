/*
 * Decides whether an automatic feed update is due from the stored last-update time, the chosen
 * interval and a clock; the time is stored in settings as two 32-bit halves.
 */
#include "feed_tray/schedule.h"

#include "settings/settings_store.h"

#include <ctime>

namespace lp::feedtray {

int64_t UpdateIntervalSeconds(uint32_t choice) {
  static constexpr int64_t kIntervals[] = {3600, 10800, 43200, 86400, 259200};
  // Choices 0 to 4 index the table; any larger choice gives 604800.
  return choice < 5 ? kIntervals[choice] : 604800;
}

bool IsUpdateDue(int64_t last, int64_t now, int64_t interval) {
  // -1 marks that no update has run yet, so one is due at once.
  if (last == -1) return true;
  // Times far apart would overflow the difference; they are due all the same.
  if (last < 0 && now > INT64_MAX + last) return true;
  // When last is positive, a now this far below it would underflow the difference, so such a clock
  // counts as not due.
  if (last > 0 && now < INT64_MIN + last) return false;
  return now - last >= interval;
}

int64_t ReadLastUpdateTime() {
  uint32_t high = 0;
  uint32_t low = 0;
  GetRssLastUpdateHTime(&high);
  GetRssLastUpdateLTime(&low);
  // The halves are joined as unsigned bits, so two all-ones halves read back as -1.
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void StoreLastUpdateTime(int64_t seconds) {
  auto bits = static_cast<uint64_t>(seconds);
  SetRssLastUpdateHTime(static_cast<int>(static_cast<uint32_t>(bits >> 32)));
  SetRssLastUpdateLTime(static_cast<int>(static_cast<uint32_t>(bits)));
}

namespace {
class SystemClock : public Clock {
 public:
  int64_t now() const override { return static_cast<int64_t>(std::time(nullptr)); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace lp::feedtray
