// The photo settings page (page 7): quality, size as a percentage or a recommended size, and
// whether the device decides the size (the IMG_* values the photo page converts with).
#pragma once

#include <array>
#include <string>

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace photo_ids {
inline constexpr int kQuality = 1061, kPercentType = 1027, kRecommendedType = 1028,
                     kPercent = 1154, kSpin = 1081, kRecommended = 1080, kCapability = 1045;
inline constexpr int kBadPercent = 141;
}

inline constexpr std::array<int, 4> kPhotoQualityNames{244, 245, 246, 193};
inline constexpr std::array<int, 8> kRecommendedSizeNames{216, 14007, 215, 214,
                                                          14008, 220, 14009, 221};

struct PhotoSize {
  int width = 0, height = 0;
};
// Width and height of a recommended size's text ("640x480"): the leading and trailing digits,
// three each, but a height of four at position 6 and a width of four at position 7.
PhotoSize recommendedSize(const std::string& text, int position);

class PhotoPagePresenter : public PagePresenter {
 public:
  explicit PhotoPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onType(bool recommended);  // a radio clicked
};

}  // namespace lp::settings_pages
