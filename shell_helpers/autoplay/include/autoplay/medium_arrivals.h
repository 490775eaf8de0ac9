// Arrivals of media (a card or disc mounted), as PlayQuench learns of them.
#pragma once

#include "platform/drive_table.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace lp::autoplay {

class MediumArrivals {
 public:
  virtual ~MediumArrivals() = default;
  // True when a medium arrived since the last call.
  virtual bool poll() = 0;
};

// Arrivals seen in the drive table: a drive (device number and mount root) not there at the
// last look. Media present at construction do not count. One poll of the mount table when
// nothing changed; other device changes (an empty reader, a fixed disk) are no arrival.
class DriveTableArrivals : public MediumArrivals {
 public:
  explicit DriveTableArrivals(lp::drives::DriveTable& table);
  bool poll() override;

 private:
  using DriveKey = std::pair<std::string, std::filesystem::path>;
  std::set<DriveKey> present();

  lp::drives::DriveTable& table_;
  std::set<DriveKey> seen_;
};

}  // namespace lp::autoplay
