#include "video/model/auto_transfer.h"

#include "appstate/app_state.h"
#include "platform/resources.h"

namespace lp::video {

namespace {

constexpr int kCountdownLabel = 107;
constexpr int kMinutesUnit = 133;
constexpr int kSecondsUnit = 125;

// The page's own step: counts one second down and starts the transfer at 0.
void runCountdown(int& countdown, const AutoTransferTick& tick, bool activity, AutoTransferPage& page) {
  if (page.IsCapabilityDialogShown()) {
    page.HideCountdownText();
    return;
  }
  if (tick.held || g_AutoTransferRunning.load()) return;
  if (!page.HasSelectedSources() || activity || page.targetDriveLetter() == 0 || !page.HasSources()) {
    page.HideCountdownText();
    return;
  }
  countdown = countdown - 1 < 1 ? 0 : countdown - 1;
  page.ShowCountdownText(CountdownText(countdown));
  if (countdown != 0) return;
  g_AutoTransferRunning = true;
  page.HideCountdownText();
  page.StartAutomaticTransfer();
  countdown = tick.fullSeconds;
  // A batch that refused to start (a dialog held it, nothing to send) ends the automatic
  // transfer too, or the countdown would never run again.
  if (!page.IsConverting()) g_AutoTransferRunning = false;
}

}  // namespace

QString CountdownText(int secondsLeft) {
  const int minutes = secondsLeft / 60;
  const int seconds = secondsLeft % 60;
  const QString label = lp::resString(kCountdownLabel);
  if (minutes != 0) return QStringLiteral("%1\r\n%2 %3").arg(label).arg(minutes + 1).arg(lp::resString(kMinutesUnit));
  return QStringLiteral("%1\r\n%2 %3").arg(label).arg(seconds).arg(lp::resString(kSecondsUnit));
}

void UpdateAutoTransferCountdown(int& countdown, const AutoTransferTick& tick,
                                 const std::function<bool()>& takeActivity, AutoTransferPage* page) {
  if (!tick.enabled || tick.held || !tick.videoPageShown) {
    countdown = tick.fullSeconds;
    if (page) page->HideCountdownText();
    return;
  }
  const bool activity = takeActivity && takeActivity();
  if (activity) countdown = tick.fullSeconds;
  if (page) runCountdown(countdown, tick, activity, *page);
}

}  // namespace lp::video
