#include "feed_tray/run_journal.h"

#include "feed_tray/status_files.h"
#include "feeds/enclosure_fetch.h"
#include "feeds/rss_manager.h"
#include "handover/handover.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

#include <unistd.h>

#include <sstream>

namespace lp::feedtray {

namespace {

constexpr char kOpenLine[] = "run";

bool insideChannelFolder(const std::string& path, const std::string& feedFolder) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return !feedFolder.empty() && lp::files::isInside(folder, feedFolder) &&
         std::filesystem::weakly_canonical(folder.parent_path()) ==
             std::filesystem::weakly_canonical(feedFolder);
}

bool insideSaveFolder(const std::string& path) {
  char save[kSettingsTextSize] = {};
  GetSaveFolder(save, sizeof save);
  return save[0] != '\0' && lp::files::isInside(path, save);
}

}  // namespace

std::string RunJournal::defaultPath() {
  return (lp::paths::appData() / "FeedTray" / "run.journal").string();
}

RunJournal::RunJournal(std::string path) : path_(std::move(path)) {}

void RunJournal::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  files_.clear();
  lines_.clear();
  writeLocked();
}

void RunJournal::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  files_.clear();
  lines_.clear();
  ::unlink(path_.c_str());
}

void RunJournal::add(Kind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.emplace(kind, path);
  writeLocked();
}

void RunJournal::remove(Kind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = files_.find({kind, path});
  if (found == files_.end()) return;
  files_.erase(found);
  writeLocked();
}

void RunJournal::setPendingLines(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  lines_ = lines;
  writeLocked();
}

void RunJournal::writeLocked() {
  if (!open_) return;
  std::string text = std::string(kOpenLine) + "\n";
  for (const auto& [kind, path] : files_) text += std::string(1, kind) + "\t" + path + "\n";
  for (const auto& line : lines_) text += "L\t" + line + "\n";
  lp::paths::ensureFolder(std::filesystem::path(path_).parent_path());
  lp::files::writeAtomically(path_, text, 0600);
}

bool RunJournal::read(const std::string& path, Contents& contents) {
  std::string bytes;
  contents = {};
  if (!lp::files::readAll(path, bytes)) return false;
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line) || line != kOpenLine) return false;
  contents.open = true;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[1] != '\t') continue;
    std::string value = line.substr(2);
    switch (line[0]) {
      case kTemporary: contents.temporaries.push_back(value); break;
      case kOutput: contents.outputs.push_back(value); break;
      case kPlaceholder: contents.placeholders.push_back(value); break;
      case 'L': contents.lines.push_back(value); break;
      default: break;
    }
  }
  return true;
}

bool FinishInterruptedRun(const std::string& journalPath, feeds::FeedSettings& settings) {
  RunJournal::Contents run;
  if (!RunJournal::read(journalPath, run) || !run.open) {
    ::unlink(journalPath.c_str());
    return false;
  }
  std::string feedFolder = settings.rssFolder();
  for (const auto& temporary : run.temporaries)
    if (insideChannelFolder(temporary, feedFolder)) feeds::RemoveEnclosureTemporary(temporary);
  for (const auto* files : {&run.outputs, &run.placeholders})
    for (const auto& file : *files)
      if (insideSaveFolder(file) || insideChannelFolder(file, feedFolder)) {
        ::unlink(file.c_str());
        ::unlink((file + ".tmp").c_str());
      }
  if (!feedFolder.empty())
    for (const auto& line : run.lines)
      handover::AppendHandoverLine(feedFolder + "/" + kAddFileListFile, line);

  {
    feeds::CRSSMamager manager(feeds::FeedRole::FeedTray, settings);
    for (int index = 0; index < manager.GetChannelCount(); ++index) {
      feeds::ChannelPtr channel = manager.GetChannel(index);
      if (!channel) continue;
      bool touched = false;
      for (const auto& item : channel->items)
        touched = touched || item->itemStatus == feeds::kItemTrayDownloading ||
                  item->itemStatus == feeds::kItemTrayConverting;
      if (!touched) continue;
      feeds::CheckChannelState claim(manager.GetRssFolder(), channel->userDefXmlName, &manager);
      if (!claim.Claim()) continue;
      for (const auto& item : channel->items) {
        if (item->itemStatus == feeds::kItemTrayDownloading) {
          item->itemStatus = feeds::kItemNew;
          item->itemDownloadedPercent = 0;
        } else if (item->itemStatus == feeds::kItemTrayConverting) {
          item->itemStatus = feeds::kItemDownloaded;
          item->itemDownloadedPercent = 0;
        }
      }
      channel->WriteChannelXml(channel->userDefXmlName);
    }
    manager.ClearChannels();  // nothing unclaimed is written on the way out
  }
  for (const char* name : {kAutoUpdateFile, kVideoNameFile, kDownloadingFile, kVideoUrlFile})
    ::unlink(StatusFilePath(name).c_str());
  handover::WriteStatusFile(StatusFilePath(kAutoStopFile), {});
  ::unlink(journalPath.c_str());
  return true;
}

}  // namespace lp::feedtray
