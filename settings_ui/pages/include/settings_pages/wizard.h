// The first-run wizard's logic: welcome, device, picture or codec and quality, confirmation
// and finish; the video settings are written once, when Next leaves the confirmation page.
#pragma once

#include <QString>

#include <array>
#include <map>

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace wizard_ids {
inline constexpr int kDeviceList = 1095, kChoice = 1066, kQuality = 1067;
inline constexpr int kCustomDevice = 328, kHvxDevice = 326, kPlayerDevice = 325,
                     kPhoneDevice = 327;
}

enum WizardPage { kWelcome, kDevice, kPictureOrSettings, kConfirmation, kFinish };

struct WizardDeviceRow {
  int device, pictureChoice, codec, quality;  // string ids; row number = VIDEO_RECORD_TYPE
};
inline constexpr std::array<WizardDeviceRow, 8> kWizardDeviceTable{{
    {325, 329, 339, 322},
    {325, 330, 339, 324},
    {326, 385, 338, 383},
    {326, 386, 338, 322},
    {326, 330, 338, 323},
    {327, 329, 339, 322},
    {327, 330, 339, 324},
    {328, 0, 0, 0},
}};

class WizardPresenter {
 public:
  explicit WizardPresenter(PageContext context) : context_(std::move(context)) {}

  int page() const { return page_; }
  bool customPath() const { return customPath_; }
  bool applied() const { return applied_; }
  bool backEnabled() const { return backEnabled_; }
  bool nextEnabled() const { return nextEnabled_; }
  bool finishShown() const { return page_ == kFinish; }  // Back and Next hidden, 1069 "Finish"
  bool hvxNoteShown() const { return device_ == wizard_ids::kHvxDevice; }
  const QString& summary() const { return summary_; }

  // The controls of the page shown: the device list, the picture or codec combo, the quality
  // combo (items as string ids).
  Control& control(int id) { return controls_[id]; }

  void start();  // the welcome page
  void goNext();
  void goBack();
  // A selection on the device list or the picture combo (WM_LP_WIZARD_SELECTED).
  void onSelection();
  void onDeviceSelection(int selection);
  void onCodecChanged(int selection);
  void onSupportSite();
  // Button 1069: true ends with OK (finish page), false with Cancel.
  bool finishOrCancel() const { return page_ == kFinish; }

 private:
  void show(int page);
  void buildSummary();
  void applySettings();
  int pictureText(int position) const;
  void fillQualities();

  PageContext context_;
  std::map<int, Control> controls_;
  int page_ = kWelcome;
  bool customPath_ = false;
  int device_ = 0;  // chosen device name (string id)
  int pictureChoice_ = 0;
  int outputType_ = 0, codec_ = 0, quality_ = 0, qualityPosition_ = 0;
  int addToList_ = 0, transcodeAll_ = 0;
  bool applied_ = false, backEnabled_ = false, nextEnabled_ = true;
  QString summary_;
};

}  // namespace lp::settings_pages
