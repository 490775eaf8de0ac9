/*
 * Holds the settings dialog's fixed array of page presenters, its page tree and the current page.
 * Missing entries are null, and a page can also report itself absent through IsPresent(). select()
 * and applyAll() both respect IsPresent(), while load() loads every non-null page.
 */
#include "settings_pages/settings_dialog_model.h"

namespace lp::settings_pages {

SettingsDialogModel::SettingsDialogModel(
    int startPage, std::array<std::unique_ptr<PagePresenter>, kPageCount> pages)
    : current_(startPage >= 0 && startPage < kPageCount ? startPage : -1),
      pages_(std::move(pages)) {}

void SettingsDialogModel::load() {
  for (auto& page : pages_)
    if (page) page->load();
}

std::vector<TreeItem> SettingsDialogModel::tree() const {
  std::vector<TreeItem> items{{kVideoPage, -1, true},
                              {kTransferPage, kVideoPage, true},
                              {kAutoTransPage, kTransferPage, false},
                              {kFeedPage, kVideoPage, true},
                              {kNetworkPage, kFeedPage, false}};
  // The TV page is listed only when tvPagePresent() holds, after the network entry and before the
  // save-folder entry.
  if (tvPagePresent()) items.push_back({kTvPage, kVideoPage, false});
  items.push_back({kSaveFolderPage, kVideoPage, false});
  items.push_back({kPhotoPage, -1, false});
  return items;
}

bool SettingsDialogModel::present(int index) const {
  const PagePresenter* shown = page(index);
  return shown && shown->IsPresent();
}

void SettingsDialogModel::select(int page) {
  if (present(page)) current_ = page;
}

PagePresenter* SettingsDialogModel::page(int index) const {
  return index >= 0 && index < kPageCount ? pages_[size_t(index)].get() : nullptr;
}

void SettingsDialogModel::applyAll() {
  // Apply results are ignored, so a page that refuses its values does not stop the others from
  // being applied.
  for (auto& page : pages_)
    if (page && page->IsPresent()) page->apply();
}

}  // namespace lp::settings_pages
