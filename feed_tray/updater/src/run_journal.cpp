/*
 * Keeps a crash journal of the open run and recovers from it. While the run is open, every change
 * rewrites the whole journal atomically under a mutex: temporaries and placeholders, claimed
 * conversion outputs, pending add-file lines, and the episodes downloaded and converted. Closing
 * rewrites it as a carry journal holding only the waiting lines and the downloads that were
 * neither converted nor handed over, or unlinks it when none are left. At startup
 * FinishInterruptedRun removes an open run's leftovers, repairs stored episode states under
 * channel claims, resets the status files and carries what remains; for a closed journal it only
 * retries the waiting lines.
 */
#include "feed_tray/run_journal.h"

#include "feed_tray/run_handover.h"
#include "feed_tray/status_files.h"
#include "feeds/enclosure_fetch.h"
#include "feeds/rss_manager.h"
#include "handover/handover.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>

namespace lp::feedtray {

namespace {

// First line of a journal written while a run is open.
constexpr char kOpenLine[] = "run";
// First line of a closed journal that carries downloads over to the next run.
constexpr char kCarryLine[] = "next";
// "C", device, reservation and data inodes, the data's file name, the output: what a conversion
// holds. An "O" line names only the output (journals of earlier versions).
constexpr char kClaimLine = 'C';
constexpr char kNameOnlyOutputLine = 'O';

// Only the data file's name is written; parseClaim reads it back as lying in the output's folder.
std::string claimLine(const clipkit::OutputClaim& claim) {
  return std::string(1, kClaimLine) + "\t" + std::to_string(claim.device) + "\t" + std::to_string(claim.reservation) +
         "\t" + std::to_string(claim.partial) + "\t" +
         std::filesystem::path(claim.data).filename().string() + "\t" + claim.output + "\n";
}

template <typename Number>
bool readNumber(std::string_view text, Number& number) {
  // Succeeds only when the whole field is a number: "12x" or an empty field fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// The fields of a claim line after its kind; false when one is missing or no number.
bool parseClaim(std::string_view value, clipkit::OutputClaim& claim) {
  // Four tab-ended fields; the rest of the line is the output path, which may itself hold tabs.
  // For example, "3\t17\t42\tdata.tmp\t/save/a.mp4" gives device 3, reservation 17, partial 42 and
  // the data file /save/data.tmp.
  std::string_view fields[4];
  for (auto& field : fields) {
    const size_t tab = value.find('\t');
    if (tab == std::string_view::npos) return false;
    field = value.substr(0, tab);
    value.remove_prefix(tab + 1);
  }
  if (!readNumber(fields[0], claim.device) || !readNumber(fields[1], claim.reservation) ||
      !readNumber(fields[2], claim.partial) || fields[3].empty() || value.empty())
    return false;
  claim.output = std::string(value);
  claim.data = (std::filesystem::path(claim.output).parent_path() / fields[3]).string();
  return true;
}

// True only for a file directly inside a channel folder that lies directly inside the feed folder:
// feed/channel/file passes, while feed/file and feed/a/b/file fail.
bool insideChannelFolder(const std::string& path, const std::string& feedFolder) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return !feedFolder.empty() && lp::files::isInside(folder, feedFolder) &&
         std::filesystem::weakly_canonical(folder.parent_path()) ==
             std::filesystem::weakly_canonical(feedFolder);
}

bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool insideSaveFolder(const std::string& path) {
  char save[kSettingsTextSize] = {};
  GetSaveFolder(save, sizeof save);
  // An empty save-folder setting accepts nothing.
  return save[0] != '\0' && lp::files::isInside(path, save);
}

}  // namespace

std::string RunJournal::defaultPath() {
  return (lp::paths::appData() / "FeedTray" / "run.journal").string();
}

RunJournal::RunJournal(std::string path) : path_(std::move(path)) {}

void RunJournal::open(const std::vector<Downloaded>& carried, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  // Discards whatever an earlier open held, takes over the carried downloads and waiting lines,
  // and writes the journal at once.
  open_ = true;
  files_.clear();
  outputs_.clear();
  lines_ = lines;
  handedOver_.clear();
  downloaded_ = carried;
  converted_.clear();
  writeLocked();
}

void RunJournal::close(bool carryDownloads) {
  std::lock_guard lock(mutex_);
  std::vector<Downloaded> left;
  // A download is carried only if its file was never a pending line and no conversion of its URL
  // was recorded; without carryDownloads, only the waiting lines stay.
  if (carryDownloads)
    for (const Downloaded& download : downloaded_)
      if (!handedOver_.contains(download.file) &&
          std::none_of(converted_.begin(), converted_.end(),
                       [&](const Downloaded& converted) { return converted.url == download.url; }))
        left.push_back(download);
  // Writes the carry journal directly, or unlinks it when nothing is left; writeLocked stays
  // silent from here on.
  carryOver(path_, left, lines_);
  open_ = false;
  files_.clear();
  outputs_.clear();
  lines_.clear();
  handedOver_.clear();
  downloaded_.clear();
  converted_.clear();
}

void RunJournal::add(Kind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.emplace(kind, path);
  writeLocked();
}

void RunJournal::remove(Kind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = files_.find({kind, path});
  // Removing an entry that is not held writes nothing.
  if (found == files_.end()) return;
  files_.erase(found);
  writeLocked();
}

void RunJournal::addOutput(const clipkit::OutputClaim& output) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(output);
  writeLocked();
}

