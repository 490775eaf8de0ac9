/*
 * Fills and stores the feed page: automatic updating, its interval, how episodes are added,
 * automatic deletion with its episode count, and the feed folder. load reads each value from the
 * settings store into the controls. The click handlers keep the dependent controls enabled in step
 * with the two boxes. apply writes every value back and starts FeedTray with "/install" or
 * "/uninstall". It then has the feed host reload from the stored folder, unless there is no host
 * or an update or download is running.
 */
#include "settings_pages/feed_page.h"

#include <ctime>
#include <filesystem>

#include "platform/paths.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "settings_pages/folder_checks.h"

namespace lp::settings_pages {

using namespace feed_ids;

namespace {

const std::vector<int> kIntervalNames{105, 106, 171, 274, 275, 276};
const std::vector<int> kAddEpisodeNames{277, 278};

// Strips whitespace at both ends, so "  /srv/feeds \n" becomes "/srv/feeds"; a text of only
// whitespace gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool IsUsableFeedFolder(const std::string& folder) {
  if (IsRootFolder(folder) || !PassesWriteTest(folder)) return false;
  const std::string store = (std::filesystem::path(folder) / "channelInfo.xml").string();
  std::error_code ec;
  return !std::filesystem::exists(store, ec) || CanWriteFile(store);
}

// Without a feed host, only a running feed update counts as busy.
bool FeedPagePresenter::busy() const {
  return IsFeedUpdateRunning() || (context_.feedHost && context_.feedHost->isBusy());
}

// The deletion row needs both the update group enabled and the automatic-deletion box checked.
void FeedPagePresenter::enableUpdateGroup(bool enabled) {
  enable({kLabel1, kLabel2, kInterval, kAddEpisode, kAddToList, kAutoDelete}, enabled);
  enable({kDeleteLabel1, kDeleteLabel2, kEpisodeNum, kSpin},
         enabled && control(kAutoDelete).checked);
}

void FeedPagePresenter::load() {
  uint32_t update = 0, interval = 0, add = 0, toList = 0, autoDelete = 0, episodes = 0;
  GetRssAutoUpdate(&update);
  control(kAutoUpdate).checked = update == 1;
  // Stored values above 1 leave the enabled states as they are: 0 disables the whole group and 1
  // enables it, and the deletion row is corrected below.
  if (update <= 1) enable({kLabel1, kLabel2, kDeleteLabel1, kDeleteLabel2, kInterval,
                           kAddEpisode, kAddToList, kAutoDelete, kEpisodeNum, kSpin},
                          update == 1);
  GetRssUpdateInterval(&interval);
  GetRssAddEpisode(&add);
  control(kInterval).items = kIntervalNames;
  // A stored index past the list, such as interval 6 with six names, shows no selection; apply
  // then stores 0.
  control(kInterval).selection = interval < kIntervalNames.size() ? int(interval) : -1;
  control(kAddEpisode).items = kAddEpisodeNames;
  control(kAddEpisode).selection = add < kAddEpisodeNames.size() ? int(add) : -1;
  GetRssAddToLList(&toList);
  GetRssAutoDelete(&autoDelete);
  control(kAddToList).checked = toList == 1;
  control(kAutoDelete).checked = autoDelete == 1;
  // With updating off (0) and deleting on, the deletion row stays disabled from the group switch
  // above.
  if (autoDelete == 0) enable({kDeleteLabel1, kDeleteLabel2, kEpisodeNum, kSpin}, false);
  if (autoDelete == 1 && update == 1)
    enable({kDeleteLabel1, kDeleteLabel2, kEpisodeNum, kSpin}, true);
  GetRssEpisodeNum(&episodes);
  control(kEpisodeNum).text = std::to_string(episodes);
  char folder[kSettingsTextSize];
  GetRssFolder(folder, sizeof folder);
  control(kFolder).text = folder;
}

void FeedPagePresenter::onAutoUpdateClicked(bool checked) {
  control(kAutoUpdate).checked = checked;
  if (!checked) {
    enableUpdateGroup(false);
    // Unchecking while an update runs asks first; any answer but OK puts the box and the group
    // back as they were.
    if (IsFeedUpdateRunning() &&
        message(kUpdateRunningQuestion, kMbOkCancel | kMbIconExclamation) != kIdOk) {
      control(kAutoUpdate).checked = true;
      enableUpdateGroup(true);
    }
    return;
  }
  enableUpdateGroup(true);
  message(kUpdateOnNotice, kMbOk | kMbIconExclamation);
}

void FeedPagePresenter::onAutoDeleteClicked(bool checked) {
  control(kAutoDelete).checked = checked;
  enable({kDeleteLabel1, kDeleteLabel2, kEpisodeNum, kSpin}, checked);
}

void FeedPagePresenter::onChooseFolder() {
  // The folder cannot change while feeds are updated or downloaded, since the reload in apply
  // would switch the store under the workers.
  if (busy()) {
    message(kBusyNotice, kMbOk | kMbIconExclamation);
    return;
  }
  // Without a picker nothing happens; a cancelled picker gives no folder and the text stays.
  if (!context_.pickFolder) return;
  const auto folder = context_.pickFolder(kPickerTitle, kPickerCaption);
  if (!folder) return;
  if (IsUsableFeedFolder(*folder))
    control(kFolder).text = *folder;
  else
    message(kFolderRefused, kMbOk | kMbIconExclamation);
}

bool FeedPagePresenter::apply() {
  const bool update = control(kAutoUpdate).checked;
  // This runs on every apply, whether or not the box changed, and only when a process runner is
  // given.
  if (context_.processRunner) {
    // A failed start is not reported: FeedTray's own autostart entry tells the truth later.
    context_.processRunner->start((lp::paths::programFolder() / "FeedTray").string(),
                                  {update ? "/install" : "/uninstall"});
  }
  if (update) {
    // The time is stored as two 32-bit halves: 0x100000005 gives high 1 and low 5.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    SetRssLastUpdateHTime(static_cast<int>(now >> 32));
    SetRssLastUpdateLTime(static_cast<int>(now & 0xFFFFFFFFu));
  }
  SetRssAutoUpdate(update ? 1 : 0);
  // No selection (-1) is stored as 0.
  SetRssUpdateInterval(std::max(control(kInterval).selection, 0));
  SetRssAddEpisode(std::max(control(kAddEpisode).selection, 0));
  SetRssAddToLList(control(kAddToList).checked ? 1 : 0);
  SetRssAutoDelete(control(kAutoDelete).checked ? 1 : 0);
  // "abc" reads as 0 and is raised to kEpisodeNumMin.
  SetRssEpisodeNum(clampedNumber(control(kEpisodeNum).text, kEpisodeNumMin, kEpisodeNumMax));
  StoreRssFolder(trimmed(control(kFolder).text).c_str());

  if (!context_.feedHost || busy()) return true;  // the feed manager keeps its folder
  // The folder is read back from the store, so the host reloads from what StoreRssFolder kept, not
  // from the edit's raw text.
  char folder[kSettingsTextSize];
  GetRssFolder(folder, sizeof folder);
  context_.feedHost->reloadFrom(folder);
  return true;
}

}  // namespace lp::settings_pages
