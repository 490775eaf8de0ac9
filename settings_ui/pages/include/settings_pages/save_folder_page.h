// The save folder page (page 6): the machine-wide folder of videos converted for the PC, which
// only administrators change, and whether converted videos are marked (MOVIE_CONVERTED_CHECK).
#pragma once

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace save_folder_ids {
inline constexpr int kFolder = 1063, kChoose = 1064, kConvertedCheck = 1065;
inline constexpr int kFolderRefused = 14004, kPickerTitle = 209;
}

class SaveFolderPagePresenter : public PagePresenter {
 public:
  explicit SaveFolderPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onChoose();

 private:
  std::string loaded_;  // the folder shown at loading
};

// A folder the save folder takes: no root, and other accounts keep their rights on it.
bool IsUsableSaveFolder(const std::string& folder);

}  // namespace lp::settings_pages
