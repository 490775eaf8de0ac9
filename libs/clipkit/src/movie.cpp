// Movie: starts, the worker thread, notices to the owner, Stop, and the calls around a run.
#include "internal.h"
#include "free_room.h"
#include "output_file.h"

#include "clipkit/tv_source.h"
#include "fileprops/movie_settings_file.h"
#include "mediamodule/media_api.h"
#include "platform/drive_table.h"
#include "platform/shared_names.h"
#include "platform/ui_call.h"

#include <QObject>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/frame.h>  // the frame's fields only: FFmpeg's functions run in the media module
}

namespace clipkit {

namespace {

// Null until SetTvSource stores a pointer, and it is never owned here. Each reader loads it once
// and handles null itself: ConverterRBCapsule refuses, IsValidRBCapsule answers 1 and
// ResolveContentID answers empty.
std::atomic<TvSource*> gTvSource{nullptr};

// A name of an open file itself for the readers that take a path: the kernel reaches that very
// file through it, whatever has become of the folders it was found in.
std::string nameOfOpenFile(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
// 2u << 20 is 2,097,152 bytes (2 MiB). prepareTarget refuses a target below this only when
// volumeRoom could measure the volume.
constexpr uint64_t kMinimumRoom = 2u << 20;

// "2006/01/15 10:20:30" -> "2006-01-15T10:20:30"; empty when it is no such date.
std::string isoDate(const char* text) {
  // A null text gives an empty date, so the job carries no date.
  if (!text) return {};
  // The time fields start at 0, so a date-only text such as "2006/01/15" (three fields read)
  // becomes "2006-01-15T00:00:00". y, mo and d are read only after n >= 3 has held, because ||
  // stops at the first true test.
  int y, mo, d, h = 0, mi = 0, s = 0;
  // sscanf returns how many fields it matched, counted from the left, so a time with a missing
  // seconds part yields n = 5 and s stays 0.
  int n = std::sscanf(text, "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  // The day is checked only against 1..31, not against its month, and 60 seconds is let through.
  if (n < 3 || y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 ||
      mi < 0 || mi > 59 || s < 0 || s > 60)
    return {};
  // The year is held to four digits by the range check, so the longest result is 19 characters
  // plus the terminator, well inside 32.
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// Pairs the file-name prefix that OutputFiles::reserve takes with the folder suffix that
// deviceFolder takes on a device drive.
struct Naming {
  const char* prefix;
  const char* suffix;
};

// For Transcode, qualityProfile(quality) must not be null, since it is dereferenced without a
// check. clipwright rejects an unknown quality before prepareTarget calls this.
Naming namingOf(JobMode mode, int quality, int codecClass) {
  if (mode == JobMode::Transcode) {
    const QualityProfile& p = *qualityProfile(quality);
    return {p.filePrefix, folderSuffix(p)};
  }
  // codecClass 1 and 2 have names of their own; every other value, zero and negatives included,
  // takes the default pair.
  switch (codecClass) {
    case 1: return {"MAQ0", "ANV01"};
    case 2: return {"MAV0", "ANV01"};
    default: return {"M4V0", "MNV01"};
  }
}

}  // namespace

TvSource* tvSource() { return gTvSource.load(); }

}  // namespace clipkit

using namespace clipkit;

// The notice is queued under the lock, and waiters are woken after it is released, so a woken
// take() does not block at once on the mutex.
void MovieNoticeQueue::onMovieNotice(unsigned msg, int code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({msg, code});
  }
  cv_.notify_all();
}

// The predicate guards against spurious wakeups. It returns false when timeoutMs passes with the
// queue still empty; otherwise it hands out notices first in, first out.
bool MovieNoticeQueue::take(Notice& out, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !notices_.empty(); }))
    return false;
  out = notices_.front();
  notices_.pop_front();
  return true;
}

