/*
 * Window-free decisions of one batch: whether to use, skip or ask about the device's recommended
 * size, how settings and orientation become the converter's parameter block, how a result steers
 * the batch, and which extension a picker type text names.
 */
#include "photo/batch.h"

namespace lp::photo {

CapabilityChoice capabilityChoice(bool capabilitySetting, bool playerTarget) {
  // Only an unset capability setting with a player target asks; kUse needs both true, and any
  // non-player target gives kDontUse.
  if (!capabilitySetting && playerTarget) return CapabilityChoice::kAsk;
  return capabilitySetting && playerTarget ? CapabilityChoice::kUse : CapabilityChoice::kDontUse;
}

tagEXIFCONV_PARAMERTER stillParameters(const StillSettings& settings, int orientation,
                                       const std::optional<QSize>& recommended,
                                       const char* driveText) {
  tagEXIFCONV_PARAMERTER p;
  p.nImgType = settings.imgType;
  p.nImgQuality = settings.imgQuality;
  p.nPercent = settings.imgPercent;
  p.nRecommend = settings.imgRecommend;
  p.nOrientation = orientation;
  p.pszDrive = driveText;
  if (recommended) {
    // Orientations 6 and 8 are turned a quarter, so a recommended 240x320 gives width 320 and
    // height 240.
    const bool sideways = orientation == 6 || orientation == 8;
    p.nWidth = sideways ? recommended->height() : recommended->width();
    p.nHeight = sideways ? recommended->width() : recommended->height();
    p.bUseCapability = 1;
  } else {
    p.nWidth = settings.imgWidth;
    p.nHeight = settings.imgHeight;
  }
  return p;
}

ResultEffect resultEffect(int result) {
  switch (result) {
    case Err_Still_OK:
    // Result 2 is listed like success, but its output is never kept, since the caller keeps output
    // only for Err_Still_OK.
    case 2: return {true, false, false};
    case Err_Still_Cancelled: return {false, false, false};
    case Err_Still_TargetUnreachable:
    case Err_Still_NoRoom:
    case Err_Still_NoFolderNumber:
    case 9: return {false, true, true};
    default: return {false, true, false};
  }
}

std::optional<std::string> pickerExtension(const std::string& type) {
  const size_t slash = type.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string tail = type.substr(slash + 1);
  const size_t colon = tail.rfind(':');
  return colon == std::string::npos ? tail : tail.substr(0, colon);
}

}  // namespace lp::photo
