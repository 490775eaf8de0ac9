// The nine conversion quality profiles (MOVIE_QUALITY 0-8): the one table that the converter,
// the install defaults and the size estimates share.
#pragma once

#include <cstdint>

namespace clipkit {

enum class VideoKind : int { Mpeg4Simple = 2, AvcMain = 3, AvcBaseline = 4 };

struct QualityProfile {
  int quality;               // MOVIE_QUALITY
  const char* name;          // "AVC_MAIN_HI"
  const char* videoValue;    // machine-wide DWORD with the video kbit/s ("AVC_MAIN_HI_VIDEO")
  const char* audioValue;    // machine-wide DWORD with the audio kbit/s ("AVC_MAIN_HI_AUDIO")
  VideoKind kind;
  uint32_t nominalVideoKbps;
  uint32_t nominalFps;
  uint32_t audioKbps;        // the AAC-LC rate the converter encodes
  int width;                 // output frame size (square pixels; the picture is letterboxed
  int height;                //   or cropped into it)
  int level;                 // AVC level_idc, or the MPEG-4 Simple Profile level
  const char* filePrefix;    // output name "<prefix><nnnn>.MP4"
};

inline constexpr QualityProfile kQualityProfiles[9] = {
    {0, "AVC_MAIN_SUPPER_3M", "AVC_MAIN_SUPPER_3M_VIDEO", "AVC_MAIN_SUPPER_3M_AUDIO", VideoKind::AvcMain, 3000, 30, 128, 720, 480, 30, "MAS0"},
    {1, "AVC_MAIN_SUPPER_1M", "AVC_MAIN_SUPPER_1M_VIDEO", "AVC_MAIN_SUPPER_1M_AUDIO", VideoKind::AvcMain, 1000, 30, 128, 480, 272, 21, "MAQ0"},
    {2, "AVC_MAIN_HI", "AVC_MAIN_HI_VIDEO", "AVC_MAIN_HI_AUDIO", VideoKind::AvcMain, 768, 30, 128, 320, 240, 21, "MAQ0"},
    {3, "AVC_MAIN_NO", "AVC_MAIN_NO_VIDEO", "AVC_MAIN_NO_AUDIO", VideoKind::AvcMain, 384, 30, 96, 320, 240, 21, "MAQ0"},
    {4, "AVC_BASE_HI", "AVC_BASE_HI_VIDEO", "AVC_BASE_HI_AUDIO", VideoKind::AvcBaseline, 768, 30, 128, 320, 240, 21, "MAV0"},
    {5, "AVC_BASE_NO", "AVC_BASE_NO_VIDEO", "AVC_BASE_NO_AUDIO", VideoKind::AvcBaseline, 384, 30, 96, 320, 240, 13, "MAV0"},
    {6, "AVC_BASE_LW", "AVC_BASE_LW_VIDEO", "AVC_BASE_LW_AUDIO", VideoKind::AvcBaseline, 384, 15, 64, 320, 240, 12, "MAV0"},
    {7, "SH", "SH_VIDEO", "SH_AUDIO", VideoKind::Mpeg4Simple, 768, 30, 128, 320, 240, 3, "M4V0"},
    {8, "HI", "HI_VIDEO", "HI_AUDIO", VideoKind::Mpeg4Simple, 384, 15, 64, 320, 240, 3, "M4V0"},
};

// Output folder kind of a profile: "MNV01" for MPEG-4, "ANV01" for AVC.
inline const char* folderSuffix(const QualityProfile& p) {
  return p.kind == VideoKind::Mpeg4Simple ? "MNV01" : "ANV01";
}

// The profile of a MOVIE_QUALITY value, or null outside 0-8.
inline const QualityProfile* qualityProfile(int quality) {
  return quality >= 0 && quality <= 8 ? &kQualityProfiles[quality] : nullptr;
}

}  // namespace clipkit