namespace {
// A null owner gets no notice. A QObject owner gets the call posted to its own thread, and live is
// checked when the call runs, so a Movie destroyed in between drops the notice. Any other owner is
// called right on the worker thread.
void deliver(MovieNoticeSink* owner, const std::shared_ptr<std::atomic<bool>>& live, JobEnd end) {
  if (!owner) return;
  if (auto* target = dynamic_cast<QObject*>(owner)) {
    lp::postCall(target, [owner, live, end] {
      if (live->load()) owner->onMovieNotice(end.msg, end.code);
    });
  } else if (live->load()) {
    owner->onMovieNotice(end.msg, end.code);
  }
}
}  // namespace

// FFmpeg's logs are quieted as the media module is loaded.
Movie::Movie() : alive_(std::make_shared<std::atomic<bool>>(true)) {}

// alive_ is cleared first, so notices already posted are dropped. Then the worker is asked to stop
// and is joined, which blocks until the run ends.
Movie::~Movie() {
  alive_->store(false);
  if (shared_) shared_->stop.store(true);
  joinWorker();
}

// Joining the calling thread itself would throw std::system_error. That happens when a sink
// running on the worker destroys or stops the Movie, so the worker is detached instead.
void Movie::joinWorker() {
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();  // a sink on the worker
  else worker_.join();
}

// Each start gets a fresh ConvertShared, so the getters read the new run's state. The lambda
// copies job, shared, owner and live, so it needs nothing from this Movie after it starts. If the
// thread cannot be created, the reserved output is discarded and ERR_MOVIE_MEMORY is returned.
Err_Movie Movie::start(const std::string& source, const ConvertJob& job, MovieNoticeSink* owner,
                       std::string* outputPath) {
  std::shared_ptr<ConvertShared> shared = std::make_shared<ConvertShared>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_ = shared;
  }
  // The worker holds its own reference to the flag, so it can still check it after the Movie is
  // gone.
  auto live = alive_;
  try {
    worker_ = std::thread([job, shared, owner, live] {
      // Stays the failure notice when runJob throws.
      JobEnd end{WM_DRP_ERROR, MOVIE_DRP_FAILED};
      try {
        end = runJob(job, *shared);
      } catch (...) {  // out of memory: the output is not whole
        job.files->discard();
      }
      // Read before finished is set, so GetConvertFile and GetOutputClaim see the final answer
      // once the run has finished.
      shared->nothingKept.store(!job.files->committed());
      // The worker's reason is recorded only for an error end; GetFailureReason shows it once
      // finished is true.
      if (end.msg == WM_DRP_ERROR) shared->failure = job.files->refusal();
      if (job.files->committed()) completedHook(job.output);
      // Finished before the notice, so an owner may start again from its handler.
      shared->finished.store(true);
      deliver(owner, live, end);
    });
  } catch (...) {
    job.files->discard();
    return ERR_MOVIE_MEMORY;
  }
  // Filled only after the thread has started.
  if (outputPath) *outputPath = job.output.string();
  return ERR_MOVIE_NONE;
}

