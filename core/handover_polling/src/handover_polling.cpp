#include "handover_polling/handover_polling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "handover/handover.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"
#include "settings/settings_store.h"

namespace lp::handover {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeedCycleMutex = lp::kFeedCycleName;
constexpr size_t kMaxHandedPathBytes = 4096;

// The TAB-separated fields of a line, as views into it; at most max, the last one then holds
// the rest of the line.
template <size_t max>
size_t splitTabs(std::string_view line, std::array<std::string_view, max>& fields) {
  size_t count = 0;
  for (;;) {
    const size_t end = count + 1 == max ? std::string_view::npos : line.find('\t');
    fields[count++] = line.substr(0, end);
    if (end == std::string_view::npos) return count;
    line.remove_prefix(end + 1);
  }
}

template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

// FeedTray writes the last four characters of the channel folder; like the feed store's channel
// number, they count as their leading decimal value ("lpha" is 0). At most four are read, so
// the value cannot overflow.
int channelNumber(std::string_view field) {
  char head[5] = {};
  field.copy(head, 4);
  return std::atoi(head);
}

bool carriesPath(ProgressFile kind, int state) {
  return state == 2 || state == (kind == ProgressFile::Conversions ? 8 : 7);
}

// A signal counts only as a regular file the gate passes in the folder it checked. Anything
// else at the name (a folder, a FIFO, a link, another account's file) is refused, said once
// with its repair, and not acted on.
bool isPresent(const lp::shared::CheckedFolder& folder, const char* name) {
  std::string why;
  const lp::Fd fd = folder.openFile(name, lp::shared::entry(name), O_RDONLY, &why);
  if (!fd.valid() && errno != ENOENT) lp::shared::reportRefusal(why);
  return fd.valid();
}

// Removes a status file that is there; anything else at its name (a FIFO, a folder, a link a
// member put there) is refused and said once with its repair, as isPresent says it, and stays.
void removePresent(const lp::shared::CheckedFolder& folder, const char* name) {
  if (isPresent(folder, name)) folder.remove(name);
}

}  // namespace

void ForEachProgressRecord(std::string_view text, ProgressFile kind, const fs::path& feedFolder,
                           const std::function<void(const ProgressRecord&)>& fn) {
  LineReader lines(text);
  std::string_view first, second;
  ProgressRecord record;
  // Two lines per record; a record torn off after its first line is none.
  while (lines.next(first) && lines.next(second)) {
    std::array<std::string_view, 6> fields;
    const size_t count = splitTabs(first, fields);
    record.state = 0;
    if (count < 3 || fields[1].empty() || !parseNumber(fields[2], record.state)) continue;
    record.channel = channelNumber(fields[0]);
    record.url = fields[1];
    record.percent = 0;
    if (count > 3 && !parseNumber(fields[3], record.percent)) record.percent = 0;
    record.size = 0;
    if (count > 4 && !parseNumber(fields[4], record.size)) record.size = 0;
    if (!second.empty() && !lp::files::isInside(std::string(second), feedFolder)) continue;
    record.path.clear();
    if (carriesPath(kind, record.state)) record.path = second;
    fn(record);
  }
}

void ForEachResultPair(std::string_view text,
                       const std::function<void(std::string_view path, std::string_view second)>& fn) {
  LineReader lines(text);
  std::string_view first, second;
  while (lines.next(first) && lines.next(second))
    if (!first.empty()) fn(first, second);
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
  folders.commonVideos = lp::shared::placeFolder(lp::shared::Place::CommonVideos);
  folders.commonData = lp::shared::placeFolder(lp::shared::Place::CommonAppData);
  char feed[kSettingsTextSize] = {};
  GetRssFolder(feed, sizeof feed);
  folders.feedFolder = feed;
  char save[kSettingsTextSize] = {};
  GetSaveFolder(save, sizeof save);
  folders.saveFolder = save;
  return folders;
}

