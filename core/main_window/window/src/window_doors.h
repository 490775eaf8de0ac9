// The main window's doors to other programs and threads: the instance endpoint, where a second
// start says "activate", and the hand-over threads with the sends of one video path they make
// to the video page. Nothing comes in once the window is closing.
#pragma once

#include "main_window/seams.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace lp {

class CommandEndpoint;
class StagePages;

class WindowDoors {
 public:
  // window: the receiver of the calls on the UI thread.
  WindowDoors(QObject* window, const StagePages& pages, const std::atomic<bool>& closing);
  ~WindowDoors();

  // activate runs on the UI thread at each "activate".
  void OpenEndpoint(std::function<void()> activate);
  void CloseEndpoint();

  // Starts the threads the program's parts make (none when they make none).
  void StartHandOver(MainWindowHost* host);
  bool HandOverRunning() const { return handOver_ != nullptr; }
  // Stops the threads and waits for them (HandOverThreads::Join); workers waiting for a message
  // box, or asking for one now, are answered, so the waits end.
  void StopHandOver();

  // A hand-over of one path to a member of the video page, run on the UI thread.
  SendResult SendPath(const QString& path, std::shared_ptr<ClipFacts> read, int timeoutMs,
                      const std::atomic<bool>* stop,
                      void (VideoPage::*add)(const QString&, const std::shared_ptr<ClipFacts>&));

 private:
  QObject* window_;
  const StagePages& pages_;
  const std::atomic<bool>& closing_;
  std::unique_ptr<CommandEndpoint> endpoint_;
  std::unique_ptr<HandOverThreads> handOver_;
};

}  // namespace lp
