// The automatic transfer: after the user left the program alone for the waiting time, the
// selected sources go to the selected device. The main window counts down once a second and
// calls the step below; it holds the count and the activity flag.
#pragma once

#include <QString>

#include <functional>

namespace lp::video {

// What the countdown reads of the video page and starts on it.
class AutoTransferPage {
 public:
  virtual ~AutoTransferPage() = default;
  virtual bool IsCapabilityDialogShown() const = 0;
  virtual bool HasSources() const = 0;
  virtual bool HasSelectedSources() const = 0;
  virtual char targetDriveLetter() const = 0;
  // The "AutoTranstimeSetting" box: shown with a text, or hidden.
  virtual void ShowCountdownText(const QString& text) = 0;
  virtual void HideCountdownText() = 0;
  // Starts the batch to the device as the automatic transfer (StartExportData).
  virtual void StartAutomaticTransfer() = 0;
  virtual bool IsConverting() const = 0;
};

// What the main window knows at a tick.
struct AutoTransferTick {
  bool enabled = false;          // AUTO_TRANSFER
  bool held = false;             // a modal dialog or long action holds the countdown
  bool videoPageShown = true;    // FILETYPE_PANEL is 0
  int fullSeconds = 300;         // WAIT_TIME x 60
};

// The box's text for seconds left: whole minutes rounded up, or the seconds under a minute.
QString CountdownText(int secondsLeft);

// One tick of the countdown (timer 1). takeActivity answers and clears whether the user was
// active since the last tick; page may be null. Sets g_AutoTransferRunning when it starts the
// batch, and clears it again when the batch did not start running.
void UpdateAutoTransferCountdown(int& countdown, const AutoTransferTick& tick,
                                 const std::function<bool()>& takeActivity, AutoTransferPage* page);

}  // namespace lp::video