void RunJournal::removeOutput(const std::string& output) {
  std::lock_guard lock(mutex_);
  // Only the first claim with that output is removed.
  auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& claim) { return claim.output == output; });
  if (found == outputs_.end()) return;
  outputs_.erase(found);
  writeLocked();
}

void RunJournal::setPendingLines(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  lines_ = lines;
  // Every line ever set stays in handedOver_, so close never carries a download whose file was
  // once a pending line, whether it was sent or not.
  handedOver_.insert(lines.begin(), lines.end());
  writeLocked();
}

void RunJournal::addDownloaded(const std::string& url, const std::string& file) {
  std::lock_guard lock(mutex_);
  downloaded_.push_back({url, file});
  writeLocked();
}

void RunJournal::addConverted(const std::string& url, const std::string& output,
                              const std::vector<std::string>& pendingLines) {
  std::lock_guard lock(mutex_);
  converted_.push_back({url, output});
  lines_ = pendingLines;
  handedOver_.insert(pendingLines.begin(), pendingLines.end());
  writeLocked();
}

namespace {

// Neither holds a control character: such an episode is never downloaded.
std::string episodeLines(char kind, const std::vector<RunJournal::Downloaded>& episodes) {
  std::string text;
  for (const auto& [url, file] : episodes) text += std::string(1, kind) + "\t" + url + "\t" + file + "\n";
  return text;
}

std::string handoverLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "L\t" + line + "\n";
  return text;
}

void writeJournal(const std::string& path, const std::string& text) {
  lp::paths::ensureFolder(std::filesystem::path(path).parent_path());
  // The folder is created first; the file is replaced atomically with mode 0600.
  lp::files::writeAtomically(path, text, 0600);
}

}  // namespace

void RunJournal::writeLocked() {
  // Writes nothing while closed, so the carry journal is never overwritten by a late change.
  if (!open_) return;
  std::string text = std::string(kOpenLine) + "\n";
  for (const auto& [kind, path] : files_) text += std::string(1, kind) + "\t" + path + "\n";
  for (const auto& output : outputs_) text += claimLine(output);
  // After the first line, read() sorts lines by their kind character alone, so their order here
  // does not matter to it.
  text += handoverLines(lines_) + episodeLines('D', downloaded_) + episodeLines('V', converted_);
  writeJournal(path_, text);
}

