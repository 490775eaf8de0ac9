/*
 * Spots media arrivals by comparing the drive table's (device number, mount root) pairs with those
 * of the previous look; the set taken at construction is the baseline.
 */
#include "autoplay/medium_arrivals.h"

#include <algorithm>

namespace lp::autoplay {

DriveTableArrivals::DriveTableArrivals(lp::drives::DriveTable& table)
    : table_(table), seen_(present()) {}

std::set<DriveTableArrivals::DriveKey> DriveTableArrivals::present() {
  std::set<DriveKey> drives;
  for (const lp::drives::Drive& drive : table_.drives()) drives.emplace(drive.devNumber, drive.root);
  return drives;
}

bool DriveTableArrivals::poll() {
  // A failed refresh reports no arrival and keeps seen_ for the next poll.
  if (!table_.refresh()) return false;
  std::set<DriveKey> now = present();
  const bool arrived = std::any_of(now.begin(), now.end(),
                                   [&](const DriveKey& drive) { return !seen_.contains(drive); });
  seen_ = std::move(now);
  return arrived;
}

}  // namespace lp::autoplay
