/*
 * Decides whether a movie must be converted before it goes to a folder or a device, and reads the
 * settings that decision needs. For a device, anything with a changed title or without an MP4 or
 * M4V name is converted. Otherwise, with transcode-all off, only own outputs matching the quality
 * profile escape conversion; with it on, the device is asked whether it plays the file as is. Kept
 * facts replace reading the file when given. ConversionSettingsReader reuses its settings until a
 * registry count moves.
 */
#include "video/model/conversion_rules.h"

#include "clipkit/Movie.h"
#include "devices/device.h"
#include "devices/drive_scan.h"
#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "video/model/profiles.h"

namespace lp::video {

namespace {

// Kind 1 is MPEG-4 simple at level codes 1 to 3, kind 2 other MPEG-4, 3 AVC main and 4 AVC
// baseline; anything else is 0.
int profileKind(const MP4Prop& prop) {
  switch (prop.videoCodecType) {
    case MP4PROP_CODEC_MPEG4_SIMPLE: return prop.levelCode >= 1 && prop.levelCode <= 3 ? 1 : 0;
    case MP4PROP_CODEC_MPEG4_OTHER: return 2;
    case MP4PROP_CODEC_AVC:
      if (prop.profileCode == MP4PROP_PROFILE_AVC_MAIN) return 3;
      if (prop.profileCode == MP4PROP_PROFILE_AVC_BASELINE) return 4;
      return 0;
    default: return 0;
  }
}

bool titleChanged(fileprops::CFileInfo& info, const std::string& path) { return info.GetFileTitleChange(path) != 0; }

// The source's kind, rate and frame rate are those of the quality profile.
bool matchesQuality(int quality, int kind, int kbps, int fps) {
  return IsProfileKind(quality, kind) && kbps == NominalVideoKbps(quality) && fps == NominalFrameRate(quality);
}

// MP4 and M4V files (by the last three characters, any case) may go to a device unconverted.
bool hasMp4Extension(const std::string& path) {
  // A path shorter than three characters never matches.
  if (path.size() < 3) return false;
  std::string tail = path.substr(path.size() - 3);
  for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return tail == "MP4" || tail == "M4V";
}

bool readSpec(const std::string& path, MovieSpec& spec, const ClipFacts* kept = nullptr) {
  MP4Prop prop;
  // With kept facts the recorded property is used and the file is not opened; either failure
  // returns false and leaves spec untouched.
  if (kept ? !kept->mp4Read : !Movie::ReadMP4Property(path.c_str(), &prop)) return false;
  FillMovieSpec(spec, kept ? kept->mp4 : prop);
  return true;
}

bool isOwnOutput(const std::string& path, const ClipFacts* kept) {
  return kept ? kept->ownOutput : Movie::IsCTNV(path.c_str());
}

}  // namespace

// Resets spec first, so an invalid property yields a default MovieSpec.
void FillMovieSpec(MovieSpec& spec, const MP4Prop& prop) {
  spec = MovieSpec{};
  if (prop.valid != 1 || prop.videoValid != 1) return;
  spec.profileKind = profileKind(prop);
  spec.videoBitRate = prop.videoBitRate;
  spec.width = prop.width;
  spec.height = prop.height;
  spec.audioFlag = prop.audioTag == MP4PROP_AUDIO_MP4A ? 1 : 0;
  spec.sampleRate = prop.audioSampleRate;
}

// Kind plus one of three rate and frame-rate pairs; e.g. kind 4 at 384 kbps and 15 fps gives 6,
// kind 3 at the same gives 0, and any other pair gives 0.
int PlayerFormatCode(int kind, int kbps, int fps) {
  const bool full = kbps == 768 && fps == 30, light = kbps == 384 && fps == 30, slow = kbps == 384 && fps == 15;
  switch (kind) {
    case 2: return full ? 3 : slow ? 1 : 0;
    case 3: return full || light ? 5 : 0;
    case 4: return full || light ? 7 : slow ? 6 : 0;
    default: return 0;
  }
}

int DriveIndexOf(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

const CDevice* TargetDeviceOf(char targetDrive) {
  const int index = DriveIndexOf(targetDrive);
  // Indexes below 2, including the -1 of a non-letter, have no device.
  return index < 2 ? nullptr : CDriveDeviceList::GetDevice(index);
}

int ReadMovieQuality(fileprops::CFileInfo& info) { return ReadMovieSetting(info, "MOVIE_QUALITY", 0); }

bool IsTranscodeAllOff() {
  // Starts at 1, so transcode-all counts as off only when the read yields 0.
  uint32_t value = 1;
  GetTranscodeAll(&value);
  return value == 0;
}

bool DevicePlaysAsIs(const CDevice& device, const std::string& path, int kind, int kbps, int fps,
                     const ClipFacts* kept) {
  // Own outputs are judged by their player format code; other files by their read spec, and an
  // unreadable spec means not playable.
  if (isOwnOutput(path, kept)) return device.IsFormatSupported(PlayerFormatCode(kind, kbps, fps));
  MovieSpec spec;
  return readSpec(path, spec, kept) && device.IsMovieSupported(spec);
}

bool MatchesQualityProfile(fileprops::CFileInfo& info, const std::string& path, int kind, int kbps, int fps) {
  return matchesQuality(ReadMovieQuality(info), kind, kbps, fps) && !titleChanged(info, path);
}

bool NeedsConversionForFolder(fileprops::CFileInfo& info, const std::string& path, int kind, int kbps, int fps) {
  // A changed title or kind 1 is always converted.
  if (titleChanged(info, path) || kind == 1) return true;
  return !MatchesQualityProfile(info, path, kind, kbps, fps);
}

bool NeedsConversionForDevice(fileprops::CFileInfo& info, char targetDrive, const std::string& path, int kind,
                              int kbps, int fps, const ClipFacts* kept) {
  // Reads the decision settings afresh on every call.
  return NeedsConversionForDevice(ReadDeviceDecisionSettings(info, targetDrive), info.GetFileTitleChange(path), path,
                                  kind, kbps, fps, kept);
}

DeviceDecisionSettings ReadDeviceDecisionSettings(fileprops::CFileInfo& info, char targetDrive) {
  return {IsTranscodeAllOff(), ReadMovieQuality(info), TargetDeviceOf(targetDrive)};
}

bool NeedsConversionForDevice(const DeviceDecisionSettings& settings, int titleChange, const std::string& path,
                              int kind, int kbps, int fps, const ClipFacts* kept) {
  // An empty path, a changed title or another extension is always converted.
  if (path.empty() || titleChange != 0 || !hasMp4Extension(path)) return true;
  if (settings.transcodeAllOff)
    return isOwnOutput(path, kept) ? !matchesQuality(settings.quality, kind, kbps, fps) : true;
  // With no device for the drive nothing is converted.
  return settings.device && !DevicePlaysAsIs(*settings.device, path, kind, kbps, fps, kept);
}

bool CanCopyToDeviceAsIs(fileprops::CFileInfo& info, char targetDrive, const std::string& path) {
  // A copy as is needs an unchanged title, an MP4 or M4V name, a file that is not an own output,
  // and transcode-all not off.
  if (titleChanged(info, path) || !hasMp4Extension(path) || Movie::IsCTNV(path.c_str()) || IsTranscodeAllOff())
    return false;
  const CDevice* device = TargetDeviceOf(targetDrive);
  MovieSpec spec;
  // No device or an unreadable spec still allows the copy.
  return !device || !readSpec(path, spec) || device->IsMovieSupported(spec);
}

const ConversionSettings& ConversionSettingsReader::read(fileprops::CFileInfo& info, char targetDrive) {
  // Taken before the reads: a change made while they run moves the counts for the next call
  // (so does a default the reads write themselves, which costs one read more).
  const uint64_t user = lp::reg::changeCount(lp::reg::Hive::CurrentUser);
  const uint64_t machine = lp::reg::changeCount(lp::reg::Hive::LocalMachine);
  // Reads on the first call and after any change in either hive.
  if (!read_ || user != userCount_ || machine != machineCount_) {
    kept_.decision = ReadDeviceDecisionSettings(info, targetDrive);
    kept_.profileKbps = GetProfileBitRate(info);
    userCount_ = user;
    machineCount_ = machine;
    read_ = true;
  }
  // The device is looked up for this call's drive even when the settings are reused.
  kept_.decision.device = TargetDeviceOf(targetDrive);
  return kept_;
}

}  // namespace lp::video
