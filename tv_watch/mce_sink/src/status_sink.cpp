/*
 * Watches the media library's status reports for recordings and queues each finished recording
 * file for conversion. The library makes sinks through the static factory, each sink makes
 * sessions, and every session reports to the sink's one shared CCommunicator. A Recording tag set
 * true records the recording folder's matching files as candidates under mutex_, and a later Stop
 * tag starts a thread that polls until one candidate is finished and queues it. g_liveObjects
 * counts sinks, sessions and server locks for CanUnload, and a sink's destructor joins the polling
 * threads.
 */
#include "mce_sink/status_sink.h"

#include "mce_sink/conv_task_queue.h"
#include "media_center/media_center.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lp::mce {

using namespace ::mce;
using std::chrono::seconds;

namespace {

// Sinks, sessions and server locks alive: the library may go only when none is.
std::atomic<long> g_liveObjects{0};

// Example: a file created 25 s after the start matches, and one created 31 s before it does not.
constexpr seconds kMatchWindow{30};  // either side of the reference time, bounds included
constexpr size_t kMaxRecordPathChars = 260;
constexpr std::string_view kRecordingExtension = ".dvr-ms";

bool within(TimePoint time, TimePoint reference) {
  const auto distance = time > reference ? time - reference : reference - time;
  return distance <= kMatchWindow;
}

// Seconds and nanoseconds from statx are summed, then cast to the clock's duration, which
// truncates when that duration is coarser.
TimePoint fromTimespec(int64_t sec, uint32_t nsec) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(sec) +
                                                                   std::chrono::nanoseconds(nsec)));
}

// Compares the last seven characters case-insensitively, so "Show.DVR-MS" matches; a name shorter
// than the extension never does.
bool isRecordingName(std::string_view name) {
  if (name.size() < kRecordingExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kRecordingExtension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    // Only ASCII capitals are folded; other bytes must match exactly.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kRecordingExtension[i]) return false;
  }
  return true;
}

// A regular file's times, without following a link: birth time where the file system keeps
// one, else the modification time.
struct FileFacts {
  TimePoint created;
  TimePoint modified;
  int64_t size = 0;
};

// Fails, leaving facts untouched, when the path is missing, unreadable or not a regular file; a
// symbolic link counts as not regular because it is not followed.
bool regularFileFacts(const std::string& path, FileFacts& facts) {
  struct statx stx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    return false;
  if (!S_ISREG(stx.stx_mode)) return false;
  facts.modified = fromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // The birth time is asked for, but only the returned mask says whether the file system gave it.
  facts.created = (stx.stx_mask & STATX_BTIME)
                      ? fromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                      : facts.modified;
  facts.size = static_cast<int64_t>(stx.stx_size);
  return true;
}

