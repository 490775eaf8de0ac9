// LpMceTray's window without widgets: every 300 ms it takes one queued Media Center recording,
// converts it, shows progress on the tray icon and hands the output over through TVOutPut.ini.
// One recording at a time, under the converting mutex shared with LpKzMon; the recording stays
// in the queue's in-progress file until its conversion has ended, whichever way. The queue's
// steps and the hand-over run on a worker of their own (their locks may be held elsewhere
// without end).
#pragma once

#include "clipkit/Movie.h"
#include "mce_tray/queue_worker.h"
#include "platform/named_object.h"
#include "recorded_output/recorded_output.h"
#include "tray/tray_icon.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lp::mcetray {

// Menu commands (menu 131 of LpMceTrayRes).
inline constexpr int kCmdOpenMainProgram = 32771;
inline constexpr int kCmdStopConversion = 32773;
inline constexpr int kCmdExit = 32774;
// Tip texts: idle and converting.
inline constexpr int kTipIdle = 103;
inline constexpr int kTipConverting = 106;
// The animation's icons in order; the first is the idle icon.
inline constexpr int kTrayIcons[] = {133, 134, 135, 132, 136, 137, 138, 139, 140, 152};
inline constexpr int kPollMs = 300;
// A queue or hand-over step that has run this long while another process holds its lock waits
// for that process: who it is is said once.
inline constexpr int kQueueWaitNoticeMs = 1000;
// At exit, how long a hand-over still waits for TVOutPut.ini's lock before it gives up.
inline constexpr int kExitHandoverWaitMs = 10000;
// The picture grabbed during a conversion, embedded as the output's cover art.
inline constexpr int kGrabWidth = 160;
inline constexpr int kGrabHeight = 120;

// What the window needs from outside; the program fills them, tests fake them.
struct MceTrayHooks {
  // GetQueuedFile of the library; called on the queue's worker.
  std::function<std::optional<std::string>()> takeQueued;
  std::function<bool(const std::string& parameters)> runSelfElevated;  // "LpMceTray <p>"
  std::function<bool(bool create)> makeStartupLink;
  std::function<bool()> isAdmin;
  std::function<void()> startMainProgram;
  std::function<void()> close;  // the window closes and the program ends
  std::function<void(const std::string& message, const std::string& detail)> log;
};

class MceTrayWnd : public QObject, public MovieNoticeSink {
  Q_OBJECT
 public:
  MceTrayWnd(TrayIcon& tray, MceTrayHooks hooks, int pollMs = kPollMs,
             int exitHandoverWaitMs = kExitHandoverWaitMs);
  // Lets the worker finish what it has to hand over first (see finishHandover).
  ~MceTrayWnd() override;

  // Puts a recording left in progress back (once), shows the icon and starts polling; returns
  // at once, the queue's steps following on its worker.
  void Create();

  void PollQueuedRecording();
  void OnMceRecordStop();     // menu: stop the current conversion
  // Menu and "OrvaneLPMCEtMonitorStop": asks for the administrator to remove the common
  // start-up entry and returns at once; the window closes once that is granted.
  void OnMceRecordExit();
  void OnUninstallMessage();  // "OrvaneLPMCEtMonitorUninstall"
  void OnCommand(int commandId);

  bool converting() const { return converting_; }
  bool closed() const { return closed_; }
  const lp::tvwatch::RecordedOutputHandover& handover() const { return handover_; }

  void onMovieNotice(unsigned msg, int code) override;

 private:
  // The answer of a take from the queue, on the UI thread: the path taken and, when it was
  // accepted, the recording as the worker opened it.
  void onTaken(const std::optional<std::string>& path, const std::shared_ptr<const clipkit::SourceFile>& source);
  // Ends recording's life in the queue, after the steps posted before. One that fails is owed:
  // tried again at the next poll that takes.
  void clearInProgress(const std::string& recording);
  // Appends the lines kept for TVOutPut.ini, on the worker after the steps posted before.
  void flushHandover();
  // Says once (stderr, system log) which other process holds the lock a long step of the worker
  // waits for; nothing while no other process holds it.
  void sayWhoHoldsTheLock();
  // At exit: waits for the worker's steps; a hand-over waits for TVOutPut.ini's lock
  // exitHandoverWaitMs_ at most. What it could not hand over, and an entry left in progress
  // (and why), are said.
  void finishHandover();
  // Converts the recording queued as path from the file the worker opened.
  void start_conversion(const std::string& path, const clipkit::SourceFile& source);
  void UpdateConvertProgress();
  void OnEndOfTranscode(int code);
  // How a recording's conversion ends: its output handed over, or removed with the entry
  // cleared, or removed with the entry left for the window's end to put back in the queue.
  enum class End { HandedOver, Discarded, Requeued };
  // Ends the current recording: converter gone, mutex released, queue entry cleared (unless
  // Requeued).
  void endRecording(End end);
  void resetIcon();
  void updateMenu();
  void closeWindow();
  // The answer of the elevated "/deletelink", on the UI thread.
  void finishExit(bool granted);
  void log(const std::string& message, const std::string& detail = {}) const;

  TrayIcon& tray_;
  MceTrayHooks hooks_;
  QTimer poll_;
  const int exitHandoverWaitMs_;
  lp::tvwatch::RecordedOutputHandover handover_;
  std::unique_ptr<Movie> movie_;
  std::unique_ptr<lp::NamedMutex> convertingMutex_;
  std::string source_;
  std::string output_;
  int mode_ = 0;
  int64_t limit_ = 0;
  bool converting_ = false;
  bool closing_ = false;
  bool closed_ = false;
  size_t iconIndex_ = 0;
  std::vector<uint8_t> grabbed_;
  bool imageGrabbed_ = false;
  std::thread exitWaiter_;  // waits for the elevated run of an exit request
  bool taking_ = false;     // a take from the queue is on its way
  int flushesOnTheWay_ = 0;  // flushes posted to the worker, not yet answered
  bool linesLeft_ = false;   // the last flush kept lines for a later one
  std::atomic<bool> handoverStop_{false};  // a flush waiting for the lock gives up
  bool clearing_ = false;                  // a clear is on its way
  std::optional<std::string> clearOwed_;   // the recording whose last clear failed
  // The worker's: what the in-progress file holds of this tray's takes, and why the last step
  // that was to end it failed (empty: none failed).
  std::string inProgress_;
  std::string leftWhy_;
  std::optional<QueueWorker::Clock::time_point> waitSaid_;  // the step whose wait was said
  QueueWorker queue_;       // last: joined before anything its jobs reach goes
};

}  // namespace lp::mcetray
