// The quality profiles as the video page uses them: the bit-rate sum that sizes an output,
// whether an MP4 kind fits a profile, the nominal rates, and the source bit-rate class.
#pragma once

#include <cstdint>

namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// The MOVIE_QUALITY profile's machine-wide video plus audio value in kbit/s; 0 for values
// that are missing and for a profile outside 0-8. MOVIE_QUALITY that cannot be read counts as 0.
int32_t GetProfileBitRate(fileprops::CFileInfo& info);
// A DWORD setting of the per-user key read through info; fallback when it cannot be read.
int ReadMovieSetting(fileprops::CFileInfo& info, const char* name, int fallback);

// True when an MP4 of kind (2, 3, 4) fits the profile; kinds 0 and 1 never do.
bool IsProfileKind(int profile, int kind);
// 768 outside 0-8.
int NominalVideoKbps(int profile);
// 30 outside 0-8.
int NominalFrameRate(int profile);

// 768 -> 0, 192 -> 2, 96 -> 3, anything else -> 1.
int GetBitRateClass(int bitRate);

}  // namespace lp::video