struct HandOverPolling::Shared {
  explicit Shared(Options options) : options_(std::move(options)) {}

  // Waits up to ms for a stop; true when stopped.
  bool waitForStop(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  }

  void run(void (Shared::*cycle)()) {
    while (!stop_) {
      try {
        (this->*cycle)();
      } catch (...) {
        // A cycle that failed is tried again in the next one.
      }
      if (waitForStop(options_.periodMs)) break;
    }
  }

  // Whether a window and page are attached (none: no file is touched).
  bool attached() {
    std::lock_guard<std::mutex> use(windowUse_);
    return host_ && page_;
  }

  void attach(MainWindowHost* host, VideoPage* page) {
    std::lock_guard<std::mutex> use(windowUse_);
    host_ = host;
    page_ = page;
  }

  bool sendLine(const std::string& line, const std::vector<fs::path>& folders, bool downloaded);
  void recordedFileCycle();
  void feedImportCycle();
  // Applies FeedTray's status files in the common videos folder the gate checked; false where
  // the feed page is needed and missing (the cycle ends there).
  bool applyStatusFiles(const lp::shared::CheckedFolder& common, const PollingFolders& folders);

  void markFeedEnded() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      feedEnded_ = true;
    }
    wake_.notify_all();
  }

  bool waitForFeedEnd(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return feedEnded_; });
  }

  Options options_;
  std::mutex windowUse_;  // held while the window is used; host_ and page_ change under it
  MainWindowHost* host_ = nullptr;
  VideoPage* page_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool feedEnded_ = false;
};

HandOverPolling::HandOverPolling(Options options) : shared_(std::make_shared<Shared>(std::move(options))) {}

HandOverPolling::~HandOverPolling() {
  Stop();
  Join();
}

void HandOverPolling::Attach(MainWindowHost* host, VideoPage* page) { shared_->attach(host, page); }

void HandOverPolling::Start(MainWindowHost* host, VideoPage* page) {
  Attach(host, page);
  shared_->stop_ = false;
  shared_->feedEnded_ = false;
  recorded_ = std::thread([shared = shared_] { shared->run(&Shared::recordedFileCycle); });
  feed_ = std::thread([shared = shared_] {
    shared->run(&Shared::feedImportCycle);
    shared->markFeedEnded();
  });
}

void HandOverPolling::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex_);
    shared_->stop_ = true;
  }
  shared_->wake_.notify_all();
}

void HandOverPolling::Join() {
  if (recorded_.joinable()) recorded_.join();
  if (!feed_.joinable()) return;
  if (shared_->waitForFeedEnd(kFeedImportStopWaitMs)) {
    feed_.join();
    return;
  }
  shared_->attach(nullptr, nullptr);
  feed_.detach();
}

void HandOverPolling::RecordedFileCycle() { shared_->recordedFileCycle(); }
void HandOverPolling::FeedImportCycle() { shared_->feedImportCycle(); }

bool HandOverPolling::Shared::sendLine(const std::string& line, const std::vector<fs::path>& folders,
                                       bool downloaded) {
  if (stop_) return false;
  // A line that names no file of ours is dropped: it would add what no program of ours made.
  if (!IsAcceptableHandedPath(line, folders)) return true;
  const std::string plain = PlainHandedPath(line);
  // Opened once and read here, never on the UI thread: a FIFO put at the name since the check
  // would hold an open there for ever. The page gets what this one open read.
  const clipkit::SourceFile source = clipkit::SourceFile::openShared(plain);
  if (!source.valid()) return true;
  auto read = std::make_shared<ClipFacts>();
  if (options_.readClip) *read = options_.readClip(source);
  else Movie::ReadClip(source, read.get(), 0, 0, 0);
  // A recording handed over is a video one of our converters wrote; the page would look at
  // anything else as a picture by its name.
  if (!downloaded && read->support != 0) return true;
  const QString path = QString::fromStdString(plain);
  std::lock_guard<std::mutex> use(windowUse_);
  if (!host_) return false;
  const SendResult sent = downloaded ? host_->SendAddVideoFile(path, options_.sendTimeoutMs, &stop_, read)
                                     : host_->SendCopyData(path, options_.sendTimeoutMs, &stop_, read);
  return sent == SendResult::Delivered;
}

