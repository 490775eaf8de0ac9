/*
 * Backs two pages. The transfer page has a display check, an administrator-only option to divide
 * recordings into pieces of a set number of minutes, and a pair of transcode radios. The
 * auto-transfer page has an on/off check and a wait time. load() reads stored values into
 * controls, the click handlers keep dependent controls enabled to match, and apply() writes the
 * values back.
 */
#include "settings_pages/transfer_pages.h"

#include "settings/settings_store.h"

#include <algorithm>
#include <string>

namespace lp::settings_pages {

using namespace transfer_ids;

void TransferPagePresenter::load() {
  uint32_t display = 0;
  GetDisplay(&display);
  control(kDisplay).checked = display == 1;
  if (isAdmin()) {
    uint32_t divide = 0, minutes = 0;
    GetDivideEnable(&divide);
    control(kDivideEnable).checked = divide == 1;
    enable({kLabel1, kLabel2, kDivideTime, kSpin}, divide == 1);
    GetDivideTime(&minutes);
    // A stored 0 is shown as kDivideTimeMin, and larger values are capped at kDivideTimeMax.
    if (minutes == 0) minutes = kDivideTimeMin;
    control(kDivideTime).text = std::to_string(std::min<uint32_t>(minutes, kDivideTimeMax));
  } else {
    enable({kDivideEnable, kLabel1, kLabel2, kDivideTime, kSpin}, false);
    control(kDivideEnable).checked = false;
    control(kDivideTime).text.clear();
  }
  uint32_t all = 1;
  GetTranscodeAll(&all);
  onTranscodeAll(all != 0);
}

void TransferPagePresenter::onDivideEnableClicked(bool checked) {
  control(kDivideEnable).checked = checked;
  enable({kLabel1, kLabel2, kDivideTime, kSpin}, checked);
}

void TransferPagePresenter::onTranscodeAll(bool on) {
  // True checks convert-unplayable and false checks convert-every-file, matching what apply()
  // stores as 1 and 0.
  control(kConvertEveryFile).checked = !on;
  control(kConvertUnplayable).checked = on;
}

bool TransferPagePresenter::apply() {
  SetDisplay(control(kDisplay).checked ? 1 : 0);
  if (isAdmin()) {
    SetDivideEnable(control(kDivideEnable).checked ? 1 : 0);
    // A division outside the spin's range would make pieces of 0 or endless minutes.
    SetDivideTime(clampedNumber(control(kDivideTime).text, kDivideTimeMin, kDivideTimeMax));
  }
  // With neither radio checked, the stored transcode setting is left unchanged.
  if (control(kConvertEveryFile).checked)
    SetTranscodeAll(0);
  else if (control(kConvertUnplayable).checked)
    SetTranscodeAll(1);
  return true;
}

void AutoTransPagePresenter::load() {
  uint32_t on = 0, minutes = 0;
  GetAutoTransfer(&on);
  control(kAutoTransfer).checked = on == 1;
  // A stored value above 1 shows the check off but leaves the wait controls' enabled state
  // untouched.
  if (on <= 1) enable({kWaitLabel1, kWaitLabel2, kWaitTime, kSpin}, on == 1);
  GetWaitTime(&minutes);
  // The wait time is shown as stored, without the clamping applied to the divide time.
  control(kWaitTime).text = std::to_string(minutes);
}

void AutoTransPagePresenter::onAutoTransferClicked(bool checked) {
  control(kAutoTransfer).checked = checked;
  enable({kWaitLabel1, kWaitLabel2, kWaitTime, kSpin}, checked);
  if (checked) message(kAutoTransferNotice, kMbOk | kMbIconInformation);
}

bool AutoTransPagePresenter::apply() {
  SetAutoTransfer(control(kAutoTransfer).checked ? 1 : 0);
  // Typed values beyond the spin's range are kept (45 minutes is a valid wait).
  SetWaitTime(static_cast<int>(std::min<uint32_t>(leadingNumber(control(kWaitTime).text), INT32_MAX)));
  return true;
}

}  // namespace lp::settings_pages
