// The video page's commands apart from the batch and the target list: removing, selecting,
// previewing, the dialogs, the feed manager window, the capability check, and the small
// services others call.
#include "video/page/movie_panel.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "brindle/window_fit.h"
#include "clipkit/Movie.h"
#include "devices/device.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "video/model/profiles.h"
#include "video/model/roads.h"
#include "video/model/texts.h"
#include "video/page/video_dialogs.h"
#include "page_helpers.h"

namespace {

constexpr int kNotPreviewableString = 14026;
constexpr int kFileMissingString = 174;
constexpr int kPropertiesCaptionString = 222;
constexpr int kFeedWindowCaptionString = 357;
constexpr int kMaxTitleCharacters = 123;
// Screens whose primary area has more pixels than this get the larger feed window.
constexpr qint64 kLargeScreenPixels = 0xBFFFF;

// The device format a MOVIE_QUALITY needs.
int formatOfQuality(int quality) {
  switch (quality) {
    case 0: case 1: case 2: case 3: return 5;
    case 4: case 5: return 7;
    case 6: return 6;
    case 7: return 3;
    case 8: return 1;
    default: return 0;
  }
}

using lp::video::ShowPageMessage;
using lp::video::WaitCursor;

// Counts code points, so a character outside the BMP counts once.
qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

}  // namespace

void CPnItemMovieFileViewerPanel::ChooseSourceFiles() {
  // Refuses to start while another add runs. The flag is cleared only after the hold and the modal
  // state have ended.
  if (g_AddingVideos) return;
  g_AddingVideos = true;
  {
    lp::settings::AutoTransferHold hold;
    ScopedModalState modal(ownerWindow());
    ImportPickedFiles();
    UpdateItem(true);
  }
  g_AddingVideos = false;
  // Applies the removals RemoveDeletedVideo queued while the import ran.
  addPendingHandOvers();
}

void CPnItemMovieFileViewerPanel::RemoveSelectedSources() {
  CListView* list = GetSourceList();
  if (!list) return;
  CRegulateElementAnime still(list, false);
  WaitCursor wait;
  removeSourceRows(list->GetSelectedElementIndices());
}

void CPnItemMovieFileViewerPanel::RemoveDeletedVideo(const QString& path) {
  // An add under way lists its files when it ends: the removal keeps its place after them.
  if (g_AddingVideos) {
    m_PendingHandOvers.push(lp::video::PendingHandOvers::Kind::Deleted, path);
    return;
  }
  CListView* list = GetSourceList();
  if (!list) return;
  std::vector<int> rows;
  // Every row carrying that path is removed, not just the first.
  for (int i = 0; i < list->GetElementCount(); ++i)
    if (list->GetElement(i)->GetName() == path) rows.push_back(i);
  if (!rows.empty()) removeSourceRows(std::move(rows));
}

void CPnItemMovieFileViewerPanel::removeSourceRows(std::vector<int> indices) {
  CListView* list = GetSourceList();
  // Rows are removed from the highest index down, so lower indices stay valid. Indices with no
  // element are skipped.
  std::sort(indices.begin(), indices.end());
  std::vector<int> removed;
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    const int index = *it;
    if (!list->GetElement(index)) continue;
    dropSourceElement(*list, index);
    removed.push_back(index);
  }
  // Each stored picture index above a removed index moves down by one, for every such index:
  // in one pass over the elements left instead of one per removed element.
  std::sort(removed.begin(), removed.end());
  for (int i = 0; !removed.empty() && i < list->GetElementCount(); ++i) {
    const std::string other = lp::localpath::toBytes(list->GetElement(i)->GetName());
    const int stored = m_pFileInfo->GetImageIndex(other);
    // For each remaining element, its stored index drops by the number of removed indices below
    // it. With {2, 5} removed, 7 becomes 5, 3 becomes 2, and 2 stays 2. The loop does not run when
    // nothing was removed.
    const auto below = std::lower_bound(removed.begin(), removed.end(), stored) - removed.begin();
    if (below > 0) m_pFileInfo->SetImageIndex(other, stored - int(below));
  }
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::previewWalk(CListView* list, bool checkContentType) {
  if (!list) return;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // The selection is walked from last to first. A file of content type 5 stops the whole walk with
  // a message, and so does the first file that fails to open.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    CPnItemListViewElement* element = list->GetElement(*it);
    if (!element) continue;
    if (checkContentType && m_pFileInfo->GetFileContentsType(lp::localpath::toBytes(element->GetName())) == 5) {
      ShowPageMessage(kNotPreviewableString, lp::MB_ICONEXCLAMATION);
      return;
    }
    if (!ShellOpenFile(element->GetName())) return;
  }
}

void CPnItemMovieFileViewerPanel::PreviewSelectedSources() { previewWalk(GetSourceList(), true); }

void CPnItemMovieFileViewerPanel::PreviewSelectedTargets() { previewWalk(GetTargetList(), false); }

