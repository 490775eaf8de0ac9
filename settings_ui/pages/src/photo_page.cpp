/*
 * Backs the photo settings page. load() fills the quality and recommended-size combos and restores
 * the stored choices from the current-user settings key. onType() keeps the two size-mode radios
 * and their dependent controls in step. apply() checks the percent and writes everything back.
 * recommendedSize() turns the recommended combo's position into a width and height by reading
 * digits from both ends of that entry's resource text.
 */
#include "settings_pages/photo_page.h"

#include <algorithm>

#include "fileprops/FileInfo.h"
#include "platform/resources.h"

namespace lp::settings_pages {

using namespace photo_ids;

namespace {

int digitsValue(const std::string& digits) {
  return static_cast<int>(leadingNumber(digits));
}

}  // namespace

PhotoSize recommendedSize(const std::string& text, int position) {
  // The width's digits come from the front and the height's from the back. Positions 7 and 6 widen
  // one side to four digits. For example, "640x480" at position 0 gives 640 by 480.
  const size_t widthDigits = position == 7 ? 4 : 3;
  const size_t heightDigits = position == 6 ? 4 : 3;
  // Text too short for either slice yields a default-constructed size instead of taking a
  // substring out of range.
  if (text.size() < std::max(widthDigits, heightDigits)) return {};
  return {digitsValue(text.substr(0, widthDigits)),
          digitsValue(text.substr(text.size() - heightDigits))};
}

void PhotoPagePresenter::load() {
  control(kQuality).items.assign(kPhotoQualityNames.begin(), kPhotoQualityNames.end());
  control(kRecommended).items.assign(kRecommendedSizeNames.begin(), kRecommendedSizeNames.end());
  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  uint32_t recommended = 0;
  if (key.valid()) info.GetRegCurrentUser(key, "IMG_RECOMMAND", &recommended);
  // This is assigned before the key check, so without a key the selection is 0. Stored values of 8
  // or more leave the combo unselected.
  control(kRecommended).selection = recommended < 8 ? int(recommended) : -1;
  if (!key.valid()) return;

  uint32_t type = 0, percent = 100, quality = 2, capability = 1;
  const bool typeRead = info.GetRegCurrentUser(key, "IMG_TYPE", &type) == 0;
  info.GetRegCurrentUser(key, "IMG_PERCENT", &percent);
  // The percent is clamped only for display, so a stored 0 shows as 1 and 250 shows as 100.
  const std::string percentText = std::to_string(std::clamp<uint32_t>(percent, 1, 100));
  // A missing or zero type selects percent mode and 1 selects recommended sizes. Any other value
  // also falls back to percent mode, but it shows 100 instead of the stored percent.
  if (!typeRead || type == 0) {
    onType(false);
    control(kPercent).text = percentText;
  } else if (type == 1) {
    onType(true);
    control(kPercent).text = percentText;
  } else {
    onType(false);
    control(kPercent).text = "100";
  }
  info.GetRegCurrentUser(key, "IMG_QUALITY", &quality);
  control(kQuality).selection = quality < 4 ? int(quality) : -1;
  info.GetRegCurrentUser(key, "IMG_CAPABILITY", &capability);
  control(kCapability).checked = capability != 0;
  // The key is closed only on this path, because the invalid-key case has already returned.
  info.CloseRegKeyHandle(key);
}

void PhotoPagePresenter::onType(bool recommended) {
  control(kPercentType).checked = !recommended;
  control(kRecommendedType).checked = recommended;
  enable({kRecommended}, recommended);
  enable({kPercent, kSpin}, !recommended);
}

bool PhotoPagePresenter::apply() {
  const int quality = std::max(control(kQuality).selection, 0);
  const int type = control(kRecommendedType).checked ? 1 : 0;
  // The size is derived from the combo position even in percent mode, so width and height are
  // written whichever mode is chosen.
  const int position = std::max(control(kRecommended).selection, 0);
  const PhotoSize size =
      recommendedSize(lp::resString(kRecommendedSizeNames[size_t(position)]).toStdString(),
                      position);
  const uint32_t percent = leadingNumber(control(kPercent).text);
  // The percent is checked only in percent mode. In recommended mode any typed value is stored,
  // capped at INT32_MAX.
  if (type == 0 && (percent < 1 || percent > 100)) {
    message(kBadPercent, kMbOk | kMbIconInformation);
    return false;
  }
  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  // Without a key nothing is written, and apply fails without showing a message.
  if (!key.valid()) return false;
  info.SetRegCurrentUser(key, "IMG_QUALITY", quality);
  info.SetRegCurrentUser(key, "IMG_TYPE", type);
  info.SetRegCurrentUser(key, "IMG_PERCENT", static_cast<int>(std::min<uint32_t>(percent, INT32_MAX)));
  info.SetRegCurrentUser(key, "IMG_RECOMMAND", position);
  info.SetRegCurrentUser(key, "IMG_WIDTH", size.width);
  info.SetRegCurrentUser(key, "IMG_HEIGHT", size.height);
  info.SetRegCurrentUser(key, "IMG_CAPABILITY", control(kCapability).checked ? 1 : 0);
  info.CloseRegKeyHandle(key);
  return true;
}

}  // namespace lp::settings_pages
