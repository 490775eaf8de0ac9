#include "mce_tray/mce_tray_wnd.h"

#include "clipkit/left_output.h"
#include "mce_sink/conv_task_queue.h"
#include "mce_sink/status_sink.h"
#include "platform/global_names.h"
#include "platform/lock_holders.h"
#include "platform/stoppable_wait.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace lp::mcetray {

MceTrayWnd::MceTrayWnd(TrayIcon& tray, MceTrayHooks hooks, int pollMs, int exitHandoverWaitMs)
    : tray_(tray), hooks_(std::move(hooks)), exitHandoverWaitMs_(exitHandoverWaitMs) {
  poll_.setInterval(pollMs);
  connect(&poll_, &QTimer::timeout, this, &MceTrayWnd::PollQueuedRecording);
  tray_.onCommand = [this](int id) { OnCommand(id); };
  tray_.onActivated = [this] { hooks_.startMainProgram(); };
  // No shell announces its tray again: the view tells when one (re)appears.
  tray_.onTrayBack = [this] { tray_.setIcon(kTrayIcons[iconIndex_], converting_ ? kTipConverting : kTipIdle); };
}

MceTrayWnd::~MceTrayWnd() {
  // The elevated run is bounded (two minutes); its answer, posted to this object, is dropped.
  if (exitWaiter_.joinable()) exitWaiter_.join();
  // Ended by the session's end or a signal mid-conversion: the partial output goes as at a stop.
  if (converting_) endRecording(End::Requeued);
  movie_.reset();  // no notice after this
  // What this tray took and did not finish goes back to the queue, not counted as a try: a
  // logout is no fault of the recording. A take that answered after the loop ended is one.
  queue_.post(lp::kMceTaskLockName, [this] {
    if (inProgress_.empty() || !leftWhy_.empty()) return;
    if (lp::mce::ReturnInProgressTask(&leftWhy_)) inProgress_.clear();
  });
  finishHandover();
  tray_.onCommand = nullptr;
  tray_.onActivated = nullptr;
  tray_.onTrayBack = nullptr;
}

void MceTrayWnd::log(const std::string& message, const std::string& detail) const {
  if (hooks_.log) hooks_.log(message, detail);
}

void MceTrayWnd::Create() {
  // Before any take: the worker runs its steps in order.
  queue_.post(lp::kMceTaskLockName, [this] {
    std::string left;
    const lp::mce::LeftTask done = lp::mce::RequeueLeftTask(&left);
    lp::postCall(this, [this, done, left] {
      switch (done) {
        case lp::mce::LeftTask::Requeued: log("Recording left unconverted, queued again", left); break;
        case lp::mce::LeftTask::Dropped: log("Recording left unconverted twice, dropped", left); break;
        case lp::mce::LeftTask::None: break;
      }
    });
  });
  resetIcon();
  updateMenu();
  poll_.start();
}

void MceTrayWnd::PollQueuedRecording() {
  if (linesLeft_ && flushesOnTheWay_ == 0) flushHandover();  // lines an earlier one could not append
  sayWhoHoldsTheLock();
  if (converting_) {
    UpdateConvertProgress();
    return;
  }
  if (!hooks_.takeQueued || taking_) return;  // one recording at a time
  // A clear that failed (its lock held, its folder refused) is tried again before the next take.
  if (clearOwed_ && !clearing_) clearInProgress(*clearOwed_);
  taking_ = true;
  queue_.post(lp::kMceTaskLockName, [this, take = hooks_.takeQueued] {
    const std::optional<std::string> path = take();
    if (path) {
      // The in-progress file now holds this one: an entry whose clear failed is gone with it.
      inProgress_ = *path;
      leftWhy_.clear();
    }
    // The recording folder is one other accounts can write: the recording is opened once, here
    // off the UI thread, without following a link, and the conversion reads that open file.
    std::shared_ptr<const clipkit::SourceFile> source;
    if (path && lp::mce::IsQueuedRecordingAcceptable(*path))
      source = std::make_shared<const clipkit::SourceFile>(clipkit::SourceFile::openShared(*path));
    lp::postCall(this, [this, path, source] { onTaken(path, source); });
  });
}

void MceTrayWnd::onTaken(const std::optional<std::string>& path,
                         const std::shared_ptr<const clipkit::SourceFile>& source) {
  taking_ = false;
  if (path) clearOwed_.reset();
  // Taken after the window closed: the window's end puts it back in the queue.
  if (!path || closed_) return;
  if (!source || !source->valid()) {
    log("Queued path refused", *path);
    clearInProgress(*path);
    return;
  }
  start_conversion(*path, *source);
}