void CPnItemMovieFileViewerPanel::runSettingsDialog(const std::function<bool()>& dialog) {
  // The transfer hold lasts for the whole dialog, with drive polling paused around it. The texts
  // and states are refreshed only when the dialog reports success, but the item is always updated.
  // An empty callback counts as failure.
  lp::settings::AutoTransferHold hold;
  if (m_pHost) m_pHost->StopDrivePolling();
  bool ok = false;
  {
    ScopedModalState modal(ownerWindow());
    ok = dialog && dialog();
  }
  if (ok) {
    RefreshSettingTexts();
    RefreshSourceStates(true);
  }
  UpdateItem(true);
  if (m_pHost) m_pHost->StartDrivePolling();
}

void CPnItemMovieFileViewerPanel::ShowSettings() { runSettingsDialog(lp::videoDialogs().settings); }

void CPnItemMovieFileViewerPanel::ShowSetupWizard() { runSettingsDialog(lp::videoDialogs().setupWizard); }

void CPnItemMovieFileViewerPanel::ShowFileProperties(const QString& path) {
  lp::settings::AutoTransferHold hold;
  WaitCursor wait;
  const std::string key = lp::localpath::toBytes(path);
  // Only content type 1 is checked for a missing file.
  if (m_pFileInfo->GetFileContentsType(key) == 1 && !lp::localpath::exists(path)) {
    ShowPageMessage(kFileMissingString, lp::MB_ICONEXCLAMATION);
    return;
  }
  const int restMs = m_pFileInfo->GetFileRestTime(key);
  MovieMetaData record;
  Movie::GetMovieMetaData(key.c_str(), &record);
  // The title falls back from the video's metadata to the stored title, then to the file's base
  // name.
  QString title = QString::fromStdString(lp::utf8::shownText(record.title));
  if (title.isEmpty()) title = QString::fromStdString(m_pFileInfo->GetFileTitle(key));
  if (title.isEmpty()) title = lp::video::BaseName(key);
  ScopedModalState modal(ownerWindow());
  if (lp::videoDialogs().propertySheet)
    lp::videoDialogs().propertySheet(title + lp::resString(kPropertiesCaptionString), path, restMs,
                                     m_pFileInfo.get());
}

QSize CPnItemMovieFileViewerPanel::FeedWindowSize(const lp::ScreenInfo& screen) {
  const QRect s = screen.primaryGeometry();
  // Above the threshold the height loses the taskbar: with a 40-pixel taskbar the size is 960 ×
  // 680.
  if (qint64(s.width()) * s.height() > kLargeScreenPixels) return {960, 720 - screen.taskbarHeight()};
  return {760, 570};
}

QRect CPnItemMovieFileViewerPanel::FeedWindowFrame(const lp::ScreenInfo& screen) {
  QRect frame(QPoint(), FeedWindowSize(screen));
  // Centred on the primary screen, then fitted into its available area.
  frame.moveCenter(screen.primaryGeometry().center());
  return lp::FitFrameInArea(frame, screen.primaryAvailableGeometry());
}

void CPnItemMovieFileViewerPanel::ShowFeedManager(bool show) {
  // The window is created lazily, and not at all when no factory is set.
  if (!m_pRssManagerDlg) {
    if (!lp::videoDialogs().makeFeedManagerWindow) return;
    m_pRssManagerDlg = lp::videoDialogs().makeFeedManagerWindow();
  }
  QWidget* window = m_pRssManagerDlg ? m_pRssManagerDlg->window() : nullptr;
  if (!window) return;
  // Placed as it first shows, before its native window is made. The size is the whole window's:
  // a client of that size would run below the work area beside its decoration. A stored
  // placement, restored as the window shows, takes over from this one.
  if (show && !window->windowHandle()) lp::PlaceWindowFrame(window, FeedWindowFrame(lp::screenInfo()));
  window->setWindowTitle(lp::resString(kFeedWindowCaptionString));
  window->setVisible(show);
}

bool CPnItemMovieFileViewerPanel::IsFeedManagerVisible() const {
  return m_pRssManagerDlg && m_pRssManagerDlg->window() && m_pRssManagerDlg->window()->isVisible();
}