namespace {

// Common part of every start: target folder, room, reserved name. failure receives why a
// folder was refused when the code does not tell.
Err_Movie prepareTarget(ConvertJob& job, const char* driveText, bool toPC, const char* folderText,
                        int codecClass, int& maxNum, std::string& failure) {
  Naming naming = namingOf(job.mode, job.quality, codecClass);
  fs::path folder;
  std::error_code ec;
  // A drive text such as "E:" (a letter, then a colon) with toPC false targets the device folder
  // on that drive's root, and deviceFolder sets maxNum. Anything else writes to a folder on the
  // PC, where maxNum is 100.
  if (!toPC && driveText && driveText[0] && driveText[1] == ':') {
    fs::path root = lp::drives::rootOf(driveText[0]);
    if (root.empty() || !fs::is_directory(root, ec)) return ERR_MOVIE_NO_FOLDER;
    folder = deviceFolder(root, naming.suffix, maxNum);
  } else {
    // An empty or null folderText falls back to saveFolder().
    folder = folderText && *folderText ? fs::path(folderText) : saveFolder();
    maxNum = 100;
  }
  if (folder.empty()) return ERR_MOVIE_NO_FOLDER;
  // Opened once and held: every look at it goes through that descriptor, since the folder may be
  // the shared one, whose path a member may lead elsewhere at any moment (an output converted
  // before may not be handed over yet).
  lp::Fd held = openFolder(folder, &failure);
  // errno left by openFolder tells a missing folder (ENOENT, ENOTDIR) apart from other failures.
  if (!held.valid()) return errno == ENOENT || errno == ENOTDIR ? ERR_MOVIE_NO_FOLDER : ERR_MOVIE_FAILED;
  uint64_t freeBytes = 0, total = 0;
  // The room is measured through the descriptor's /proc path, so it is the volume of the folder
  // actually held. Example: 1 MiB free is below 2 MiB, which gives ERR_MOVIE_NO_ROOM.
  if (volumeRoom(nameOfOpenFile(held.get()), 0, freeBytes, total) && freeBytes < kMinimumRoom)
    return ERR_MOVIE_NO_ROOM;
  // A write-protected card or a folder this user may not write to is a target that cannot be
  // used: say so with its own code rather than the general failure, which blames the source.
  if (::faccessat(held.get(), ".", W_OK, 0) != 0) return ERR_MOVIE_NO_FOLDER;
  // reserve takes the descriptor over; a null result means no name could be reserved.
  job.files = OutputFiles::reserve(std::move(held), folder, naming.prefix);
  if (!job.files) return ERR_MOVIE_FAILED;
  job.output = job.files->output();
  job.temporary = job.files->temporary();
  return ERR_MOVIE_NONE;
}

}  // namespace

// A source that fails to open gives an invalid SourceFile, which clipwright reports as
// ERR_MOVIE_NO_SOURCE.
Err_Movie Movie::Clipwright(const char* file, _tagMP4CONV_PARAM* param, fileprops::CFileInfo* info,
                            bool copyOnly) {
  if (!file || !param) return ERR_MOVIE_PARAM;
  try {
    return Clipwright(SourceFile::open(file), param, info, copyOnly);
  } catch (...) {
    return ERR_MOVIE_MEMORY;
  }
}

// Turns any exception from clipwright, such as a failed allocation, into ERR_MOVIE_MEMORY.
Err_Movie Movie::Clipwright(const SourceFile& source, _tagMP4CONV_PARAM* param, fileprops::CFileInfo*,
                            bool copyOnly) {
  try {
    return clipwright(source, param, copyOnly);
  } catch (...) {
    return ERR_MOVIE_MEMORY;
  }
}

