/*
 * Backs the save-folder page: a folder only administrators may change, and a converted-movie check
 * every user can set. A picked or typed folder is accepted only when it is not a root folder and
 * users keep their rights on it. apply() writes the folder only when it differs from the value
 * load() saw.
 */
#include "settings_pages/save_folder_page.h"

#include "settings/settings_store.h"
#include "settings_pages/folder_checks.h"

namespace lp::settings_pages {

using namespace save_folder_ids;

bool IsUsableSaveFolder(const std::string& folder) {
  return !IsRootFolder(folder) && UsersKeepRights(folder);
}

void SaveFolderPagePresenter::load() {
  char folder[kSettingsTextSize];
  GetSaveFolder(folder);
  loaded_ = folder;
  control(kFolder).text = loaded_;
  // The folder is the machine's: others see it but cannot change it.
  enable({kFolder, kChoose}, isAdmin());
  uint32_t converted = 0;
  GetMovieConvertedCheck(&converted);
  control(kConvertedCheck).checked = converted == 1;
}

void SaveFolderPagePresenter::onChoose() {
  // Non-admins and contexts without a picker do nothing, and a cancelled pick leaves the field
  // unchanged.
  if (!isAdmin() || !context_.pickFolder) return;
  const auto folder = context_.pickFolder(kPickerTitle, 0);
  if (!folder) return;
  if (IsUsableSaveFolder(*folder))
    control(kFolder).text = *folder;
  else
    message(kFolderRefused, kMbOk | kMbIconExclamation);
}

bool SaveFolderPagePresenter::apply() {
  const std::string& text = control(kFolder).text;
  const bool storeFolder = isAdmin() && text != loaded_;
  // A typed folder passes the chooser's tests too.
  if (storeFolder && (text.size() >= kSettingsTextSize || !IsUsableSaveFolder(text))) {
    message(kFolderRefused, kMbOk | kMbIconExclamation);
    // A refused folder also stops the converted check from being saved.
    return false;
  }
  if (storeFolder) SetSaveFolder(text.c_str());
  SetMovieConvertedCheck(control(kConvertedCheck).checked ? 1 : 0);
  return true;
}

}  // namespace lp::settings_pages
