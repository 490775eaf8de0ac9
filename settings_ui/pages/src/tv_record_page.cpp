/*
 * Detects which TV recording platform is installed and backs the page that switches recording on
 * or off for it. DetectTvPlatform() checks registry keys and media-center presence in turn and
 * stores the result as the TV record type. switchOn() and switchOff() later read that stored type
 * to choose which utility programs and services to drive. apply() acts only for administrators. It
 * refuses to switch on while an older monitor runs, and refuses to switch off while a conversion
 * holds the converting mutex. The process runner and service control come from the context when
 * set, otherwise from the system.
 */
#include "settings_pages/tv_record_page.h"

#include <chrono>
#include <thread>

#include "fileprops/FileInfo.h"
#include "media_center/media_center.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"

namespace lp::settings_pages {

using namespace tv_ids;

namespace {

struct PlatformTexts {
  int name, notice;
};

// Resource ids for the platform's name and switch-on notice. Every platform other than the two
// listed shares the default pair.
PlatformTexts textsOf(TvPlatform platform) {
  switch (platform) {
    case kReelbox: return {242, 251};
    case kKorvo: return {243, 252};
    default: return {279, 283};
  }
}

bool reelboxCounts() {
  using reg::Hive;
  const reg::Key installed = reg::Key::open(Hive::LocalMachine, kReelboxKeyPath);
  char path[520];
  uint32_t size = sizeof path;
  // Without a readable installed path this platform does not count at all.
  if (!installed.valid() ||
      installed.read("INSTALLEDPATH", nullptr, path, &size) != reg::Status::Ok)
    return false;
  // Only an explicit 0 switches its simultaneous transformation off.
  const reg::Key options = reg::Key::open(Hive::LocalMachine, kReelboxOptionsKeyPath);
  uint32_t simultaneous = 1;
  // A missing options key or an unreadable value counts as on.
  return !options.valid() || options.readDword("SIMULTRANSFORM", simultaneous) != reg::Status::Ok ||
         simultaneous != 0;
}

bool korvoCounts() {
  const reg::Key device = reg::Key::open(reg::Hive::LocalMachine, kKorvoTvDeviceKeyPath);
  uint32_t state = 0;
  // Only a readable ChannelDataState of exactly 1 counts.
  return device.valid() && device.readDword("ChannelDataState", state) == reg::Status::Ok &&
         state == 1;
}

bool utilitiesKeyOpens() {
  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegLocalMachineUtilitiesHandle();
  const bool opens = key.valid();
  info.CloseRegKeyHandle(key);
  return opens;
}

}  // namespace

TvPlatform DetectTvPlatform() {
  // Later checks win, so media center overrides both others, and the second registry platform
  // overrides the first.
  TvPlatform platform = reelboxCounts() ? kReelbox : kNoTvPlatform;
  if (korvoCounts()) platform = kKorvo;
  if (IsMediaCenterPresent()) platform = kMediaCenter;
  // Nothing is stored when no platform is found, which leaves any earlier record type in place.
  if (platform != kNoTvPlatform) SetTvRecordType(platform);
  return platform;
}

ProcessRunner& TvRecordPagePresenter::runner() const {
  return context_.processRunner ? *context_.processRunner : systemProcessRunner();
}

ServiceControl& TvRecordPagePresenter::services() const {
  return context_.serviceControl ? *context_.serviceControl : systemServiceControl();
}

void TvRecordPagePresenter::load() {
  // Detection runs on every load, so the stored record type is refreshed each time the page opens.
  platform_ = DetectTvPlatform();
  if (!IsPresent()) return;
  Control& box = control(kRecordCheck);
  box.text = fillFormat(kCheckFormat, lp::resString(textsOf(platform_).name).toStdString());
  box.enabled = isAdmin();
  // Non-administrators see the box disabled, with the admin-only line shown in its place.
  control(kAdminOnlyLine).visible = !box.enabled;
  uint32_t on = 0;
  GetMovieRecordCheck(&on, platform_ == kMediaCenter ? 1 : 0);
  box.checked = on == 1;
}

void TvRecordPagePresenter::onRecordClicked(bool checked) {
  control(kRecordCheck).checked = checked;
  if (checked) message(textsOf(platform_).notice, kMbOk | kMbIconExclamation);
}

bool TvRecordPagePresenter::SwitchMceTrayLink(bool& wanted) {
  uint32_t running = 0;
  GetMovieRecordCheck(&running, 1);
  // Nothing runs when the current state already matches the request. Returning false tells the
  // caller to skip its follow-up program.
  if ((running == 1) == wanted) return false;
  bool done = false;
  runBlocking([&] {
    done = RunUtilityElevated("LpMceTray", wanted ? "/createlink" : "/deletelink", isAdmin(),
                              runner());
  });
  // On failure the request is reverted, so apply() stores and shows the state that actually holds.
  if (!done) wanted = !wanted;
  return done;
}

bool TvRecordPagePresenter::apply() {
  if (!IsPresent() || !isAdmin()) return true;
  Control& box = control(kRecordCheck);
  bool checked = box.checked;
  if (checked) {
    // Refusing unchecks the box, so the page shows that recording stays off.
    if (IsOldRecMonitorRunning()) {
      message(kOldMonitorRunning, kMbOk | kMbIconExclamation);
      box.checked = false;
      return false;
    }
    // switchOn() and switchOff() may turn checked back through the media-center link step before
    // it is stored below.
    switchOn(checked);
  } else {
    // Held from here to the end of the stop, so that no TV conversion starts meanwhile; the
    // handle goes on every way out.
    bool existed = false;
    const auto converting = NamedMutex::create(kRecConvertingName, false, &existed);
    if (!converting || existed) {
      message(kConverting, kMbOk | kMbIconInformation);
      box.checked = true;
      return false;
    }
    switchOff(checked);
  }
  box.checked = checked;
  SetMovieRecordCheck(checked ? 1 : 0);
  return true;
}

void TvRecordPagePresenter::switchOn(bool& checked) {
  // Without the utilities key nothing is run, yet apply() still stores the new check state.
  if (!utilitiesKeyOpens()) return;
  uint32_t type = 0;
  GetTvRecordType(&type);
  switch (type) {
    case kReelbox:
      RunUtilityProgram("LpRbMon", "/install", runner());
      break;
    case kKorvo:
      SetRecMonitorStartType(true, services());
      StartRecMonitorService("createlink", services());
      RunUtilityProgram("LpKzTray", "", runner());
      break;
    case kMediaCenter:
      if (SwitchMceTrayLink(checked)) RunUtilityProgram("LpMceTray", "", runner());
      break;
    default:
      break;
  }
}

void TvRecordPagePresenter::switchOff(bool& checked) {
  if (!utilitiesKeyOpens()) return;
  uint32_t type = 0;
  GetTvRecordType(&type);
  switch (type) {
    case kReelbox:
      uninstallWatcher("LpRbMon", kReelboxMonitorName);
      break;
    case kKorvo:
      ControlRecMonitorService(128, services());
      SetRecMonitorStartType(false, services());
      break;
    case kMediaCenter:
      if (SwitchMceTrayLink(checked)) uninstallWatcher("LpMceTray", kMceMonitorRunningName);
      break;
    default:
      break;
  }
}

void TvRecordPagePresenter::uninstallWatcher(const char* program, const char* mutexName) {
  const auto child = StartUtilityProgram(program, "/uninstall", runner());
  runBlocking([&] {
    // A watcher that does not end in time is left running, never killed.
    if (child) child->wait(kUninstallWaitMs);
    // After the uninstaller ends or times out, the monitor's mutex is polled up to kMutexChecks
    // times, kMutexCheckMs apart. The wait ends early once the mutex is gone, and a null child
    // skips straight to polling.
    for (int check = 0; check < kMutexChecks && NamedMutex::exists(mutexName); ++check)
      std::this_thread::sleep_for(std::chrono::milliseconds(kMutexCheckMs));
  });
}

}  // namespace lp::settings_pages