void MceTrayWnd::clearInProgress(const std::string& recording) {
  clearing_ = true;
  queue_.post(lp::kMceTaskLockName, [this, recording] {
    std::string why;
    const bool cleared = lp::mce::ClearInProgressTask(&why);
    if (cleared) inProgress_.clear();
    leftWhy_ = why;
    lp::postCall(this, [this, recording, cleared, why] {
      clearing_ = false;
      if (cleared) {
        clearOwed_.reset();
        return;
      }
      if (clearOwed_ != recording) log("Not cleared from the queue (" + why + ")", recording);
      clearOwed_ = recording;
    });
  });
}

void MceTrayWnd::flushHandover() {
  ++flushesOnTheWay_;
  queue_.post(lp::kRecordedFileLockName, [this] {
    const bool done = handover_.Flush(&handoverStop_);
    lp::postCall(this, [this, done] {
      --flushesOnTheWay_;
      linesLeft_ = !done;
    });
  });
}

void MceTrayWnd::sayWhoHoldsTheLock() {
  const std::optional<QueueWorker::Step> step = queue_.running();
  if (!step || !step->lock || step->since == waitSaid_ ||
      QueueWorker::Clock::now() - step->since < std::chrono::milliseconds(kQueueWaitNoticeMs))
    return;
  // A long step may as well be working under the lock (a long queue to read): it waits only
  // while another process owns the lock, and only then is there anyone to name; processes that
  // merely have its name open block nobody.
  const std::string holders = lp::describeHolders(lp::namedObjectOwners(step->lock));
  if (holders.empty()) return;
  waitSaid_ = step->since;
  const bool queue = std::string_view(step->lock) == lp::kMceTaskLockName;
  const std::string text = std::string("LpMceTray: waiting for ") +
                           (queue ? "the conversion queue's lock" : "the lock of TVOutPut.ini") +
                           ", held by " + holders +
                           (queue ? "; queued recordings are taken once it is released"
                                  : "; converted recordings are handed over once it is released");
  std::fprintf(stderr, "%s\n", text.c_str());
  syslog(LOG_WARNING, "%s", text.c_str());
}

void MceTrayWnd::finishHandover() {
  // The event loop is over: nobody waits for the tray any more, and what it converted must still
  // reach the main program. A line a lock held past the bound (or a refused file) kept back is
  // named, so the recording can still be added by hand.
  while (!queue_.waitIdle(std::chrono::milliseconds(lp::kStopSliceMs))) {
    sayWhoHoldsTheLock();
    const std::optional<QueueWorker::Step> step = queue_.running();
    if (step && step->lock && std::string_view(step->lock) == lp::kRecordedFileLockName &&
        QueueWorker::Clock::now() - step->since >= std::chrono::milliseconds(exitHandoverWaitMs_))
      handoverStop_ = true;
  }
  const auto say = [this](const std::string& text, const char* logged, const std::string& path) {
    std::fprintf(stderr, "LpMceTray: %s\n", text.c_str());
    syslog(LOG_WARNING, "%s", text.c_str());
    log(logged, path);
  };
  // Their recordings' queue entries are cleared all the same: converted again, they would only
  // leave second copies.
  for (const std::string& line : handover_.pending())
    say(line + " was converted but could not be added to " + lp::tvwatch::TvOutputPath(),
        "Converted, not handed over", line);
  if (!inProgress_.empty())
    say(inProgress_ + " stays in the conversion queue's in-progress file (" + leftWhy_ +
            "): the next start converts it again",
        "Left in progress", inProgress_);
}

void MceTrayWnd::start_conversion(const std::string& path, const clipkit::SourceFile& source) {
  movie_ = std::make_unique<Movie>();
  imageGrabbed_ = false;
  source_ = path;
  output_.clear();
  mode_ = Movie::GetCurrentMode();
  limit_ = lp::tvwatch::ConversionLimit(mode_);
  log("Called start_conversion", path);
  if (movie_->ConverterRecordedMCE(source, output_, this, 0, limit_) != ERR_MOVIE_NONE) {
    movie_.reset();
    clearInProgress(path);
    return;
  }
  convertingMutex_ = lp::NamedMutex::create(lp::kRecConvertingName, true);
  converting_ = true;
  updateMenu();
}

void MceTrayWnd::UpdateConvertProgress() {
  if (!movie_) return;
  iconIndex_ = (iconIndex_ + 1) % std::size(kTrayIcons);
  tray_.setIcon(kTrayIcons[iconIndex_], kTipConverting);
  const int64_t position = movie_->GetPos();
  if (!imageGrabbed_ && position > 0) {
    int size = 0;
    imageGrabbed_ = movie_->GetCurrentImage(grabbed_, size, kGrabWidth, kGrabHeight) >= 0;
  }
  if (position > limit_) movie_->Stop();
}

void MceTrayWnd::onMovieNotice(unsigned msg, int code) {
  if (!converting_) return;  // a converter ended by us owes no notice
  if (msg == WM_END_OF_TRANSCODE) {
    OnEndOfTranscode(code);
  } else if (msg == WM_DRP_ERROR) {
    log("Called OnDrpError");
    endRecording(End::Discarded);  // ends as a failed conversion does
  }
}

