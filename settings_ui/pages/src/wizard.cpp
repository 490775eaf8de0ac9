/*
 * Drives a setup wizard from a welcome page, through device choice and then either a picture
 * choice or (for the custom device) a codec and quality choice, to confirmation and finish pages.
 * show() prepares each page's controls and navigation flags. goNext() captures the current page's
 * choices before moving on. buildSummary() turns those choices into an output type, codec and
 * quality, plus summary text. Leaving the confirmation page calls applySettings(), which writes
 * the video, transfer and movie hand-over settings, and after that going back is refused.
 */
#include "settings_pages/wizard.h"

#include <algorithm>

#include "fileprops/FileInfo.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "settings_pages/video_tables.h"

namespace lp::settings_pages {

using namespace wizard_ids;

namespace {

constexpr std::array<int, 2> kPictureChoices{329, 330};
constexpr std::array<int, 3> kHvxPictureChoices{385, 386, 330};

QString str(int id) { return lp::resString(id); }

// Same lookup as the video page's selectedItem(), but with a caller-chosen fallback for an empty
// combo or an out-of-range position.
int selectedOr(const Control& combo, int fallback) {
  if (combo.items.empty()) return fallback;
  const int at = combo.selection < 0 ? 0 : combo.selection;
  return at < int(combo.items.size()) ? combo.items[size_t(at)] : fallback;
}

}  // namespace

void WizardPresenter::start() { show(kWelcome); }

void WizardPresenter::show(int page) {
  // Both buttons are enabled before each page narrows them. An unknown page returns after this
  // reset without changing page_.
  backEnabled_ = nextEnabled_ = true;
  switch (page) {
    case kWelcome:
      backEnabled_ = false;
      break;
    case kDevice: {
      uint32_t tl = 0, phone = 0;
      GetEnableTlSupport(&tl);
      GetEnableMobilePhoneSupport(&phone);
      Control& list = control(kDeviceList);
      list.items.clear();
      // The player and phone entries appear only when their support flag is exactly 1.
      for (int name : {kPlayerDevice, kHvxDevice, kPhoneDevice, kCustomDevice}) {
        if ((name == kPlayerDevice && tl != 1) || (name == kPhoneDevice && phone != 1)) continue;
        list.items.push_back(name);
      }
      const auto kept = std::find(list.items.begin(), list.items.end(), device_);
      // A device chosen on an earlier visit stays selected. Otherwise nothing is selected, and
      // Next stays disabled until a device is picked.
      list.selection = kept == list.items.end() ? -1 : int(kept - list.items.begin());
      nextEnabled_ = list.selection >= 0;
      break;
    }
    case kPictureOrSettings:
      if (customPath_) {
        control(kChoice).items.assign(kCodecNames.begin(), kCodecNames.end());
        // The custom path lists the codecs with the third one preselected, then fills that codec's
        // qualities.
        control(kChoice).selection = 2;
        fillQualities();
      } else {
        Control& choice = control(kChoice);
        if (device_ == kHvxDevice)
          choice.items.assign(kHvxPictureChoices.begin(), kHvxPictureChoices.end());
        else
          choice.items.assign(kPictureChoices.begin(), kPictureChoices.end());
        choice.selection = 0;
      }
      break;
    case kConfirmation:
    case kFinish:
      buildSummary();
      break;
    default:
      return;
  }
  page_ = page;
}

void WizardPresenter::fillQualities() {
  Control& quality = control(kQuality);
  quality.items = codecQualities(selectedOr(control(kChoice), kCodecNames[0]));
  quality.selection = 0;
}

void WizardPresenter::goNext() {
  if (page_ >= kFinish) return;
  if (page_ == kDevice && !nextEnabled_) return;
  if (page_ == kPictureOrSettings) {
    if (!customPath_) {
      pictureChoice_ = std::max(control(kChoice).selection, 0);
    } else {
      // The codec combo lists kCodecNames in order, so its position is the codec index. The
      // quality is kept both as a kQualityNames index and as its combo position.
      codec_ = std::max(control(kChoice).selection, 0);
      const int name = qualityValueName(selectedOr(control(kQuality), 0));
      quality_ = std::max(0, indexOf(kQualityNames, name));
      qualityPosition_ = std::max(control(kQuality).selection, 0);
    }
  }
  // Settings are written before the finish page is shown, so its summary matches what was stored.
  if (page_ == kConfirmation) applySettings();
  show(page_ + 1);
}

void WizardPresenter::goBack() {
  if (applied_ || page_ <= kWelcome) return;  // nothing goes back once the settings are written
  show(page_ - 1);
}

void WizardPresenter::onSelection() {
  nextEnabled_ = true;
}

void WizardPresenter::onDeviceSelection(int selection) {
  Control& list = control(kDeviceList);
  list.selection = selection;
  // A cleared or out-of-range selection forgets the device, leaves the custom path and disables
  // Next.
  if (selection < 0 || selection >= int(list.items.size())) {
    nextEnabled_ = false;
    device_ = 0;
    customPath_ = false;
    return;
  }
  onSelection();
  device_ = list.items[size_t(selection)];
  customPath_ = device_ == kCustomDevice;
}

void WizardPresenter::onCodecChanged(int selection) {
  control(kChoice).selection = selection;
  fillQualities();
}

void WizardPresenter::onSupportSite() { openSupportSite(context_); }

int WizardPresenter::pictureText(int position) const {
  // Mirrors kHvxPictureChoices and kPictureChoices, so the summary names the text the user picked.
  // Out-of-range positions give 0.
  if (device_ == kHvxDevice) return position == 0 ? 385 : position == 1 ? 386 : 330;
  return position >= 0 && position < int(kPictureChoices.size()) ? kPictureChoices[size_t(position)]
                                                                  : 0;
}

void WizardPresenter::buildSummary() {
  QString text = str(301);
  if (!customPath_) {
    const int picture = pictureText(pictureChoice_);
    text += "[" + str(device_) + "  " + str(picture) + "]" + str(302);
    for (size_t row = 0; row < kWizardDeviceTable.size(); ++row) {
      const WizardDeviceRow& r = kWizardDeviceTable[row];
      // The first row matching both device and picture decides. With no match, outputType_, codec_
      // and quality_ keep their earlier values.
      if (r.device != device_ || r.pictureChoice != picture) continue;
      outputType_ = int(row);
      text += "[" + str(r.codec) + "]" + str(303) + "[" + str(r.quality) + "]";
      codec_ = indexOf(kCodecNames, r.codec);
      quality_ = indexOf(kQualityNames, r.quality);
      break;
    }
  } else {
    // The custom path uses output type 7, the same row the video page's load() forces when the
    // stored quality is 0.
    outputType_ = 7;
    text += "[" + str(device_) + "]" + str(302) + "[" + str(kCodecNames[size_t(codec_)]) + "]" +
            str(303) + "[" + str(kQualityNames[size_t(quality_)]) + "]";
  }
  text += str(304) + QStringLiteral("[4 : 3]") + str(319);
  const bool player = device_ == kPlayerDevice;
  text += str(player ? 321 : 320);
  // A player device turns transcode-all on and add-to-list off; every other device does the
  // opposite.
  transcodeAll_ = player ? 1 : 0;
  text += str(305) + str(306);
  text += player ? QStringLiteral(" off") : QStringLiteral(" on");
  addToList_ = player ? 0 : 1;
  summary_ = text;
}

void WizardPresenter::applySettings() {
  SetVideoRecordType(outputType_);
  SetVideoCodec(codec_);
  SetVideoQuality(quality_);
  SetVideoSqueezed(0);
  SetRssAddToLList(addToList_);
  SetTranscodeAll(transcodeAll_);
  // For codec 1 the quality index is shifted down by 2 to get its table position, so quality_ 3
  // gives position 1. The custom path uses the combo position directly.
  const int position = customPath_ ? qualityPosition_ : quality_ - (codec_ == 1 ? 2 : 0);
  const bool inTable = codec_ >= 0 && codec_ < 3 && position >= 0 && position < 4 &&
                       kMovieQuality[size_t(codec_)][size_t(position)] >= 0;
  // A position outside the table, or a negative entry, stores a movie quality of 0.
  const int movieQuality = inTable ? kMovieQuality[size_t(codec_)][size_t(position)] : 0;
  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) {
    info.SetRegCurrentUser(key, "MOVIE_SOUND", 0);
    info.SetRegCurrentUser(key, "MOVIE_SQUEEZED", 2);
    info.SetRegCurrentUser(key, "MOVIE_QUALITY", movieQuality);
    info.CloseRegKeyHandle(key);
  }
  fileprops::CFileInfo::SetMovieSettingsToINI(movieQuality, 0, 2);
  // This is set even when the settings key could not be opened, and it blocks goBack() from then
  // on.
  applied_ = true;
}

}  // namespace lp::settings_pages
