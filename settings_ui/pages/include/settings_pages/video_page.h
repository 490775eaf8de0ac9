// The video settings page (page 0): output type, codec, quality, squeeze and sound, stored as
// the VIDEO_* values and the MOVIE_* triple the converters read.
#pragma once

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace video_ids {
inline constexpr int kOutputType = 1031, kCodec = 1032, kQuality = 1033, kSupport = 1037,
                     kSound = 1038, kNotSqueezed = 1035, kSqueezed = 1036, kCodecLabel = 1165,
                     kQualityLabel = 1166;
}

class VideoPagePresenter : public PagePresenter {
 public:
  explicit VideoPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;

  void onOutputTypeChanged(int selection);
  void onCodecChanged(int selection);
  void onQualityChanged(int selection);
  void onSqueezed(bool squeezed);  // a radio clicked
  void onSupportSite();

  // The MOVIE_* values the last apply wrote.
  int movieQuality() const { return movieQuality_; }

 private:
  bool freeTypeSelected() const;
  void outputTypeToCodec();
  void fillQuality();
  void freeQuality();
  void lockSqueezeForMpeg4();
  int selectedItem(int id) const;  // the selected item's name; none counts as the first

  int currentQuality_ = 0;  // quality name of the selected fixed output type
  int movieQuality_ = -1;
};

}  // namespace lp::settings_pages
