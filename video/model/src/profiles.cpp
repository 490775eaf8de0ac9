/*
 * Reads movie settings and quality profiles through the registry-style store of CFileInfo and maps
 * profiles to their nominal rates.
 */
#include "video/model/profiles.h"

#include "clipkit/quality_profiles.h"
#include "fileprops/FileInfo.h"

namespace lp::video {

int ReadMovieSetting(fileprops::CFileInfo& info, const char* name, int fallback) {
  auto key = info.GetRegCurrentUserHandleVersion();
  uint32_t value = 0;
  // Only a status of 0 counts as a read; any other status gives fallback. The key is closed in
  // either case.
  const bool read = info.GetRegCurrentUser(key, name, &value) == 0;
  info.CloseRegKeyHandle(key);
  return read ? static_cast<int>(value) : fallback;
}

int32_t GetProfileBitRate(fileprops::CFileInfo& info) {
  const clipkit::QualityProfile* profile =
      clipkit::qualityProfile(ReadMovieSetting(info, "MOVIE_QUALITY", 0));
  // An unknown MOVIE_QUALITY value gives no profile and a bit rate of 0.
  if (!profile) return 0;
  auto key = info.GetRegLocalMachineHandle();
  uint32_t video = 0, audio = 0;
  // A value that fails to read counts as 0, so the sum may cover the audio or the video alone.
  if (info.GetRegLocalMachine(key, profile->videoValue, &video) != 0) video = 0;
  if (info.GetRegLocalMachine(key, profile->audioValue, &audio) != 0) audio = 0;
  info.CloseRegKeyHandle(key);
  return static_cast<int32_t>(video + audio);
}

bool IsProfileKind(int profile, int kind) {
  const clipkit::QualityProfile* p = clipkit::qualityProfile(profile);
  // Kinds 0 and 1 never match, even when a profile has that kind.
  return kind > 1 && p && static_cast<int>(p->kind) == kind;
}

int NominalVideoKbps(int profile) {
  const clipkit::QualityProfile* p = clipkit::qualityProfile(profile);
  // Unknown profiles fall back to 768 kbps and 30 fps.
  return p ? static_cast<int>(p->nominalVideoKbps) : 768;
}

int NominalFrameRate(int profile) {
  const clipkit::QualityProfile* p = clipkit::qualityProfile(profile);
  return p ? static_cast<int>(p->nominalFps) : 30;
}

int GetBitRateClass(int bitRate) {
  // Any rate other than 768, 192 or 96 falls into class 1.
  switch (bitRate) {
    case 768: return 0;
    case 192: return 2;
    case 96: return 3;
    default: return 1;
  }
}

}  // namespace lp::video
