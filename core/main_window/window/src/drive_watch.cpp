/*
 * Keeps the video and photo pages in step with the removable drives. Poll runs on the poll timer
 * and compares the removable-drive mask with the one kept after the last refresh. When the mask
 * changed or a page lost its target drive, it pauses polling, resets the countdown, rebuilds that
 * page's drive list and resumes. It also aligns both pages' target drives to the shown page, and
 * while the window is disabled it calls the throttled IdleRefresh.
 */
#include "drive_watch.h"

#include "appstate/app_state.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "main_window/converter_dlg.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "stage_pages.h"

#include <QWidget>

namespace lp {

namespace {

constexpr const char* kPanelValue = "FILETYPE_PANEL";

int waitSeconds() {
  uint32_t minutes = 0;
  GetWaitTime(&minutes);
  return WaitTimeSeconds(minutes);
}

// Read-only: opening for writing would sync the store. A value that cannot be read counts as 0.
void readPanel(uint32_t* value) {
  const reg::Key key = reg::Key::open(reg::Hive::CurrentUser, fileprops::kSettingsKeyPath);
  // An unreadable value becomes 0, which IsMoviePanelSelected reads as the video page.
  if (!key.valid() || key.readDword(kPanelValue, *value) != reg::Status::Ok) *value = 0;
}

}  // namespace

bool IsMoviePanelSelected() {
  // The idle refresh, the drive poll and the countdown ask several times a second.
  thread_local settings::WatchedSetting panel(readPanel);
  return panel.value() == 0;
}

DriveWatch::DriveWatch(QWidget* window, const StagePages& pages, const std::atomic<bool>& closing)
    : window_(window), pages_(pages), closing_(closing), countdown_(waitSeconds()) {
  poll_.setInterval(kTimerDrivePollMs);
  QObject::connect(&poll_, &QTimer::timeout, window, [this] { Poll(); });
  countdownTimer_.setInterval(kTimerCountdownMs);
  QObject::connect(&countdownTimer_, &QTimer::timeout, window, [this] {
    VideoPage* video = pages_.video();
    // The timer itself never changes countdown_; only ResetCountdown and setCountdown do.
    if (video && !g_TransferRunning.load()) video->UpdateAutoTransferCountdown();
  });
}

void DriveWatch::ResetCountdown() { countdown_ = waitSeconds(); }

void DriveWatch::Poll() {
  // Nothing is recorded while a dialog is modal or a transfer runs, so a drive change in that time
  // is caught by the first poll after.
  if (g_ModalCount.load() != 0 || g_TransferRunning.load()) return;
  if (!window_->isEnabled()) IdleRefresh();
  VideoPage* video = pages_.video();
  PhotoPage* photo = pages_.photo();
  const unsigned mask = GetRemovableDriveMask();
  // Example: driveMask_ starts at 0, so the first poll that sees one removable drive refreshes
  // both pages; with no drives nothing refreshes unless a target is lost.
  const bool videoNeeds = video && (mask != driveMask_ || video->IsTargetDriveLost());
  const bool photoNeeds = photo && (mask != driveMask_ || photo->IsTargetDriveLost());
  if (video && photo) {
    const char videoLetter = video->targetDriveLetter();
    const char photoLetter = photo->targetDriveLetter();
    // The page that is shown decides the drive of both.
    if (videoLetter && photoLetter && videoLetter != photoLetter) {
      // Example: video on 'E', photo on 'F', movie panel shown: the photo page moves to 'E'. A
      // letter of 0 on either side leaves both as they are.
      if (IsMoviePanelSelected()) {
        photo->setTargetDriveLetter(videoLetter);
      } else {
        video->setTargetDriveLetter(photoLetter);
      }
    }
  }
  if (!videoNeeds && !photoNeeds) return;
  StopPolling();
  ResetCountdown();
  if (videoNeeds) {
    video->RefreshDriveCombo(polledBefore_);
    video->UpdatePanelImage();
    video->RefreshSourceStates(true);
  }
  if (photoNeeds) {
    photo->RefreshDriveCombo(polledBefore_);
    photo->UpdatePanelImage();
    photo->RefreshSettingTexts();
  }
  // Started unconditionally, so a Poll called while polling was stopped also starts it.
  StartPolling();
  driveMask_ = mask;
  polledBefore_ = true;
}

void DriveWatch::IdleRefresh() {
  if (g_TransferRunning.load() || !pages_.stage() || closing_.load()) return;
  // lastIdle_ is invalid until the first run, so that call passes; the restart comes before the
  // page checks, so a call with no pages still uses up the slot.
  if (lastIdle_.isValid() && lastIdle_.elapsed() < kIdleRefreshMs) return;
  lastIdle_.start();
  VideoPage* video = pages_.video();
  PhotoPage* photo = pages_.photo();
  if (!video && !photo) return;  // nothing to refresh: spare the settings read
  if (IsMoviePanelSelected()) {
    if (video) {
      video->UpdateButtons();
      video->UpdateAreaVisibility();
      video->UpdateHelpButton();
    }
  } else if (photo) {
    photo->UpdateButtons();
    photo->UpdateAreaVisibility();
    photo->UpdateHelpButton();
  }
}

}  // namespace lp
