// The TV recording page (page 5): switches the automatic conversion of TV recordings on or
// off for the machine's TV platform by starting or stopping its watcher. On Linux no TV
// platform writes its keys, so a real machine has no such page; tests write them.
#pragma once

#include "platform/global_names.h"
#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace tv_ids {
inline constexpr int kRecordCheck = 1062;
// A plain line under the box for users who cannot change it.
inline constexpr int kAdminOnlyLine = 1500, kAdminOnlyText = 15500;
inline constexpr int kCheckFormat = 247;
inline constexpr int kOldMonitorRunning = 14003, kConverting = 270;
}  // namespace tv_ids

enum TvPlatform { kNoTvPlatform = 0, kReelbox = 1, kKorvo = 2, kMediaCenter = 3 };

// The machine store's keys of the three platforms (Media Center's is IsMediaCenterPresent's).
inline constexpr char kReelboxKeyPath[] = "SOFTWARE\\Orvane Corporation\\Sorrel";
inline constexpr char kReelboxOptionsKeyPath[] = "SOFTWARE\\Orvane Corporation\\Sorrel\\Pewter";
inline constexpr char kKorvoTvDeviceKeyPath[] =
    "SOFTWARE\\Orvane Corporation\\Korvo Entertainment Platform\\1.0\\KzCs\\KzCsTvDevice";
// Held while the Reelbox monitor LpRbMon runs.
inline constexpr const char* kReelboxMonitorName = lp::kReelboxMonitorRunningName;

// The platform the page serves: Media Center before Korvo before Reelbox. A platform found
// is stored as TV_RECORD_TYPE; with none the stored value stays.
TvPlatform DetectTvPlatform();

class TvRecordPagePresenter : public PagePresenter {
 public:
  // Bounds of the waits for a watcher to end: its uninstall run, then its mutex.
  static constexpr int kUninstallWaitMs = 10000;
  static constexpr int kMutexChecks = 60, kMutexCheckMs = 100;

  explicit TvRecordPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  // Detects the platform; the page exists only when one was found.
  void load() override;
  // Administrators only: starts or stops the watcher and stores MOVIE_RECORD_CHECK. False on
  // a refusal (the box returns to its previous state, nothing is stored).
  bool apply() override;
  bool IsPresent() const override { return platform_ != kNoTvPlatform; }
  TvPlatform platform() const { return platform_; }
  // Box 1062 clicked: a check shows the platform's notice.
  void onRecordClicked(bool checked);
  // Runs LpMceTray "/createlink" or "/deletelink" when Media Center conversion must change;
  // a failed run turns `wanted` to its opposite. False when nothing ran or the run failed.
  bool SwitchMceTrayLink(bool& wanted);

 private:
  ProcessRunner& runner() const;
  ServiceControl& services() const;
  void switchOn(bool& checked);
  void switchOff(bool& checked);
  // Runs a watcher's "/uninstall" and waits for it, then for its mutex to vanish.
  void uninstallWatcher(const char* program, const char* mutexName);

  TvPlatform platform_ = kNoTvPlatform;
};

}  // namespace lp::settings_pages
