// FeedTray's status and hand-over files: their names, places and record formats. Five lie in
// the common videos folder and are replaced whole; addfilelist.txt in the feed folder is only
// appended to. Lines end in CR LF, numbers are written without the locale.
#pragma once

#include "feeds/records.h"
#include "handover/handover.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace lp::feedtray {

using handover::kAddFileListFile;
using handover::kAutoStopFile;
using handover::kAutoUpdateFile;
using handover::kDownloadingFile;
using handover::kNoConvert;
using handover::kVideoNameFile;
using handover::kVideoUrlFile;
// RSSAutoUpdate.ini at the end of a run: the section with its empty key.
inline constexpr char kAutoUpdateSection[] = "[RSSAutoUpdate]\r\nPath=\r\n";

// An episode chosen for download in this run. itemStatus and itemDownloadedPercent of the item
// are atomics; the item's other fields and the fields below (but the two atomics) are guarded
// by the run's mutex.
struct DownloadEntry {
  explicit DownloadEntry(feeds::ItemPtr episode) : item(std::move(episode)) {}
  feeds::ItemPtr item;
  std::atomic<bool> workerRunning{false};  // the download worker runs
  std::atomic<bool> cancel{false};         // the worker is asked to stop
  bool refused = false;    // URL or path holds a control character: never listed anywhere
  bool isSource = false;   // handed to the converter
  bool converted = false;  // its conversion ended; output is its first output ("" failed)
  std::string output;
};
using DownloadEntries = std::vector<std::shared_ptr<DownloadEntry>>;

// Path of a status file in the common videos folder; handover::WriteStatusFile makes the
// folder when missing.
std::string StatusFilePath(const char* name);
// The last four bytes of an episode's channel folder: the channel number of the records.
std::string ChannelNumberText(const std::string& channelFolder);
// A percentage as the stream's default form: up to six significant digits, no trailing zeros.
std::string PercentText(float percent);
// True when text holds a control character (it would break a line-based file).
bool HasControlCharacter(const std::string& text);

// RSSDonwloading.txt: two lines per episode; the one in state 7 with its percentage and size.
std::string DownloadingText(const DownloadEntries& entries);
// RSSVideoUrl.txt: the episodes in state 2 or 8; current (not final) is written as 8 with
// percent, the others as 2.
std::string ConvertProgressText(const DownloadEntries& entries, const DownloadEntry* current,
                                int percent, bool final);
// RSSVideoName.txt: with conversion, each converted episode's own output and URL; without, each
// downloaded episode's file and "no convert".
std::string VideoNameText(const DownloadEntries& entries, bool converted);

}  // namespace lp::feedtray
