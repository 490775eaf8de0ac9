// The transfer page (page 1: size notice, division of long videos, which files are converted)
// and the automatic-transfer page (page 2: on or off, wait time).
#pragma once

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace transfer_ids {
inline constexpr int kDisplay = 1039, kDivideEnable = 1040, kDivideTime = 1042, kSpin = 1041,
                     kConvertEveryFile = 1043, kConvertUnplayable = 1044, kLabel1 = 1163, kLabel2 = 1164;
inline constexpr int kAutoTransfer = 1073, kWaitTime = 1046, kWaitLabel1 = 1157,
                     kWaitLabel2 = 1158;
inline constexpr int kAutoTransferNotice = 280;
}

// The range of a division: DIVIDE_TIME minutes.
inline constexpr int kDivideTimeMin = 5, kDivideTimeMax = 390;
inline constexpr int kWaitTimeMin = 0, kWaitTimeMax = 30;  // the spin's range only

class TransferPagePresenter : public PagePresenter {
 public:
  explicit TransferPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onDivideEnableClicked(bool checked);
  // A TRANSCODE_ALL radio clicked: off (every file not converted by us is converted again) or on
  // (only what the device cannot play is converted).
  void onTranscodeAll(bool on);
};

class AutoTransPagePresenter : public PagePresenter {
 public:
  explicit AutoTransPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onAutoTransferClicked(bool checked);
};

}  // namespace lp::settings_pages
