// Whether a source goes to the chosen target as it stands or must be converted first: the
// record of an MP4's properties a device judges, the device rule, the quality-profile match
// and the tests the batch start, the capacity bar and the "State" text ask. UI thread only
// (the device objects of the drive scan live there).
#pragma once

#include <cstdint>
#include <string>

#include "clipkit/Movie.h"

struct MP4Prop;
struct MovieSpec;
class CDevice;
namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// The record a device judges, from a property record the conversion library read: zeroed, and
// left so when the file or its video track is not usable. Kind 1 is MPEG-4 Simple Profile at
// levels 1 to 3, 2 any other MPEG-4 Part 2, 3 AVC Main, 4 AVC Baseline.
void FillMovieSpec(MovieSpec& spec, const MP4Prop& prop);

// The format code a player lists for one of our own MP4s of kind at kbps and fps; 0 for none.
int PlayerFormatCode(int kind, int kbps, int fps);

// 0 for drive A to 25 for Z, either case; -1 for anything else.
int DriveIndexOf(char letter);
// The device object of a drive letter from A: upward; null below C: or when the scan has none.
const CDevice* TargetDeviceOf(char targetDrive);

// MOVIE_QUALITY of the user's settings; 0 when it cannot be read.
int ReadMovieQuality(fileprops::CFileInfo& info);
// True when TRANSCODE_ALL is 0 (every source not written by us is converted).
bool IsTranscodeAllOff();

// Whether the device plays the MP4 at path unchanged: our own files by the player's format
// list, others by their property record. False for a file that cannot be read. kept: the
// clip's one read, which then stands for the file (nothing is opened).
bool DevicePlaysAsIs(const CDevice& device, const std::string& path, int kind, int kbps, int fps,
                     const ClipFacts* kept = nullptr);

// The tests the page asks for a source, with kind, kbps and fps as the caller read them with
// Movie::IsMP4File2 (kind 2, 3 or 4 for the three profile groups, 0 and 1 for none; kbps and
// fps rounded). targetDrive is the page's drive letter; the device is the drive scan's.
bool MatchesQualityProfile(fileprops::CFileInfo& info, const std::string& path, int kind, int kbps, int fps);
bool NeedsConversionForFolder(fileprops::CFileInfo& info, const std::string& path, int kind, int kbps, int fps);
bool NeedsConversionForDevice(fileprops::CFileInfo& info, char targetDrive, const std::string& path, int kind,
                              int kbps, int fps, const ClipFacts* kept = nullptr);
// What the device decision reads besides the file and its properties, read once by a caller
// that decides for many sources.
struct DeviceDecisionSettings {
  bool transcodeAllOff = false;
  int quality = 0;
  const CDevice* device = nullptr;
  bool operator==(const DeviceDecisionSettings&) const = default;
};
DeviceDecisionSettings ReadDeviceDecisionSettings(fileprops::CFileInfo& info, char targetDrive);
// The same decision with those settings and the source's title-change property.
bool NeedsConversionForDevice(const DeviceDecisionSettings& settings, int titleChange, const std::string& path,
                              int kind, int kbps, int fps, const ClipFacts* kept = nullptr);
bool CanCopyToDeviceAsIs(fileprops::CFileInfo& info, char targetDrive, const std::string& path);

// The device decision's settings and the chosen profile's kbit/s (GetProfileBitRate).
struct ConversionSettings {
  DeviceDecisionSettings decision;
  int64_t profileKbps = 0;
};
// Keeps the conversion settings between reads while the settings stores stay as they were (their
// change counts, which any write of any process moves), so a reader asked for them at every
// element or paint reads the stores only after a change. The device is looked up at every call:
// the drive scan is the process's own.
class ConversionSettingsReader {
 public:
  const ConversionSettings& read(fileprops::CFileInfo& info, char targetDrive);

 private:
  uint64_t userCount_ = 0, machineCount_ = 0;
  bool read_ = false;
  ConversionSettings kept_;
};

}  // namespace lp::video
