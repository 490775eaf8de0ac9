// The feed settings page (page 3): background updates by FeedTray, which episodes are added,
// how many are kept, and the folder of the feed store.
#pragma once

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace feed_ids {
inline constexpr int kAutoUpdate = 1047, kInterval = 1048, kAddEpisode = 1049, kAddToList = 1050,
                     kAutoDelete = 1051, kEpisodeNum = 1052, kSpin = 1041, kFolder = 1053,
                     kChooseFolder = 1054, kLabel1 = 1161, kLabel2 = 1162, kDeleteLabel1 = 1159,
                     kDeleteLabel2 = 1160;
inline constexpr int kUpdateOnNotice = 281, kUpdateRunningQuestion = 282, kBusyNotice = 369,
                     kFolderRefused = 14004, kPickerTitle = 209, kPickerCaption = 358;
}

// How many episodes a feed keeps: 0 would delete every one.
inline constexpr int kEpisodeNumMin = 1, kEpisodeNumMax = 20;

class FeedPagePresenter : public PagePresenter {
 public:
  explicit FeedPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onAutoUpdateClicked(bool checked);
  void onAutoDeleteClicked(bool checked);
  void onChooseFolder();

 private:
  bool busy() const;
  void enableUpdateGroup(bool enabled);
};

// A feed folder the pages accept: no root, a write test passed, and an existing feed store
// in it writable.
bool IsUsableFeedFolder(const std::string& folder);

}  // namespace lp::settings_pages