// The recorder holds an exclusive flock while it writes; a shared one succeeds only after.
bool recorderLetGo(const std::string& path) {
  // O_NOFOLLOW makes a link at the path fail the check, and O_NONBLOCK keeps the open itself from
  // waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB returns at once while the recorder's exclusive lock is held; the shared lock goes with
  // the close.
  const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

struct RecInfo {
  std::string folder;
  TimePoint start;
  TimePoint event;
};

class IRecCallback {
 public:
  virtual void OnRecStart(const RecInfo& info) = 0;
  virtual void OnRecStop(const RecInfo& info) = 0;

 protected:
  ~IRecCallback() = default;
};

// Keeps the candidate files per folder and one polling thread per stop. It must be owned by a
// shared_ptr, as the sink's make_shared does, for shared_from_this to work.
class CCommunicator : public IRecCallback, public std::enable_shared_from_this<CCommunicator> {
 public:
  explicit CCommunicator(StopTiming timing) : timing_(std::move(timing)) {}

  // The folder's entry is made even when the folder cannot be opened, and emplace keeps the first
  // creation time of a name that is already a candidate, so a repeated start adds only new files.
  void OnRecStart(const RecInfo& info) override {
    std::lock_guard lock(mutex_);
    Candidates& candidates = folders_[info.folder];
    DIR* dir = opendir(info.folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (!isRecordingName(name)) continue;
      FileFacts facts;
      if (!regularFileFacts(info.folder + "/" + name, facts)) continue;
      if (within(facts.created, info.start)) candidates.emplace(name, facts.created);
    }
    closedir(dir);
  }

  void OnRecStop(const RecInfo& info) override {
    // Whether a task is queued depends on the monitor's state at the stop, not when the file is
    // found; previousTry starts empty.
    StopRecord record{IsMonitorRunning(), info.folder, info.start, info.event, {}};
    std::lock_guard lock(workersMutex_);
    try {
      // The thread shares the communicator, so a sink released meanwhile leaves it whole.
      workers_.emplace_back([self = shared_from_this(), record = std::move(record)]() mutable {
        self->WaitRecordedFile(record);
      });
    } catch (const std::exception&) {
      // No thread: the stop is dropped and its candidate stays, as a file never finished.
    }
  }

  // The threads are taken out under the lock and joined outside it, so an OnRecStop arriving
  // meanwhile is not blocked by the join.
  void JoinWorkers() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(workersMutex_);
      workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
  }

 private:
  using Candidates = std::map<std::string, TimePoint>;  // name -> creation time, name order

  struct StopRecord {
    bool queueFlag;
    std::string folder;
    TimePoint start;
    TimePoint stop;
    std::map<std::string, FileFacts> previousTry;  // "finished" means unchanged since then
  };

  // Each look comes after a sleep, and after tries looks without success the stop is given up
  // silently. Example: 3 tries of 10 s make the last look about 30 s after the stop.
  void WaitRecordedFile(StopRecord& record) {
    for (int attempt = 0; attempt < timing_.tries; ++attempt) {
      std::this_thread::sleep_for(timing_.interval);
      if (timing_.beforeLook) timing_.beforeLook();
      if (TryQueueRecordedFile(record)) return;
    }
  }

  // Candidates are tried in name order and the first finished one wins; with queueFlag false it is
  // erased without being queued.
  bool TryQueueRecordedFile(StopRecord& record) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(record.folder);
    if (folder == folders_.end()) return false;
    for (auto candidate = folder->second.begin(); candidate != folder->second.end();
         ++candidate) {
      const std::string path = record.folder + "/" + candidate->first;
      if (!IsRecordedFile(path, candidate->second, record)) continue;
      // A path that could not be stored stays a candidate for the next try.
      if (record.queueFlag && !QueueConvTask(path)) return false;
      folder->second.erase(candidate);
      return true;
    }
    return false;
  }

  static bool IsRecordedFile(const std::string& path, TimePoint created, StopRecord& record) {
    FileFacts facts;
    if (!regularFileFacts(path, facts)) return false;
    // The creation time is the one seen at the start scan, while the modification time is read
    // now. Example: a stop at 10:30:00 accepts a file last written at 10:29:45.
    if (!within(created, record.start) || !within(facts.modified, record.stop)) return false;
    if (!recorderLetGo(path)) return false;
    const auto previous = record.previousTry.find(path);
    // The first look at a path only records its size and time, so a file counts as finished on the
    // second look at the earliest, and only if neither value changed in between.
    const bool unchanged = previous != record.previousTry.end() &&
                           previous->second.size == facts.size &&
                           previous->second.modified == facts.modified;
    record.previousTry[path] = facts;
    return unchanged;
  }

  const StopTiming timing_;
  std::mutex mutex_;  // the candidate sets
  std::map<std::string, Candidates> folders_;
  std::mutex workersMutex_;
  std::vector<std::thread> workers_;
};

// An I4 counts only when it holds VARIANT_TRUE (-1), so an I4 of 1 is not true.
bool equalsTrue(const VARIANT& value) {
  return (value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE) ||
         (value.vt == VT_I4 && value.lVal == VARIANT_TRUE);
}

// One interface of the library's objects with its reference count: the last Release deletes.
template <class Interface, const GUID& Iid>
class ComObject : public Interface {
 public:
  // Virtual so that delete this in Release destroys the derived session or sink.
  virtual ~ComObject() = default;
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    // A successful query adds a reference that the caller must release.
    if (iid == IID_IUnknown || iid == Iid) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1: the creator holds the first reference.
  std::atomic<ULONG> references_{1};
};

class CStatusSink;

class CMediaStatusSession final : public ComObject<IMediaStatusSession, IID_IMediaStatusSession> {
 public:
  CMediaStatusSession(CStatusSink* sink, std::shared_ptr<CCommunicator> callback, Clock clock);
  ~CMediaStatusSession() override;

  // The clock is read once, so every tag of one call gets the same time. Tags are handled in array
  // order; a call with more tags than properties handles the earlier tags and then fails.
  HRESULT MediaStatusChange(const TagArray* tags, const VariantArray* properties) override {
    const TimePoint now = clock_();
    if (!tags || !properties) return E_POINTER;
    if ((!tags->items && tags->count) || (!properties->items && properties->count))
      return E_INVALIDARG;
    for (uint32_t i = 0; i < tags->count; ++i) {
      if (i >= properties->count) return DISP_E_BADINDEX;
      const VARIANT& property = properties->items[i];
      if (tags->items[i] == MSPROPTAG_Stop && equalsTrue(property)) OnStopTag(now);
      if (tags->items[i] == MSPROPTAG_Recording && equalsTrue(property)) OnRecordingTag(now);
    }
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }

