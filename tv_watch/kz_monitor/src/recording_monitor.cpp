#include "kz_monitor/recording_monitor.h"

#include "clipkit/Movie.h"
#include "platform/global_names.h"
#include "platform/stoppable_wait.h"

#include <unistd.h>

#include <algorithm>

namespace lp::kzmon {

namespace {

// Every wait of a conversion thread is cut into slices this long, so a stop is seen at once.
constexpr int kSliceMs = 100;

}  // namespace

RecordingMonitor::RecordingMonitor(KorvoServer& server, KorvoNotify& notify,
                                   SleepInhibitor& inhibitor, lp::feedtray::OutputTools tools)
    : server_(server), notify_(notify), inhibitor_(inhibitor), tools_(std::move(tools)) {}

RecordingMonitor::~RecordingMonitor() { Stop(); }

int32_t RecordingMonitor::Start() {
  running_ = lp::NamedMutex::create(lp::kKorvoMonitorRunningName, true);
  if (!running_) return -1;
  stopping_ = false;
  const int32_t result = server_.Advise(this, cookie_);
  if (result < 0) {
    running_.reset();
    return result;
  }
  advised_ = true;
  return 0;
}

void RecordingMonitor::Stop() {
  if (advised_) server_.Unadvise(cookie_);  // first: no new recording after this
  advised_ = false;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  running_.reset();
}

int32_t RecordingMonitor::OnRecordingEvent(const std::vector<int32_t>& codes,
                                           const std::vector<int32_t>& values,
                                           const std::vector<std::string>& contentIds) {
  const size_t count = std::min({codes.size(), values.size(), contentIds.size()});
  std::lock_guard lock(threadsMutex_);
  if (stopping_) return 0;
  for (size_t i = 0; i < count; ++i) {
    if (codes[i] != kRecordingFinished && codes[i] != kRecordingFinishedAlt) continue;
    threads_.emplace_back([this, id = contentIds[i]] { ConvertRecordingThread(id); });
  }
  return 0;
}

bool RecordingMonitor::waitForTurn(lp::NamedMutex& converting) const {
  const WaitResult turn = lp::waitStoppably(converting, &stopping_);
  if (turn != WaitResult::Acquired && turn != WaitResult::Abandoned) return false;
  // The turn may come from a conversion the stop just ended: a recording still waiting when the
  // stop came never begins.
  if (!stopping_) return true;
  converting.release();
  return false;
}

void RecordingMonitor::ConvertRecordingThread(const std::string& contentId) {
  const std::string path = Movie::ResolveContentID(contentId.c_str());
  auto converting = lp::NamedMutex::create(lp::kRecConvertingName, false);
  if (!converting || !waitForTurn(*converting)) return;

  notify_.Post(KorvoNotify::kConversionStarted);
  {
    Movie movie;
    MovieNoticeQueue notices;
    std::string output;
    const int mode = Movie::GetCurrentMode();
    // The recording folder may be one other accounts can write: the recording is opened once,
    // without following a link, and converted from that open file.
    if (movie.ConverterVideo(clipkit::SourceFile::openShared(path), output, &notices) == ERR_MOVIE_NONE) {
      inhibitor_.take(SleepInhibitor::Lock::IdleBlock, "Converting a TV recording");
      const bool keep = watchConversion(movie, notices);
      inhibitor_.release(SleepInhibitor::Lock::IdleBlock);
      if (keep) {
        handover_.Finish(movie.GetOutputFolder().get(), output, mode, tools_);
      } else {
        // Only while its names still hold what the conversion wrote: the save folder is every
        // member's, and a converter that failed has given its names up already.
        clipkit::removeStoppedOutput(movie.GetOutputClaim());
      }
    }
  }
  handover_.Flush();  // lines an earlier hand-over could not append
  notify_.Post(KorvoNotify::kConversionEnded);
  converting->release();
}

bool RecordingMonitor::watchConversion(Movie& movie, MovieNoticeQueue& notices) {
  MovieNoticeQueue::Notice notice;
  bool stopped = false;
  // The first frame: a conversion that shows none in time is given up.
  const auto begun = std::chrono::steady_clock::now();
  while (movie.GetPos() == 0) {
    if (notices.take(notice, kSliceMs)) return notice.msg == WM_END_OF_TRANSCODE;
    if (stopping_) {
      movie.Stop();
      stopped = true;
      break;
    }
    if (std::chrono::steady_clock::now() - begun > startTimeout) {
      movie.Stop();
      return false;
    }
  }
  const int64_t limit = lp::tvwatch::ConversionLimit(Movie::GetCurrentMode());
  for (;;) {
    if (!stopped && (movie.GetPos() >= limit || stopping_)) {
      movie.Stop();  // the end notice follows; its output is handed over
      stopped = true;
    }
    if (!notices.take(notice, kSliceMs)) continue;
    if (notice.msg == WM_END_OF_TRANSCODE) return true;
    if (notice.msg == WM_DRP_ERROR) return false;
  }
}

}  // namespace lp::kzmon