// stopMutex_ keeps Stop and ReleaseTransCode from joining while a new worker is being set up.
// forgetLastStart runs before every check, so even a refused start (busy, no source) leaves the
// getters empty.
Err_Movie Movie::clipwright(const SourceFile& source, _tagMP4CONV_PARAM* param, bool copyOnly) {
  if (!param) return ERR_MOVIE_PARAM;
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  forgetLastStart();
  if (worker_.joinable()) {
    // A conversion still running refuses a new start; a finished one is joined.
    if (shared_ && !shared_->finished.load()) return ERR_MOVIE_BUSY;
    joinWorker();
  }
  if (!source.valid()) return ERR_MOVIE_NO_SOURCE;
  ConvertJob job;
  // The run holds the file by a descriptor of its own: the caller may close its source at once.
  job.sourceFile = std::make_shared<const lp::Fd>(::fcntl(source.fd(), F_DUPFD_CLOEXEC, 0));
  if (!job.sourceFile->valid()) return ERR_MOVIE_MEMORY;
  // The worker reads through the /proc path of its duplicate, so a rename or removal of the source
  // path does not affect the run.
  job.source = nameOfOpenFile(job.sourceFile->get());
  // copyOnly wins; otherwise quality -1 means Remux and any other value means Transcode. Example:
  // quality 3 with copyOnly false gives Transcode at profile 3.
  job.mode = copyOnly ? JobMode::Copy : param->quality == -1 ? JobMode::Remux : JobMode::Transcode;
  job.quality = job.mode == JobMode::Transcode ? param->quality : -1;
  if (job.mode == JobMode::Transcode && !qualityProfile(job.quality)) return ERR_MOVIE_PARAM;
  if (job.mode == JobMode::Transcode) profileRates(job.quality, job.videoKbps, job.audioKbps);
  // A sound value outside 0..2 becomes 0.
  job.sound = param->sound >= 0 && param->sound <= 2 ? param->sound : 0;
  job.squeezed = param->squeezed;
  // A negative start is clamped to 0. A positive length gives an end: start 5000 with length 10000
  // ends at 15000. Length 0 or less gives -1, which runs to the source's end.
  job.startMs = std::max<int64_t>(0, param->start);
  job.endMs = param->length > 0 ? job.startMs + param->length : -1;
  job.lastPiece = param->lastPiece != 0;
  if (param->title) job.title = param->title;
  job.date = isoDate(param->dateText);
  // A copy always takes the whole source, whatever span was asked for.
  if (job.mode == JobMode::Copy) job.startMs = 0, job.endMs = -1;
  int num = 100;
  std::string failure;
  Err_Movie r = prepareTarget(job, param->driveText, param->toPC != 0, param->saveFolder,
                              param->codecClass, num, failure);
  // The refusal reason is kept for GetFailureReason, since no worker runs to give one.
  if (r != ERR_MOVIE_NONE) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
    return r;
  }
  {
    // Recorded before the worker starts, so the getters already answer for this run when the
    // owner's first notice arrives.
    std::lock_guard<std::mutex> lock(mutex_);
    outputPath_ = job.output.string();
    claim_ = job.files->claim();
    outputFolder_.reset(::fcntl(job.files->folder(), F_DUPFD_CLOEXEC, 0));
    maxNum_ = num;
  }
  // The path and notices are recorded above, so no outputPath is asked for here.
  return start(source.path(), job, param->notifyWindow, nullptr);
}

// The capsule must have state 0 and a clip the TV source can resolve; otherwise, or with no TV
// source at all, the result is ERR_MOVIE_PROTECTED.
Err_Movie Movie::ConverterRBCapsule(_tagMP4CONV_PARAM* param) {
  if (!param) return ERR_MOVIE_PARAM;
  forgetLastStart();
  TvSource* tv = tvSource();
  std::string clip, title;
  if (!tv || tv->capsuleState(param->capsuleId) != 0 || !tv->capsuleClip(param->capsuleId, clip, title))
    return ERR_MOVIE_PROTECTED;
  return Clipwright(clip.c_str(), param, nullptr, false);
}

namespace {
// Builds the parameters from the user's saved movie settings, always sending the output to the PC
// save folder. folder and title back the c_str pointers in p, so they must live until Clipwright
// returns.
Err_Movie blocklessStart(Movie& movie, const SourceFile& source, std::string& outputPath,
                         MovieNoticeSink* owner, int64_t startMs, int64_t lengthMs) {
  outputPath.clear();
  fileprops::MovieSettings settings;
  fileprops::readMovieSettingsFile(settings);
  _tagMP4CONV_PARAM p;
  // A saved quality outside 0..8 falls back to 0.
  p.quality = settings.quality >= 0 && settings.quality <= 8 ? settings.quality : 0;
  p.toPC = 1;
  std::string folder = saveFolder().string();
  p.saveFolder = folder.c_str();
  p.notifyWindow = owner;
  p.sound = settings.sound;
  p.squeezed = settings.squeezed;
  p.start = startMs;
  // A length of 0 converts to the end. Longer lengths are clamped to INT32_MAX so the narrowing
  // cast cannot wrap.
  p.length = (int32_t)std::clamp<int64_t>(lengthMs, 0, INT32_MAX);
  // Titled as a conversion from the main window is, by the source's name (the episode's, the
  // recording's); the muxer makes it text.
  const std::string title = fs::path(source.path()).stem().string();
  p.title = title.c_str();
  Err_Movie r = movie.Clipwright(source, &p, nullptr, false);
  // On success GetMp4FilePath returns the path recorded by clipwright for this start.
  if (r == ERR_MOVIE_NONE) outputPath = movie.GetMp4FilePath();
  return r;
}
}  // namespace

