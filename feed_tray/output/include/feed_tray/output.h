// The steps after a conversion that FeedTray, LpMceTray and LpKzMon share: the output gets the
// next free device file name, or is divided into parts of DIVIDE_TIME minutes when the volume
// has room for the parts beside it; each file made gets its thumbnail. The result is the list
// of files to hand over to the main program, the episode's (or recording's) output first.
#pragma once

#include "clipkit/Movie.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lp::feedtray {

// Room a division needs besides the output: 2 MiB plus 20 KiB per part.
inline constexpr uint64_t kDivideMarginBytes = 2097152;
inline constexpr uint64_t kDividePartMarginBytes = 20480;
// Device file numbers run from 1 to this.
inline constexpr int kMaxDeviceFileNumber = 999;
// Conversion modes (MOVIE_QUALITY) that have device file names.
inline constexpr int kMaxDeviceMode = 8;

// The device file name number of mode in path's folder ("<folder>/MAS00001.MP4" for mode 0,
// MAQ0 for 1-3, MAV0 for 4-6, M4V0 for 7-8); "" above mode 8.
std::string DeviceFileName(const std::string& path, int mode, int number);

// Reserves the first free device name in path's folder as an empty placeholder, made
// exclusively so two programs never share one; "" when all 999 are taken or mode is above 8.
std::string MakeDeviceFileName(const std::string& path, int mode);

// Renames path onto the first device name that is free or is its own name (never replacing
// another file): the new path, or "" when there is none.
std::string RenameToDeviceFileName(const std::string& path, int mode);

// DIVIDE_ENABLE and DIVIDE_TIME of the machine's utilities key, read as they are: nothing is
// written, and a missing value means no division.
struct DivideSettings {
  bool enabled = false;  // both values present and not 0
  uint32_t minutes = 0;
};
DivideSettings ReadDivideSettings();

// Number of parts of partMs for durationMs (rounded up); 0 when no division applies.
int64_t DividePartCount(int64_t durationMs, int64_t partMs);

// What the helpers need from the conversion library and the volume, each acting on a file by
// its name in the output's folder, held by descriptor (folder): the save folder may be the
// shared one, and a member may exchange a folder above it at any moment, so nothing after the
// conversion goes by path again. The real ones by default (metadata by Movie::GetMP4MetaDataAt,
// DivideMP4At, the file's own thumbnail at 0 ms embedded as cover art, the free space of the
// folder's volume). LpMceTray reads metadata with GetMovieMetaDataAt and embeds the picture it
// grabbed.
struct OutputTools {
  std::function<int(int folder, const std::string& name, MovieMetaData& record)> readMetaData;
  std::function<int(int folder, const std::string& source, const std::string& target, int64_t& position,
                    int64_t partMs, bool lastPart, const std::string& title)>
      divide;
  std::function<void(int folder, const std::string& name)> embedThumbnail;
  // Free bytes for us on the folder's volume; false when unknown (then division is not held
  // back by room).
  std::function<bool(int folder, uint64_t& freeBytes)> freeSpace;

  static OutputTools real();
};

// Embeds the frame at 0 ms of the file name in folder as its cover art (AddThumbnailBytesToMp4's
// job).
int AddOwnThumbnailToMp4(int folder, const std::string& name);

// Finishes one output, found by its name in folder (the folder its conversion wrote in,
// Movie::GetOutputFolder): divided when the settings ask for it, the output is longer than one
// part and the volume has room, else renamed to a device name. A part is listed only once it
// was made; when a part fails, its placeholder is removed and the undivided output is renamed
// and listed after the parts made. An output without a free device name keeps its own name.
// Returns the files to hand over (paths in output's folder), the first being the episode's
// output; empty only when the output is gone.
std::vector<std::string> FinishConvertedOutput(int folder, const std::string& output, int mode,
                                               const DivideSettings& settings,
                                               const OutputTools& tools);

}  // namespace lp::feedtray
