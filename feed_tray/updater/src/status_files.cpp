/*
 * Builds the texts of the status files for the handover. Each listed entry gives a tab-separated
 * record line followed by a path or name line, and every line ends with the handover line end.
 * Refused entries, and entries whose URL or video path holds a control character, are left out, so
 * a stray tab or line break cannot split a record.
 */
#include "feed_tray/status_files.h"

#include "handover/handover.h"
#include "platform/shared_names.h"

#include <algorithm>
#include <charconv>

namespace lp::feedtray {

namespace {

constexpr char kTab = '\t';

bool listable(const DownloadEntry& entry) {
  return !entry.refused && !HasControlCharacter(entry.item->itemUrl) &&
         !HasControlCharacter(entry.item->itemVideoPath);
}

void addLine(std::string& text, const std::string& line) {
  text += line;
  text += handover::kLineEnd;
}

// The fields are channel number, URL and state, each followed by a tab.
std::string recordStart(const DownloadEntry& entry, int state) {
  return ChannelNumberText(entry.item->channelFolder) + kTab + entry.item->itemUrl + kTab +
         std::to_string(state) + kTab;
}

}  // namespace

std::string StatusFilePath(const char* name) { return lp::shared::pathOf(name).string(); }

std::string ChannelNumberText(const std::string& channelFolder) {
  // Keeps the last four characters, so "ch0012" gives "0012"; a folder of four or fewer characters
  // is returned whole.
  return channelFolder.size() <= 4 ? channelFolder : channelFolder.substr(channelFolder.size() - 4);
}

std::string PercentText(float percent) {
  char text[32];
  // Shortest general form with up to six significant digits, so 12.5f gives "12.5" and 100.0f
  // gives "100".
  auto result = std::to_chars(text, text + sizeof text, percent, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // Bytes below 0x20 and DEL count, which covers tab, carriage return and line feed.
    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
  });
}

std::string DownloadingText(const DownloadEntries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (!listable(*entry)) continue;
    int state = entry->item->itemStatus;
    if (state == feeds::kItemTrayDownloading) {
      addLine(text, recordStart(*entry, state) + PercentText(entry->item->itemDownloadedPercent) +
                        kTab + std::to_string(entry->item->itemSize));
    } else {
      // Entries that are not downloading end with an empty field, and new-status entries are
      // written with state 7.
      addLine(text, recordStart(*entry, state == feeds::kItemNew ? 7 : state) + kTab);
    }
    addLine(text, entry->item->itemVideoPath);
  }
  return text;
}

std::string ConvertProgressText(const DownloadEntries& entries, const DownloadEntry* current,
                                int percent, bool final) {
  std::string text;
  for (const auto& entry : entries) {
    int state = entry->item->itemStatus;
    if (!listable(*entry) ||
        (state != feeds::kItemDownloaded && state != feeds::kItemTrayConverting))
      continue;
    // Only the current entry shows as converting, with its percent; the final pass writes every
    // entry as downloaded.
    if (!final && entry.get() == current)
      addLine(text, recordStart(*entry, feeds::kItemTrayConverting) + std::to_string(percent));
    else
      addLine(text, recordStart(*entry, feeds::kItemDownloaded));
    addLine(text, entry->item->itemVideoPath);
  }
  return text;
}

// Each downloaded entry gives two lines: the converted output then the URL, or the video path then
// kNoConvert. In converted mode, entries with no listable output are skipped.
std::string VideoNameText(const DownloadEntries& entries, bool converted) {
  std::string text;
  for (const auto& entry : entries) {
    if (!listable(*entry) || entry->item->itemStatus != feeds::kItemDownloaded) continue;
    if (converted) {
      if (!entry->converted || HasControlCharacter(entry->output)) continue;
      addLine(text, entry->output);
      addLine(text, entry->item->itemUrl);
    } else {
      addLine(text, entry->item->itemVideoPath);
      addLine(text, kNoConvert);
    }
  }
  return text;
}

}  // namespace lp::feedtray