Err_Movie Movie::ConverterRSSVideo(const char* source, std::string& outputPath, MovieNoticeSink* owner) {
  // A null source becomes "", which fails to open and is reported as ERR_MOVIE_NO_SOURCE; the
  // whole source is converted.
  return blocklessStart(*this, SourceFile::open(source ? source : ""), outputPath, owner, 0, 0);
}

Err_Movie Movie::ConverterRecordedMCE(const char* source, std::string& outputPath,
                                      MovieNoticeSink* owner, int64_t startMs, int64_t lengthMs) {
  return ConverterRecordedMCE(SourceFile::open(source ? source : ""), outputPath, owner, startMs, lengthMs);
}

Err_Movie Movie::ConverterRecordedMCE(const SourceFile& source, std::string& outputPath, MovieNoticeSink* owner,
                                      int64_t startMs, int64_t lengthMs) {
  return blocklessStart(*this, source, outputPath, owner, startMs, lengthMs);
}

Err_Movie Movie::ConverterVideo(const char* source, std::string& outputPath, MovieNoticeSink* owner) {
  return ConverterVideo(SourceFile::open(source ? source : ""), outputPath, owner);
}

Err_Movie Movie::ConverterVideo(const SourceFile& source, std::string& outputPath, MovieNoticeSink* owner) {
  return blocklessStart(*this, source, outputPath, owner, 0, 0);
}

// Answers 0 when nothing has been started.
int64_t Movie::GetPos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shared_ ? shared_->pos.load() : 0;
}

// Returns 0 with the picture in buffer, -1 with no picture or a size outside 1..4096, and -2 when
// copying or scaling fails for lack of memory. size is 0 on every failure.
int Movie::GetCurrentImage(std::vector<uint8_t>& buffer, int& size, int width, int height) {
  std::shared_ptr<ConvertShared> shared;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared = shared_;
  }
  size = 0;
  if (!shared || width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
  // The worker hands its pictures over under frameMutex: a reference is taken when the lock is
  // free, else the last one taken is shown again; the scaling runs outside it.
  std::lock_guard<std::mutex> shown(shared->shownMutex);
  AVFrame* previous = nullptr;
  bool cloneFailed = false;
  {
    // try_to_lock means the caller never waits for the worker. When the worker holds the lock, the
    // shownFrame already held is scaled again.
    std::unique_lock<std::mutex> lock(shared->frameMutex, std::try_to_lock);
    if (lock.owns_lock()) {
      previous = std::exchange(shared->shownFrame, nullptr);
      if (shared->lastFrame && shared->lastFrame->data[0]) {
        shared->shownFrame = cloneFrame(shared->lastFrame);
        cloneFailed = !shared->shownFrame;
      }
    }
  }
  // Freed after frameMutex is released, so the worker is not held up by the free.
  if (previous) freeFrame(previous);
  if (cloneFailed) return -2;
  if (!shared->shownFrame) return -1;
  try {
    if (!frameToDib(shared->shownFrame, 1, 1, width, height, buffer)) return -1;
  } catch (...) {
    return -2;
  }
  size = (int)buffer.size();
  return 0;
}

// Blocks until the worker has ended. A Stop with no worker, or a second Stop, returns at once.
void Movie::Stop() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shared_) shared_->stop.store(true);
  }
  joinWorker();
}

// Joins first, so the worker no longer touches lastFrame. Then both frames are freed under both
// locks, taken in the same order as GetCurrentImage takes them.
void Movie::ReleaseTransCode() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  joinWorker();
  std::lock_guard<std::mutex> lock(mutex_);
  if (shared_) {
    std::lock_guard<std::mutex> shownLock(shared_->shownMutex);
    std::lock_guard<std::mutex> frameLock(shared_->frameMutex);
    if (shared_->lastFrame) freeFrame(shared_->lastFrame);
    if (shared_->shownFrame) freeFrame(shared_->shownFrame);
  }
}