void HandOverPolling::Shared::recordedFileCycle() {
  if (!attached()) return;
  const PollingFolders folders = options_.folders();
  const std::vector<fs::path> allowed{folders.saveFolder};
  DeliverHandoverLines(
      folders.commonData / kRecordedFile,
      [&](const std::string& line) { return sendLine(line, allowed, false); }, kRecordedFileMutex, &stop_);
}

void HandOverPolling::Shared::feedImportCycle() {
  if (!attached()) return;
  auto mutex = lp::NamedMutex::create(kFeedCycleMutex, false);
  if (!mutex) return;
  const WaitResult wait = lp::waitStoppably(*mutex, &stop_);
  if (wait != WaitResult::Acquired && wait != WaitResult::Abandoned) return;
  struct Release {
    lp::NamedMutex& mutex;
    ~Release() { mutex.release(); }
  } release{*mutex};

  const PollingFolders folders = options_.folders();
  const lp::shared::CheckedFolder common = lp::shared::openCheckedFolder(folders.commonVideos);
  if (common.valid() && !applyStatusFiles(common, folders)) return;
  const std::vector<fs::path> allowed{folders.saveFolder, folders.feedFolder};
  DeliverHandoverLines(folders.feedFolder / kAddFileListFile, [&](const std::string& line) {
    if (!sendLine(line, allowed, true)) return false;
    // One video every period, as the page takes them.
    waitForStop(options_.periodMs);
    return true;
  }, nullptr, &stop_);
}

bool HandOverPolling::Shared::applyStatusFiles(const lp::shared::CheckedFolder& common,
                                               const PollingFolders& folders) {
  const bool running = options_.feedUpdateRunning ? options_.feedUpdateRunning() : IsFeedUpdateRunning();
  if (!running) {
    // Left from a run that has ended.
    removePresent(common, kDownloadingFile);
    removePresent(common, kVideoUrlFile);
  }
  const std::shared_ptr<FeedPickUp> pickUp = options_.pickUp ? options_.pickUp() : nullptr;
  if (isPresent(common, kAutoStopFile)) {
    if (pickUp) pickUp->ResetBackgroundItemStates();
    common.remove(kAutoStopFile);
  }
  // Where the feed page is needed and missing, the cycle ends there.
  if (isPresent(common, kAutoUpdateFile)) {
    if (!pickUp) return false;
    common.remove(kAutoUpdateFile);
    std::string text;
    common.readFile(kVideoNameFile, lp::shared::entry(kVideoNameFile), text);
    ForEachResultPair(text, [&](std::string_view path, std::string_view second) {
      if (second == kNoConvert) pickUp->FindItemByVideoPath(std::string(path));
      else pickUp->MarkItemConverted(std::string(path), std::string(second));
    });
    // FeedTray writes the results before the marker: they go only once applied.
    removePresent(common, kVideoNameFile);
    pickUp->RequestReload();
    removePresent(common, kVideoUrlFile);
  }
  const bool conversions = isPresent(common, kVideoUrlFile);
  if (conversions || isPresent(common, kDownloadingFile)) {
    if (!pickUp) return false;
    const char* name = conversions ? kVideoUrlFile : kDownloadingFile;
    std::string text;
    common.readFile(name, lp::shared::entry(name), text);
    const ProgressFile kind = conversions ? ProgressFile::Conversions : ProgressFile::Downloads;
    ForEachProgressRecord(text, kind, folders.feedFolder, [&](const ProgressRecord& r) {
      pickUp->ApplyItemProgress(r.url, r.channel, r.state, r.percent, r.path, conversions ? -1 : r.size);
    });
  }
  return true;
}

}  // namespace lp::handover