void RunJournal::carryOver(const std::string& path, const std::vector<Downloaded>& downloaded,
                           const std::vector<std::string>& lines) {
  // Nothing to carry: the journal file goes, so the next start finds no journal.
  if (downloaded.empty() && lines.empty()) {
    ::unlink(path.c_str());
    return;
  }
  writeJournal(path, std::string(kCarryLine) + "\n" + handoverLines(lines) + episodeLines('D', downloaded));
}

bool RunJournal::read(const std::string& path, Contents& contents) {
  std::string bytes;
  // Reset first, so a caller sees default contents whenever the read fails.
  contents = {};
  if (!lp::files::readAll(path, bytes)) return false;
  std::istringstream in(bytes);
  std::string line;
  // Any first line but the open or carry line fails the read.
  if (!std::getline(in, line) || (line != kOpenLine && line != kCarryLine)) return false;
  contents.open = line == kOpenLine;
  while (std::getline(in, line)) {
    // Lines shorter than three characters or without a tab after the kind are skipped, as are
    // unknown kinds and claim lines that fail to parse.
    if (line.size() < 3 || line[1] != '\t') continue;
    std::string value = line.substr(2);
    switch (line[0]) {
      case kTemporary: contents.temporaries.push_back(value); break;
      case kClaimLine:
        if (clipkit::OutputClaim claim; parseClaim(value, claim)) contents.outputs.push_back(std::move(claim));
        break;
      case kNameOnlyOutputLine: contents.outputs.push_back(clipkit::claimOf(value)); break;
      case kPlaceholder: contents.placeholders.push_back(value); break;
      case 'L': contents.lines.push_back(value); break;
      case 'D':
      case 'V':
        // Split at the first tab into URL and file; a line without a second tab is dropped.
        if (size_t tab = value.find('\t'); tab != std::string::npos)
          (line[0] == 'D' ? contents.downloaded : contents.converted)
              .push_back({value.substr(0, tab), value.substr(tab + 1)});
        break;
      default: break;
    }
  }
  return true;
}