std::string Movie::GetConvertFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty once the run has given up its output.
  return shared_ && shared_->nothingKept.load() ? std::string() : outputPath_;
}

std::string Movie::GetMp4FilePath() const { return GetConvertFile(); }

clipkit::OutputClaim Movie::GetOutputClaim() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Names the run gave up are nobody's: their inode numbers may already be a new file's.
  return shared_ && shared_->nothingKept.load() ? clipkit::OutputClaim{} : claim_;
}

// Each call returns a fresh duplicate that the caller owns, or an empty Fd when no folder is held
// or the run kept nothing.
lp::Fd Movie::GetOutputFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outputFolder_.valid() || (shared_ && shared_->nothingKept.load())) return {};
  return lp::Fd(::fcntl(outputFolder_.get(), F_DUPFD_CLOEXEC, 0));
}

// Clears the previous start's results. The worker's failure is cleared only once it has finished,
// because a running worker still writes it.
void Movie::forgetLastStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  outputPath_.clear();
  claim_ = {};
  outputFolder_.reset();
  failure_.clear();
  if (shared_ && shared_->finished.load()) shared_->failure.clear();
}

// A refusal from preparation takes precedence. Without one, the worker's reason is given only
// after it has finished; while it runs the answer is empty.
std::string Movie::GetFailureReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty() && shared_ && shared_->finished.load()) return shared_->failure;
  return failure_;
}

// 100 for a folder on the PC; for a device drive, the value set by deviceFolder.
int Movie::GetMaxNum() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxNum_;
}

// Reads the settings file on every call, so changes to it are seen at once.
int Movie::GetCurrentMode() {
  fileprops::MovieSettings settings;
  fileprops::readMovieSettingsFile(settings);
  return settings.quality;
}

std::string Movie::GetErrMsg(int code) {
  switch (code) {
    case MOVIE_END_DONE: return "The conversion ended.";
    case MOVIE_END_STOPPED: return "The conversion was stopped; the output made so far is kept.";
    case MOVIE_END_SIZE_LIMIT: return "The output reached the 4 GB file size limit.";
    case MOVIE_DRP_SOURCE_BROKEN: return "The source video could not be read.";
    case MOVIE_DRP_UNSAFE_RENAME: return "The file system of the target cannot rename the output safely there.";
    default: return "The video could not be converted.";
  }
}

// Returns the seconds of output that fit the room. Bytes times 8 over kbit/s gives ms: 96,000,000
// bytes at 768 kbit/s gives 1,000,000 ms, which is 1000 s. A drive without a root, a volume that
// cannot be measured or no room gives 0.
int64_t Movie::GetDivieDuration(const char* drive, int bitRateClass) {
  fs::path folder;
  if (drive && drive[0] && drive[1] == ':') {
    folder = lp::drives::rootOf(drive[0]);
    if (folder.empty()) return 0;
  } else {
    folder = saveFolder();
  }
  uint64_t freeBytes = 0, total = 0;
  if (!volumeRoom(folder, 0, freeBytes, total)) return 0;
  double room = fittingBytes(freeBytes, total);
  if (room <= 0) return 0;
  // The batches pass the source's bit-rate class for most sources, yet convert at the user's
  // profile: its rates are what the output is written at.
  int videoKbps = 0, audioKbps = 0;
  profileRates(userMovieQuality(), videoKbps, audioKbps);
  int rate = videoKbps + audioKbps;
  if (rate <= 0) {
    // No profile: the outputs are copies of their sources, of which only the class is known.
    static const int kClassRate[4] = {768, 384, 192, 96};
    // A class outside 0..3 uses the highest rate, giving the shortest estimate.
    rate = bitRateClass >= 0 && bitRateClass <= 3 ? kClassRate[bitRateClass] : 768;
  }
  int64_t ms = (int64_t)(room * 8.0 / rate);
  return std::max<int64_t>(0, ms / 1000);
}

