/*
 * Carries outside input onto the UI thread. Lines arriving at the instance endpoint run the
 * activate callback through postCall. Paths sent by the hand-over threads reach a VideoPage member
 * through sendCall. The shared closing flag stops both once shutdown begins.
 */
#include "window_doors.h"

#include "brindle/message_box.h"
#include "platform/endpoint.h"
#include "platform/ui_call.h"
#include "stage_pages.h"
#include "startup/instance.h"

namespace lp {

WindowDoors::WindowDoors(QObject* window, const StagePages& pages, const std::atomic<bool>& closing)
    : window_(window), pages_(pages), closing_(closing) {}

WindowDoors::~WindowDoors() = default;

void WindowDoors::OpenEndpoint(std::function<void()> activate) {
  endpoint_ = std::make_unique<CommandEndpoint>(
      startup::instanceEndpointPath(), [this, activate = std::move(activate)](const std::string& line, uid_t) {
        // Every other line is ignored, and the sender's uid is not used.
        if (line == startup::kActivateCommand) postCall(window_, activate);
      });
}

void WindowDoors::CloseEndpoint() { endpoint_.reset(); }

void WindowDoors::StartHandOver(MainWindowHost* host) {
  // When the program's parts supply no factory, no threads start and HandOverRunning stays false.
  if (!mainWindowParts().makeHandOverThreads) return;
  handOver_ = mainWindowParts().makeHandOverThreads();
  if (handOver_) handOver_->Start(host, pages_.video());
}

void WindowDoors::StopHandOver() {
  {
    // Stop and Join run inside this scope, so message boxes the workers wait on get answered and
    // Join can return. The threads are released only after the scope ends.
    ScopedMessageClosing boxesClosed;
    if (handOver_) {
      handOver_->Stop();
      handOver_->Join();
    }
  }
  handOver_.reset();
}

SendResult WindowDoors::SendPath(const QString& path, std::shared_ptr<ClipFacts> read, int timeoutMs,
                                 const std::atomic<bool>* stop,
                                 void (VideoPage::*add)(const QString&, const std::shared_ptr<ClipFacts>&)) {
  // Closing is tested before the call is queued and again on the UI thread, because shutdown can
  // begin in between. An empty path or a missing video page drops the call.
  if (closing_.load()) return SendResult::NoReceiver;
  return sendCall(
      window_,
      [this, path, read, add] {
        if (closing_.load() || path.isEmpty()) return;
        if (VideoPage* video = pages_.video()) (video->*add)(path, read);
      },
      timeoutMs, stop);
}

}  // namespace lp