bool CPnItemMovieFileViewerPanel::ConfirmDeviceCapability(char driveLetter) {
  // A non-zero FILETYPE_PANEL refuses at once, without a dialog and without touching drive
  // polling.
  if (lp::video::ReadMovieSetting(*m_pFileInfo, "FILETYPE_PANEL", 0) != 0) return false;
  bool answer = true;
  // Letters map to an index from 0, so 'c' and 'C' both give 2.
  const int driveIndex = driveLetter >= 'a' ? driveLetter - 'a' : driveLetter - 'A';
  if (m_pHost) m_pHost->StopDrivePolling();
  CDriveDeviceList drives(m_cTargetDrive, false);
  CDevice* device = CDriveDeviceList::GetDevice(driveIndex);
  const int format = formatOfQuality(lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_QUALITY", 0));
  // The dialog appears only for a device of kind 2 that lacks the quality's format but lists some
  // formats. Every other case answers true.
  if (device && device->GetKind() == 2 && !device->IsFormatSupported(format)) {
    std::vector<int> formats;
    device->GetFormatList(formats);
    if (!formats.empty()) {
      // Raised only for as long as the capability dialog is open.
      m_bCapabilityDlgShown = true;
      bool ok = false;
      {
        ScopedModalState modal(ownerWindow());
        ok = lp::videoDialogs().capability && lp::videoDialogs().capability(formats);
      }
      m_bCapabilityDlgShown = false;
      if (ok) {
        RefreshSettingTexts();
        RefreshSourceStates(true);
        UpdateItem(true);
      }
      answer = ok;
    }
  }
  if (m_pHost) m_pHost->StartDrivePolling();
  return answer;
}

QStringList CPnItemMovieFileViewerPanel::GetSourceFileNames() const {
  QStringList names;
  if (CListView* list = GetSourceList())
    for (int i = 0; i < list->GetElementCount(); ++i) names << list->GetElement(i)->GetName();
  return names;
}

bool CPnItemMovieFileViewerPanel::IsTitleTooLong(const QString& path) const {
  QString title = QString::fromStdString(m_pFileInfo->GetFileTitle(lp::localpath::toBytes(path)));
  if (title.isEmpty()) title = lp::video::BaseName(lp::localpath::toBytes(path));
  // Uses the same code-point limit as a rename, with the base name used when no title is stored.
  return codePoints(title) >= kMaxTitleCharacters;
}

void CPnItemMovieFileViewerPanel::RefreshSourceStates(bool force) {
  // Does nothing without force. The device settings are read once and applied to every row.
  if (!force) return;
  CListView* list = GetSourceList();
  if (!list || list->GetElementCount() == 0) return;
  const lp::video::DeviceDecisionSettings settings = lp::video::ReadDeviceDecisionSettings(*m_pFileInfo, m_cTargetDrive);
  for (int i = 0; i < list->GetElementCount(); ++i) {
    CPnItemListViewElement* element = list->GetElement(i);
    SetStateText(QStringLiteral("State"), element->GetName(), element->GetDrawModule(), &settings);
  }
}

void CPnItemMovieFileViewerPanel::setBoxText(const QString& name, const QString& text) {
  if (auto* box = SearchChild<CPnItemTextBox>(name, QStringLiteral("CPnItemTextBox"))) box->SetText(text);
}

void CPnItemMovieFileViewerPanel::RefreshSettingTexts() {
  uint32_t codec = 0, quality = 0, squeezed = 0, sound = 0;
  GetVideoCodec(&codec);
  GetVideoQuality(&quality);
  GetVideoSqueezed(&squeezed);
  GetVideoSound(&sound);
  SetQualityBoxText(lp::video::SettingsBoxText(int(codec), int(quality), int(squeezed), int(sound)));
}

void CPnItemMovieFileViewerPanel::RefreshQualityText() {
  fileprops::CFileInfo& info = *m_pFileInfo;
  // The defaults are quality 0, sound 0 and squeezed 2.
  SetQualityBoxText(lp::video::ProfileBoxText(lp::video::ReadMovieSetting(info, "MOVIE_QUALITY", 0),
                                              lp::video::ReadMovieSetting(info, "MOVIE_SOUND", 0),
                                              lp::video::ReadMovieSetting(info, "MOVIE_SQUEEZED", 2)));
}

void CPnItemMovieFileViewerPanel::BeginRenameSource(const QString& name, int index) {
  // The edit's result arrives in CListView::OnPnListViewElementTextChanged.
  if (CListView* list = GetSourceList()) list->DoTextEditMode(index, QStringLiteral("FileName"));
}

void CPnItemMovieFileViewerPanel::StoreEditedTitle(const QString& path, const QString& text) {
  m_pFileInfo->SetFileTitle(lp::localpath::toBytes(path), text.toStdString());
}

void CPnItemMovieFileViewerPanel::OnSourceTitleEdited(const QString& path, int index) {
  m_pFileInfo->SetFileTitleChange(lp::localpath::toBytes(path), 1);
  if (CListView* list = GetSourceList())
    if (CPnItemListViewElement* element = list->GetElement(index)) element->SetText(QStringLiteral("State"), stateLabel());
}

int CPnItemMovieFileViewerPanel::CheckCapsuleValidity(int capsuleId) const {
  // A positive id gives 1 when valid, else 0. A negative id always gives 1. Zero checks the ids
  // stored by the last multi-capsule drag.
  if (capsuleId > 0) return Movie::IsValidRBCapsule(capsuleId) == 0 ? 1 : 0;
  if (capsuleId < 0) return 1;
  CListView* list = GetSourceList();
  if (!list) return 1;
  size_t valid = 0;
  for (int32_t id : list->m_CapsuleIds)
    if (Movie::IsValidRBCapsule(id) == 0) ++valid;
  // All valid, including an empty list, gives 1. None valid gives 0. Some valid gives 5: with 3
  // ids of which 2 are valid, the answer is 5.
  if (valid == list->m_CapsuleIds.size()) return 1;
  return valid == 0 ? 0 : 5;
}