namespace {
// A span needs a non-negative start, and either a positive length or the last part, which runs to
// the end.
bool isSpan(int64_t position, int64_t partLength, bool lastPart) {
  return position >= 0 && (lastPart || partLength > 0);
}
}  // namespace

// -1 means the source is not a regular file; -16 means a bad target or span, or an exception.
// Otherwise divide's result is returned.
int Movie::DivideMP4(const char* source, const char* target, int64_t& position, int64_t partLength,
                     bool lastPart, const char* title) {
  try {
    if (!source || !isRegularFile(source)) return -1;
    if (!target || !*target || !isSpan(position, partLength, lastPart)) return -16;
    return divide(source, OutputFiles::beside(target), position, partLength, lastPart, title);
  } catch (...) {
    return -16;
  }
}

// Cuts [position, position + partLength), or to the end for the last part, into files and commits
// it. position becomes the start remux actually used only on success. -17 means the target cannot
// rename the output safely; on any failure the output is discarded.
int Movie::divide(const char* source, const std::shared_ptr<OutputFiles>& files, int64_t& position,
                  int64_t partLength, bool lastPart, const char* title) {
  if (!files) return -16;
  reservedHook(files->output());
  int64_t end = lastPart ? -1 : position + partLength;
  int64_t actual = position;
  RemuxRequest request;
  request.source = source;
  request.output = files->fd();
  request.startMs = position;
  request.endMs = end;
  // Asks remux to start at a key picture after the requested position, so the start it reports may
  // differ from position.
  request.keyStartAfter = true;
  request.title = title ? title : "";
  request.keepMarker = true;
  int r = remux(request, &actual);
  if (r == kRemuxSpanAfterEnd) r = -16;  // a position after the last picture divides nothing
  if (r == 0 && !files->commit()) r = files->commitError() == MOVIE_DRP_UNSAFE_RENAME ? -17 : -16;
  if (r != 0) {
    files->discard();
    return r;
  }
  position = actual;
  return 0;
}

// --- Sources opened once ---------------------------------------------------------------------------

namespace {

// The file name of folder, opened once without following a link; only a regular file (a FIFO
// would block a reader). Invalid otherwise.
lp::Fd openInFolder(int folder, const char* name, int access) {
  // A name containing '/' could reach outside the folder, so it is refused with EINVAL, as are a
  // bad descriptor and an empty name.
  if (folder < 0 || !name || !*name || std::strchr(name, '/')) {
    errno = EINVAL;
    return {};
  }
  // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK lets a FIFO open without waiting
  // for a writer, so fstat can then reject it.
  lp::Fd file(::openat(folder, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return {};
  }
  return file;
}

}  // namespace

// Unlike openInFolder, this follows links in the path. The path is stored only when the file
// opened as a regular file.
SourceFile SourceFile::open(const std::string& path) {
  SourceFile source;
  lp::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return source;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return source;
  }
  source.file_ = std::move(file);
  source.path_ = path;
  return source;
}

// Needs an absolute path that ends in a file name. The folder is opened through
// lp::shared::openFolder, and the name is then opened relative to it without following a link.
SourceFile SourceFile::openShared(const std::string& path) {
  const fs::path file(path);
  if (!file.is_absolute() || !file.has_filename()) {
    errno = EINVAL;
    return {};
  }
  sourceOpeningHook(file);
  const lp::Fd folder = lp::shared::openFolder(file.parent_path());
  if (!folder.valid()) return {};
  return openAt(folder.get(), file.filename().string(), path);
}

// The *At readers pass an empty path, so path() stays empty for them.
SourceFile SourceFile::openAt(int folder, const std::string& name, std::string path) {
  SourceFile source;
  source.file_ = openInFolder(folder, name.c_str(), O_RDONLY);
  if (source.file_.valid()) source.path_ = std::move(path);
  return source;
}

// Gives the path-taking readers the file this object already holds.
std::string SourceFile::name() const { return nameOfOpenFile(file_.get()); }

