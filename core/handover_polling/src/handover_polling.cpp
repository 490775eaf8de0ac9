#include "handover_polling/handover_polling.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "handover/handover.h"
#include "platform/files.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

namespace lp::handover {

namespace fs = std::filesystem;

namespace {

constexpr char kFeedCycleMutex[] = "Global\\Lumaport 3 AutoUpdateEvent";
constexpr size_t kMaxHandedPathBytes = 4096;

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find('\t', start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

template <typename T>
bool parseNumber(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

bool carriesPath(ProgressFile kind, int state) {
  return state == 2 || state == (kind == ProgressFile::Conversions ? 8 : 7);
}

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

bool isPresent(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<ProgressRecord> ParseProgressRecords(const std::string& text, ProgressFile kind,
                                                 const fs::path& feedFolder) {
  std::vector<ProgressRecord> records;
  const std::vector<std::string> lines = HandoverLines(text);
  // Two lines per record; a record torn off after its first line is none.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::vector<std::string> fields = splitTabs(lines[i]);
    ProgressRecord record;
    if (fields.size() < 3 || !parseNumber(fields[0], record.channel) || fields[1].empty() ||
        !parseNumber(fields[2], record.state))
      continue;
    record.url = fields[1];
    if (fields.size() > 3 && !parseNumber(fields[3], record.percent)) record.percent = 0;
    if (fields.size() > 4 && !parseNumber(fields[4], record.size)) record.size = 0;
    const std::string& path = lines[i + 1];
    if (!path.empty() && !lp::files::isInside(path, feedFolder)) continue;
    if (carriesPath(kind, record.state)) record.path = path;
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::pair<std::string, std::string>> ParseResultPairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::vector<std::string> lines = HandoverLines(text);
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (!lines[i].empty()) pairs.emplace_back(lines[i], lines[i + 1]);
  }
  return pairs;
}

bool IsAcceptableHandedPath(const std::string& line, const std::vector<fs::path>& folders) {
  if (line.empty() || line.front() != '/' || line.size() >= kMaxHandedPathBytes) return false;
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) return false;
  struct stat st {};
  if (::lstat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const fs::path& folder : folders)
    if (!folder.empty() && lp::files::isInside(line, folder)) return true;
  return false;
}

std::string PlainHandedPath(const std::string& line) {
  const fs::path plain = fs::path(line).lexically_normal();
  struct stat given {}, normal {};
  if (::lstat(line.c_str(), &given) == 0 && ::lstat(plain.c_str(), &normal) == 0 && given.st_dev == normal.st_dev &&
      given.st_ino == normal.st_ino)
    return plain.string();
  return line;
}

PollingFolders SettingsFolders() {
  PollingFolders folders;
  folders.commonVideos = lp::paths::commonVideos();
  folders.commonData = lp::paths::commonAppData();
  char feed[kSettingsTextSize] = {};
  GetRssFolder(feed, sizeof feed);
  folders.feedFolder = feed;
  char save[kSettingsTextSize] = {};
  GetSaveFolder(save, sizeof save);
  folders.saveFolder = save;
  return folders;
}

HandOverPolling::HandOverPolling(Options options) : options_(std::move(options)) {}

HandOverPolling::~HandOverPolling() {
  Stop();
  Join();
}

void HandOverPolling::Attach(MainWindowHost* host, VideoPage* page) {
  host_ = host;
  page_ = page;
}

void HandOverPolling::Start(MainWindowHost* host, VideoPage* page) {
  Attach(host, page);
  stop_ = false;
  recorded_ = std::thread([this] { run(&HandOverPolling::RecordedFileCycle); });
  feed_ = std::thread([this] { run(&HandOverPolling::FeedImportCycle); });
}

void HandOverPolling::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void HandOverPolling::Join() {
  if (recorded_.joinable()) recorded_.join();
  if (feed_.joinable()) feed_.join();
}

bool HandOverPolling::waitForStop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void HandOverPolling::run(void (HandOverPolling::*cycle)()) {
  while (!stop_) {
    try {
      (this->*cycle)();
    } catch (...) {
      // A cycle that failed is tried again in the next one.
    }
    if (waitForStop(options_.periodMs)) break;
  }
}

bool HandOverPolling::sendLine(const std::string& line, const std::vector<fs::path>& folders, bool downloaded) {
  if (stop_) return false;
  // A line that names no file of ours is dropped: it would add what no program of ours made.
  if (!IsAcceptableHandedPath(line, folders)) return true;
  const QString path = QString::fromStdString(PlainHandedPath(line));
  const SendResult sent = downloaded ? host_->SendAddVideoFile(path, options_.sendTimeoutMs, &stop_)
                                     : host_->SendCopyData(path, options_.sendTimeoutMs, &stop_);
  return sent == SendResult::Delivered;
}

void HandOverPolling::RecordedFileCycle() {
  if (!host_ || !page_) return;
  const PollingFolders folders = options_.folders();
  const std::vector<fs::path> allowed{folders.saveFolder};
  DeliverHandoverLines(
      folders.commonData / kRecordedFile,
      [&](const std::string& line) { return sendLine(line, allowed, false); }, kRecordedFileMutex, &stop_);
}

void HandOverPolling::FeedImportCycle() {
  if (!host_ || !page_) return;
  auto mutex = lp::NamedMutex::create(kFeedCycleMutex, false);
  if (!mutex) return;
  for (;;) {
    if (stop_) return;
    const WaitResult wait = mutex->wait(kStopSliceMs);
    if (wait == WaitResult::Acquired || wait == WaitResult::Abandoned) break;
    if (wait != WaitResult::Timeout) return;
  }
  struct Release {
    lp::NamedMutex& mutex;
    ~Release() { mutex.release(); }
  } release{*mutex};

  const PollingFolders folders = options_.folders();
  const fs::path& common = folders.commonVideos;
  const bool running = options_.feedUpdateRunning ? options_.feedUpdateRunning() : IsFeedUpdateRunning();
  if (!running) {
    // Left from a run that has ended.
    removeFile(common / kDownloadingFile);
    removeFile(common / kVideoUrlFile);
  }
  const std::shared_ptr<FeedPickUp> pickUp = options_.pickUp ? options_.pickUp() : nullptr;
  if (isPresent(common / kAutoStopFile)) {
    if (pickUp) pickUp->ResetBackgroundItemStates();
    removeFile(common / kAutoStopFile);
  }
  // Where the feed page is needed and missing, the cycle ends there.
  if (isPresent(common / kAutoUpdateFile)) {
    if (!pickUp) return;
    removeFile(common / kAutoUpdateFile);
    std::string text;
    ReadStatusFile(common / kVideoNameFile, text);
    for (const auto& [path, second] : ParseResultPairs(text)) {
      if (second == kNoConvert) pickUp->FindItemByVideoPath(path);
      else pickUp->MarkItemConverted(path, second);
    }
    // FeedTray writes the results before the marker: they go only once applied.
    removeFile(common / kVideoNameFile);
    pickUp->RequestReload();
    removeFile(common / kVideoUrlFile);
  }
  const bool conversions = isPresent(common / kVideoUrlFile);
  if (conversions || isPresent(common / kDownloadingFile)) {
    if (!pickUp) return;
    std::string text;
    const ProgressFile kind = conversions ? ProgressFile::Conversions : ProgressFile::Downloads;
    ReadStatusFile(common / (conversions ? kVideoUrlFile : kDownloadingFile), text);
    for (const ProgressRecord& r : ParseProgressRecords(text, kind, folders.feedFolder))
      pickUp->ApplyItemProgress(r.url, r.channel, r.state, r.percent, r.path, conversions ? -1 : r.size);
  }
  const std::vector<fs::path> allowed{folders.saveFolder, folders.feedFolder};
  DeliverHandoverLines(folders.feedFolder / kAddFileListFile, [&](const std::string& line) {
    if (!sendLine(line, allowed, true)) return false;
    // One video every period, as the page takes them.
    waitForStop(options_.periodMs);
    return true;
  });
}

}  // namespace lp::handover