 private:
  // Ignored while the monitor is not running or the record path is missing or too long; a later
  // Recording tag replaces the start and folder and rescans.
  void OnRecordingTag(TimePoint now) {
    if (!IsMonitorRunning()) return;
    const std::string folder = ReadRecordPath();
    if (folder.empty()) return;
    recordingSeen_ = true;
    start_ = now;
    folder_ = folder;
    callback_->OnRecStart({folder_, now, now});
  }
  void OnStopTag(TimePoint now) {
    // recordingSeen_ stays set, so each further Stop tag starts another wait for the same start.
    if (recordingSeen_) callback_->OnRecStop({folder_, start_, now});
  }

  CStatusSink* sink_;
  std::shared_ptr<CCommunicator> callback_;
  Clock clock_;
  bool recordingSeen_ = false;
  TimePoint start_;
  std::string folder_;
};

class CStatusSink final : public ComObject<IMediaStatusSink, IID_IMediaStatusSink> {
 public:
  CStatusSink(Clock clock, StopTiming timing)
      : clock_(std::move(clock)), communicator_(std::make_shared<CCommunicator>(std::move(timing))) {
    ++g_liveObjects;
  }
  // May block until every polling thread has used up its tries.
  ~CStatusSink() override {
    communicator_->JoinWorkers();
    --g_liveObjects;
  }

  HRESULT Initialize() override { return S_OK; }
  HRESULT CreateSession(IMediaStatusSession** session) override {
    if (!session) return E_POINTER;
    *session = new (std::nothrow) CMediaStatusSession(this, communicator_, clock_);
    return *session ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Clock clock_;
  std::shared_ptr<CCommunicator> communicator_;
};

// A session keeps its sink, so the sink's threads are joined only after every session went.
CMediaStatusSession::CMediaStatusSession(CStatusSink* sink, std::shared_ptr<CCommunicator> callback,
                                         Clock clock)
    : sink_(sink), callback_(std::move(callback)), clock_(std::move(clock)) {
  sink_->AddRef();
  ++g_liveObjects;
}

CMediaStatusSession::~CMediaStatusSession() {
  // The communicator share goes first, since the sink's Release may be the last one and run the
  // join.
  callback_.reset();
  sink_->Release();
  --g_liveObjects;
}

class CStatusSinkFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: references are not counted, server locks are.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The new sink holds one reference. The query adds the caller's and the Release drops the
  // creation one, so a failed query deletes the sink.
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IMediaStatusSink* sink = nullptr;
    try {
      sink = CreateStatusSink();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    const HRESULT result = sink->QueryInterface(iid, out);
    sink->Release();
    return result;
  }
  HRESULT LockServer(int32_t lock) override {
    // Locks count as live objects, so CanUnload stays false while any lock is held.
    lock ? ++g_liveObjects : --g_liveObjects;
    return S_OK;
  }
};

}  // namespace

// The monitor counts as running while its named mutex exists.
bool IsMonitorRunning() { return lp::NamedMutex::exists(lp::kMceMonitorRunningName); }

std::string ReadRecordPath() {
  const lp::reg::Key key = lp::reg::Key::open(lp::reg::Hive::LocalMachine, kMediaCenterRecordingKey);
  std::string folder;
  // Empty when the key or value is missing or unreadable.
  if (!key.valid() || key.readString("RecordPath", folder) != lp::reg::Status::Ok) return {};
  // A Windows path of up to 260 characters: count characters, not bytes.
  size_t characters = 0;
  // Counts every byte that is not a UTF-8 continuation byte: "é" is two bytes but one character.
  for (const unsigned char c : folder) characters += (c & 0xC0) != 0x80;
  return characters <= kMaxRecordPathChars ? folder : std::string();
}

bool IsQueuedRecordingAcceptable(const std::string& path) {
  // Requires an absolute path without control characters.
  if (path.empty() || path[0] != '/') return false;
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return false;
  const std::filesystem::path file(path);
  const std::string folder = ReadRecordPath();
  FileFacts facts;
  // The file must lie directly in the current record folder: with folder /rec, /rec/a.dvr-ms
  // passes, while /rec/sub/a.dvr-ms and /rec/../rec/a.dvr-ms do not match. It must also be a
  // regular file, not a link.
  return !folder.empty() && isRecordingName(file.filename().string()) &&
         (std::filesystem::path(folder) / file.filename()).lexically_normal() == file &&
         regularFileFacts(path, facts);
}

IMediaStatusSink* CreateStatusSink(Clock clock, StopTiming timing) {
  // The caller owns the single reference the sink starts with.
  return new CStatusSink(std::move(clock), std::move(timing));
}

IClassFactory* StatusSinkFactory() {
  // One factory for the process, never deleted, hence its fixed reference counts.
  static CStatusSinkFactory factory;
  return &factory;
}

// True only when no sink, session or server lock is alive.
bool CanUnload() { return g_liveObjects.load() == 0; }

}  // namespace lp::mce