void MceTrayWnd::OnEndOfTranscode(int code) {
  switch (code) {
    case MOVIE_END_DONE: log("Finish"); break;
    case MOVIE_END_STOPPED: log("Disk Full Stop"); break;
    case MOVIE_END_SIZE_LIMIT: log("FAT Limit Stop"); break;
    default: log("OnEndOfTranscode: wParam=" + std::to_string(code)); break;
  }
  endRecording(code == MOVIE_END_DONE || code == MOVIE_END_STOPPED || code == MOVIE_END_SIZE_LIMIT
                   ? End::HandedOver
                   : End::Discarded);
}

void MceTrayWnd::endRecording(End end) {
  // Ended first, so the claim says whether the run kept its names.
  if (movie_) movie_->Stop();
  const clipkit::OutputClaim claim = movie_ ? movie_->GetOutputClaim() : clipkit::OutputClaim{};
  // Every step until the hand-over reaches the output through the folder it was written in.
  auto folder = std::make_shared<const lp::Fd>(movie_ ? movie_->GetOutputFolder() : lp::Fd{});
  movie_.reset();
  if (end == End::HandedOver) {
    lp::feedtray::OutputTools tools = lp::feedtray::OutputTools::real();
    tools.readMetaData = [](int in, const std::string& name, MovieMetaData& record) {
      return Movie::GetMovieMetaDataAt(in, name.c_str(), &record);
    };
    if (imageGrabbed_) {
      const std::vector<uint8_t> image = grabbed_;
      tools.embedThumbnail = [image](int in, const std::string& name) {
        Movie::CreateMP4AddFilesAt(in, name.c_str(), image.data(), static_cast<int>(image.size()), kGrabWidth,
                                   kGrabHeight);
      };
    }
    // On the worker: the output's files are media files, and TVOutPut.ini's lock may be held
    // elsewhere. The converting mutex stays held until the recording is handed over, the last
    // step of its conversion.
    queue_.post(nullptr, [this, folder, output = output_, mode = mode_, tools] {
      handover_.FinishOutput(folder->get(), output, mode, tools);
    });
    flushHandover();
    queue_.post(nullptr, [held = std::shared_ptr<lp::NamedMutex>(std::move(convertingMutex_))]() mutable {
      held.reset();
    });
  } else {
    // Only while its names still hold what the conversion wrote: the save folder is every
    // member's, and a converter that failed has given its names up already.
    clipkit::removeStoppedOutput(claim);
    convertingMutex_.reset();
  }
  if (end != End::Requeued) clearInProgress(source_);
  converting_ = false;
  resetIcon();
  updateMenu();
  if (closing_) closeWindow();
}

void MceTrayWnd::OnMceRecordStop() {
  log("Called OnMceRecordStop");
  if (converting_) endRecording(End::Discarded);  // the partial output goes
}

void MceTrayWnd::OnMceRecordExit() {
  log("Called OnMceRecordExit");
  if (!hooks_.runSelfElevated || exitWaiter_.joinable()) return;  // none, or already asked
  // The administrator prompt may stay open for two minutes: it is waited for off the UI
  // thread, so the icon, its menu and the conversion go on meanwhile.
  exitWaiter_ = std::thread([this, run = hooks_.runSelfElevated] {
    const bool granted = run("/deletelink");
    lp::postCall(this, [this, granted] { finishExit(granted); });
  });
}

void MceTrayWnd::finishExit(bool granted) {
  exitWaiter_.join();
  if (!granted) return;  // refused: the tray keeps running
  if (converting_) endRecording(End::Discarded);
  poll_.stop();
  SetMovieRecordCheck(0);
  closeWindow();
}

void MceTrayWnd::OnUninstallMessage() {
  if (hooks_.makeStartupLink) hooks_.makeStartupLink(false);
  if (converting_) {
    movie_->Stop();  // the stopped output is handed over as its notice (code 2) would
    endRecording(End::HandedOver);
  }
  closeWindow();
}

void MceTrayWnd::OnCommand(int commandId) {
  switch (commandId) {
    case kCmdOpenMainProgram: hooks_.startMainProgram(); break;
    case kCmdStopConversion: OnMceRecordStop(); break;
    case kCmdExit: OnMceRecordExit(); break;
    default: break;
  }
}

void MceTrayWnd::resetIcon() {
  iconIndex_ = 0;
  tray_.setIcon(kTrayIcons[0], kTipIdle);
}

void MceTrayWnd::updateMenu() {
  const bool admin = hooks_.isAdmin && hooks_.isAdmin();
  tray_.setCommandEnabled(kCmdExit, admin);
  tray_.setCommandEnabled(kCmdStopConversion, admin && converting_);
}

void MceTrayWnd::closeWindow() {
  if (closed_) return;  // closes once
  closed_ = true;
  poll_.stop();
  tray_.remove();
  if (hooks_.close) hooks_.close();
}

}  // namespace lp::mcetray