bool FinishInterruptedRun(const std::string& journalPath, feeds::FeedSettings& settings) {
  RunJournal::Contents run;
  // An unreadable or unknown journal is deleted, and recovery goes on with the default contents.
  if (!RunJournal::read(journalPath, run)) ::unlink(journalPath.c_str());
  std::string feedFolder = settings.rssFolder();
  if (!run.open) {
    // Lines a closed journal carries wait for addfilelist.txt: each start tries them again.
    if (!run.lines.empty())
      RunJournal::carryOver(journalPath, run.downloaded, AppendAddFileLines(feedFolder, run.lines));
    return false;
  }
  // Temporaries are removed only directly inside a channel folder of the current feed folder.
  for (const auto& temporary : run.temporaries)
    if (insideChannelFolder(temporary, feedFolder)) feeds::RemoveEnclosureTemporary(temporary);
  // Only what still is the dead run's own goes: a video converted meanwhile under a freed number
  // stays.
  std::vector<clipkit::OutputClaim> outputs = run.outputs;
  // Placeholders join the outputs as claims made from their name alone.
  for (const auto& placeholder : run.placeholders) outputs.push_back(clipkit::claimOf(placeholder));
  for (const auto& output : outputs)
    if (insideSaveFolder(output.output) || insideChannelFolder(output.output, feedFolder))
      clipkit::removeLeftOutput(output);
  // Waiting lines are retried before the store is touched; those still unsent are carried at the
  // end.
  const std::vector<std::string> keptLines = AppendAddFileLines(feedFolder, run.lines);

  // A finished download whose file is still there is the user's whatever the store shows yet
  // (the run may have ended before writing it back, or while converting it).
  std::vector<RunJournal::Downloaded> downloads;
  // Only downloads whose file still exists directly inside a channel folder are kept.
  for (const auto& download : run.downloaded)
    if (insideChannelFolder(download.file, feedFolder) && isFile(download.file)) downloads.push_back(download);
  auto converted = [&](const std::string& url) {
    return std::find_if(run.converted.begin(), run.converted.end(), [&](const auto& entry) { return entry.url == url; });
  };
  // The output a conversion finished, as the write-back would have recorded it.
  auto convertedFile = [&](const feeds::CRSSItemInfo& item) {
    auto found = converted(item.itemUrl);
    return found != run.converted.end() && isFile(found->file) ? found->file : std::string();
  };
  {
    feeds::CRSSMamager manager(feeds::FeedRole::FeedTray, settings);
    auto downloadedFile = [&](const feeds::CRSSItemInfo& item) {
      for (const auto& [url, file] : downloads)
        if (url == item.itemUrl) return file;
      return std::string();
    };
    // An item is recovered when it is new with a kept download for its URL, or when it is in
    // either tray state; any other stored state is left as it is.
    auto recovered = [&](const feeds::CRSSItemInfo& item, std::string& file) {
      int state = item.itemStatus;
      if (state != feeds::kItemNew && state != feeds::kItemTrayDownloading && state != feeds::kItemTrayConverting)
        return false;
      file = downloadedFile(item);
      return !file.empty() || state != feeds::kItemNew;
    };
    auto changes = [&](const feeds::CRSSItemInfo& item, std::string& file) {
      std::string output = convertedFile(item);
      // Also counts a finished output that differs from the stored one, so a channel is claimed
      // only when one of its items will change.
      return recovered(item, file) || (!output.empty() && output != item.itemConvertPath);
    };
    for (int index = 0; index < manager.GetChannelCount(); ++index) {
      feeds::ChannelPtr channel = manager.GetChannel(index);
      if (!channel) continue;
      std::string file;
      if (std::none_of(channel->items.begin(), channel->items.end(),
                       [&](const feeds::ItemPtr& item) { return changes(*item, file); }))
        continue;
      feeds::CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
      if (!claim.Claim()) continue;
      for (const auto& item : channel->items) {
        if (std::string output = convertedFile(*item); !output.empty()) item->itemConvertPath = output;
        if (!recovered(*item, file)) continue;
        // An interrupted conversion leaves its source downloaded (8 becomes 2).
        if (!file.empty()) item->itemVideoPath = file;
        // With a file, or coming from the converting state, the item becomes downloaded; a tray
        // download with no kept file goes back to new.
        bool downloaded = !file.empty() || item->itemStatus == feeds::kItemTrayConverting;
        item->itemStatus = downloaded ? feeds::kItemDownloaded : feeds::kItemNew;
        item->itemDownloadedPercent = 0;
      }
      // Once claimed, the channel is written even if only conversion paths changed.
      channel->WriteChannelXml(channel->userDefXmlName);
    }
    manager.ClearChannels();  // nothing unclaimed is written on the way out
  }
  // The status files are reset as a stop leaves them, and the auto-stop file is written.
  for (const char* name : {kAutoUpdateFile, kVideoNameFile, kDownloadingFile, kVideoUrlFile})
    handover::RemoveStatusFile(StatusFilePath(name));
  handover::WriteStatusFile(StatusFilePath(kAutoStopFile), {});
  // A download no conversion ended, and that was not handed over itself, is the next run's to
  // convert: no later run chooses a known episode again.
  std::erase_if(downloads, [&](const RunJournal::Downloaded& download) {
    return converted(download.url) != run.converted.end() ||
           std::find(run.lines.begin(), run.lines.end(), download.file) != run.lines.end();
  });
  // The carry journal now holds the surviving downloads and unsent lines, or is unlinked when both
  // are empty; true tells the caller an open run was finished.
  RunJournal::carryOver(journalPath, downloads, keptLines);
  return true;
}

}  // namespace lp::feedtray
