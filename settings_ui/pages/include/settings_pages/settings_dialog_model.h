// The settings dialog's logic: the page table, the tree of pages, the current page and the
// order in which OK applies the pages.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

struct PageInfo {
  int title;  // tree text and header title (string id)
  const char* helpTopic;
  int helpContext;
};

enum PageIndex { kVideoPage, kTransferPage, kAutoTransPage, kFeedPage, kNetworkPage, kTvPage,
                 kSaveFolderPage, kPhotoPage, kPageCount };

inline constexpr std::array<PageInfo, kPageCount> kPages{{
    {136, "IDH_SET_VIDEO", 1420},
    {309, "IDH_SET_TRANS", 1430},
    {310, "IDH_SET_AUTO", 1440},
    {311, "IDH_SET_RSS", 1450},
    {312, "IDH_SET_NETWORK", 1460},
    {313, "IDH_SET_TV", 1470},
    {314, "IDH_SET_SAVE", 1480},
    {308, "IDH_SET_PHOTO", 1490},
}};

struct TreeItem {
  int page;    // its page index (item data)
  int parent;  // the parent's page index, -1 for a root
  bool expanded;
};

class SettingsDialogModel {
 public:
  // pages[i] is page i's presenter (null: no such page).
  SettingsDialogModel(int startPage, std::array<std::unique_ptr<PagePresenter>, kPageCount> pages);

  // Loads every page; the TV page decides then whether it is present.
  void load();
  // Tree items in screen order.
  std::vector<TreeItem> tree() const;
  bool tvPagePresent() const { return present(kTvPage); }
  // The page shown; -1 when the caller named none of 0..7.
  int currentPage() const { return current_; }
  void select(int page);
  PagePresenter* page(int index) const;
  // Applies every present page in table order; a page that refuses keeps its values
  // unstored and the others are still applied.
  void applyAll();

 private:
  bool present(int index) const;

  int current_;
  std::array<std::unique_ptr<PagePresenter>, kPageCount> pages_;
};

}  // namespace lp::settings_pages
