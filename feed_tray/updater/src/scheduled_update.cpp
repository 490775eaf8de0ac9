/*
 * Wraps a periodic timer whose tick runs the given check, and answers whether auto update is on
 * and its chosen interval has passed since the last recorded run.
 */
#include "feed_tray/scheduled_update.h"

#include "settings/settings_store.h"

namespace lp::feedtray {

ScheduledUpdate::ScheduledUpdate(const Clock& clock, int periodMs, std::function<void()> check)
    : clock_(clock) {
  scheduleTimer_.setInterval(periodMs);
  QObject::connect(&scheduleTimer_, &QTimer::timeout, std::move(check));
}

bool ScheduledUpdate::isDue() const {
  uint32_t autoUpdate = 0;
  GetRssAutoUpdate(&autoUpdate);
  uint32_t choice = 0;
  GetRssUpdateInterval(&choice);
  return autoUpdate != 0 &&
         IsUpdateDue(ReadLastUpdateTime(), clock_.now(), UpdateIntervalSeconds(choice));
}

// Stamps the clock's current time, so the next isDue measures the interval from here.
void ScheduledUpdate::recordRun() { StoreLastUpdateTime(clock_.now()); }

}  // namespace lp::feedtray