int Movie::IsSupport(const SourceFile& source) {
  if (source.valid()) return IsSupport(source.name().c_str());
  // Depends on errno as left by the failed open: 4 when the file or a folder is missing, 1
  // otherwise.
  return errno == ENOENT || errno == ENOTDIR ? 4 : 1;
}

int Movie::GetMovieMetaData(const SourceFile& source, MovieMetaData* record) {
  return source.valid() ? GetMovieMetaData(source.name().c_str(), record) : 1;
}

int Movie::ReadClip(const SourceFile& source, ClipFacts* facts, int pictureWidth, int pictureHeight,
                    int64_t positionMs) {
  // For an invalid source, facts is reset and carries IsSupport's code, and -1 is returned.
  if (source.valid()) return ReadClip(source.name().c_str(), facts, pictureWidth, pictureHeight, positionMs);
  const int support = IsSupport(source);
  if (facts) {
    *facts = ClipFacts{};
    facts->support = support;
  }
  return -1;
}

int Movie::GetThumbnail(const SourceFile& source, int& width, int& height, int64_t positionMs,
                        std::vector<uint8_t>& bits, int& size) {
  // The outputs are cleared first, so a failure never leaves stale picture data.
  bits.clear();
  size = 0;
  return source.valid() ? GetThumbnail(source.name().c_str(), width, height, positionMs, bits, size) : -1;
}

int Movie::GetMovieMetaDataAt(int folder, const char* name, MovieMetaData* record) {
  return GetMovieMetaData(SourceFile::openAt(folder, name ? name : "", {}), record);
}

int Movie::GetMP4MetaDataAt(int folder, const char* name, MovieMetaData* record) {
  const SourceFile source = SourceFile::openAt(folder, name ? name : "", {});
  return source.valid() ? GetMP4MetaData(source.name().c_str(), record) : 1;
}

int Movie::GetThumbnailAt(int folder, const char* name, int& width, int& height, int64_t positionMs,
                          std::vector<uint8_t>& bits, int& size) {
  return GetThumbnail(SourceFile::openAt(folder, name ? name : "", {}), width, height, positionMs, bits, size);
}

int Movie::CreateMP4AddFilesAt(int folder, const char* name, const uint8_t* bits, int size, int width,
                               int height) {
  // Opened read-write without following a link; -1 when the file cannot be opened.
  const lp::Fd file = openInFolder(folder, name, O_RDWR);
  return file.valid() ? lp::media::call<&lp::media::Api::coverArtInto>(-1, file.get(), bits, size, width, height)
                      : -1;
}

// The target folder is duplicated, so OutputFiles owns a descriptor of its own while the caller
// keeps folder.
int Movie::DivideMP4At(int folder, const char* source, const char* target, int64_t& position,
                       int64_t partLength, bool lastPart, const char* title) {
  try {
    const SourceFile file = SourceFile::openAt(folder, source ? source : "", {});
    if (!file.valid()) return -1;
    // A '/' in target would place the part outside folder, so it is refused with -16.
    if (!target || !*target || std::strchr(target, '/') || !isSpan(position, partLength, lastPart)) return -16;
    lp::Fd targetFolder(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    return divide(file.name().c_str(), OutputFiles::beside(std::move(targetFolder), target), position,
                  partLength, lastPart, title);
  } catch (...) {
    return -16;
  }
}

int Movie::IsValidRBCapsule(int capsuleId) {
  TvSource* tv = tvSource();
  // 1 when no TV source has been set.
  return tv ? tv->capsuleState(capsuleId) : 1;
}

std::string Movie::ResolveContentID(const char* contentId) {
  TvSource* tv = tvSource();
  return tv && contentId ? tv->resolveContentId(contentId) : std::string();
}

int Movie::GetAllUsersInfoFileName(std::string& path) {
  // Always answers an empty path with 0.
  path.clear();
  return 0;
}

// The pointer is not owned here; the caller must keep it alive while any Movie may use it.
void Movie::SetTvSource(TvSource* source) { gTvSource.store(source); }
