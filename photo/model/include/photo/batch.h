// Rules of a photo conversion batch that need no window: the size decision, the parameter
// block of one photo and what each converter result does to the batch.
#pragma once

#include "photokit/Still.h"

#include <optional>
#include <string>

namespace lp::photo {

// The photo settings a conversion reads (defaults as a missing value reads at conversion).
struct StillSettings {
  int imgType = 0;
  int imgQuality = 2;
  int imgPercent = 100;
  int imgRecommend = 2;
  int imgWidth = 320;
  int imgHeight = 480;
};

// Whether the batch uses the device's recommended size: from the capability setting and
// whether the target is a player; kAsk when the user is to choose.
enum class CapabilityChoice { kUse, kDontUse, kAsk };
CapabilityChoice capabilityChoice(bool capabilitySetting, bool playerTarget);

// The parameter block of one photo. With a recommended size the width and height are
// exchanged for a photo turned by 6 or 8; without one they are the settings' as they stand.
tagEXIFCONV_PARAMERTER stillParameters(const StillSettings& settings, int orientation,
                                       const std::optional<QSize>& recommended,
                                       const char* driveText);

// What a converter result does.
struct ResultEffect {
  bool listOutput = false;  // post the converted notice (the output listed when it decodes)
  bool showError = false;   // ShowStillError with the result
  bool endBatch = false;    // no further photo of the batch
};
ResultEffect resultEffect(int result);

// The extension a picker object's type text gives ("image/jpeg:1" -> "jpeg"): the text after
// the last '/' up to the last ':' after it, all of it when there is no ':'; nullopt when the
// type is empty or has no '/'.
std::optional<std::string> pickerExtension(const std::string& type);

}  // namespace lp::photo
