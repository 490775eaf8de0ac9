// Starting a conversion batch of the video page: the device batch ("ExportData") and the batch
// into the PC save folder ("MMButton"), the pre-check of each file and the output count.
#include "video/page/movie_panel.h"


#include <cerrno>
#include <filesystem>

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/volume_query.h"
#include "fileprops/FileInfo.h"
#include "page_helpers.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "batch_helpers.h"
#include "video/model/batch_rules.h"
#include "video/model/conversion_rules.h"
#include "video/model/profiles.h"
#include "settings/settings_store.h"
#include "video/model/roads.h"
#include "video/page/batch_dialogs.h"

namespace {

// Resource string numbers for ShowPageMessage; kNoFitString and kFileMissingString carry the same
// numbers as the constants of those names in batch_run.cpp.
constexpr int kNoDriveString = 114, kNoRoomAskString = 115, kFolderMissingString = 118, kNoFitString = 119,
              kReadFailedString = 128, kFileMissingString = 174, kUnreadableSourceString = 261,
              kSelectedMissingString = 1021, kLongPickerItemsString = 1035, kNothingToConvertString = 14023,
              kLongTitleString = 14029;
// Added once per batch file to the device batch's byte need in StartExportData: a batch of 3 files
// adds 30000 bytes on top of the conversion and copy estimates.
constexpr int64_t kPerEntryBytes = 10000;

using lp::video::ShowPageMessage;

}  // namespace

namespace lp::video {

// Reads SAVE_FOLDER from the utilities key. An invalid key, a failed read or an empty stored value
// all end in the temporary folder, so the result is never empty unless the temporary path is. The
// key is closed whether or not it was valid.
QString SaveFolderText() {
  fileprops::CFileInfo info;
  auto key = info.GetRegLocalMachineUtilitiesHandle();
  std::string folder;
  // A failed read may leave something in folder; it is dropped so only a value read with Ok is
  // used.
  if (key.valid() && key.readString("SAVE_FOLDER", folder) != lp::reg::Status::Ok) folder.clear();
  info.CloseRegKeyHandle(key);
  if (folder.empty()) folder = lp::paths::temp().string();
  return QString::fromStdString(folder);
}

// Quality, sound and squeezed go through ReadMovieSetting with defaults 0, 0 and 2. The divide
// values are read directly from the utilities key: divideEnable is true only for a successful read
// of a nonzero value. divideTimeReadable separates an unreadable DIVIDE_TIME from a stored 0.
// CheckBeforeConvert substitutes 60 minutes for an unreadable one, while CountBatchOutputs passes
// the 0 on.
BatchSettings ReadBatchSettings(fileprops::CFileInfo& info) {
  BatchSettings s;
  s.quality = ReadMovieSetting(info, "MOVIE_QUALITY", 0);
  s.sound = ReadMovieSetting(info, "MOVIE_SOUND", 0);
  s.squeezed = ReadMovieSetting(info, "MOVIE_SQUEEZED", 2);
  auto key = info.GetRegLocalMachineUtilitiesHandle();
  uint32_t value = 0;
  s.divideEnable = info.GetRegLocalMachine(key, "DIVIDE_ENABLE", &value) == 0 && value != 0;
  // Cleared so the DIVIDE_ENABLE value cannot stand in for DIVIDE_TIME when that read fails.
  value = 0;
  s.divideTimeReadable = info.GetRegLocalMachine(key, "DIVIDE_TIME", &value) == 0;
  s.divideTimeMinutes = s.divideTimeReadable ? static_cast<int>(value) : 0;
  info.CloseRegKeyHandle(key);
  return s;
}


// Goes through the process-wide VolumeQuery. On false, callers read error as an errno value and
// treat ENODEV, ENOENT and ENOTDIR as a missing drive or folder.
bool QueryVolume(const std::string& letterOrFolder, lp::VolumeSpace& space, int& error) {
  return lp::VolumeQuery::process().space(letterOrFolder, space, error);
}

// Walks the selection by position. When a missing video is deleted, the selection is read again
// and i is not advanced, so the element now at that position is checked next. A null element adds
// no path and is never deleted.
QStringList TakeSelectedPaths(CPnItemMovieFileViewerPanel* page, CPnItemListView* list, bool reportMissing) {
  QStringList paths;
  fileprops::CFileInfo& info = *page->GetFileInfo();
  std::vector<int> selected = list->GetSelectedElementIndices();
  for (size_t i = 0; i < selected.size();) {
    CPnItemListViewElement* element = list->GetElement(selected[i]);
    const QString path = element ? element->GetName() : QString();
    const int type = info.GetFileContentsType(lp::localpath::toBytes(path));
    // Only contents types 0 and 1 are checked for existence; selected items of any other type are
    // kept whether or not their path exists.
    if (element && (type == 0 || type == 1) && !lp::localpath::exists(path)) {
      if (reportMissing) ShowPageMessage(kSelectedMissingString, lp::MB_ICONEXCLAMATION);
      list->DeleteElement(selected[i]);
      info.Delete(lp::localpath::toBytes(path));
      selected = list->GetSelectedElementIndices();
      // The page is refreshed after each removal, not once at the end of the walk.
      page->UpdateItem(true);
      continue;  // the same position of the new selection
    }
    if (element) paths << path;
    ++i;
  }
  return paths;
}

}  // namespace lp::video

// The dialog is created on first use; later calls return that same dialog until the pointer is
// cleared.
CPnProgressDlg& CPnItemMovieFileViewerPanel::GetProgressDlg() {
  if (!m_pProgressDlg) m_pProgressDlg = new CPnProgressDlg;
  return *m_pProgressDlg;
}

// With no progress dialog there is nothing to cancel, so the answer is false.
bool CPnItemMovieFileViewerPanel::IsCancelAllRequested() const {
  return m_pProgressDlg && m_pProgressDlg->GetCancelState() == 1;
}

// The folder whose room CheckBeforeConvert queries: the save folder for a PC batch, otherwise the
// drive letter with a colon, for example drive 'E' gives "E:".
std::string CPnItemMovieFileViewerPanel::batchFolderText() const {
  if (m_Batch.toPC) return lp::video::SaveFolderText().toStdString();
  return std::string{m_Batch.drive, ':'};
}

// The stored title is preferred; an empty title falls back to the base name of the file's path.
QString CPnItemMovieFileViewerPanel::batchTitle(const QString& file) const {
  QString title = QString::fromStdString(m_pFileInfo->GetFileTitle(lp::localpath::toBytes(file)));
  return title.isEmpty() ? lp::video::BaseName(lp::localpath::toBytes(file)) : title;
}

// Clears every field of the previous batch. sizeByProfile starts equal to toPC, and the
// auto-transfer hold lives until releaseBatch. Setting m_bBatchRunning here makes both start
// methods refuse a second batch and lets OnConvertTick act. Each early exit after this call
// therefore has to reach releaseBatch.
void CPnItemMovieFileViewerPanel::resetBatch(bool toPC) {
  m_Batch = {};
  m_Batch.toPC = toPC;
  m_Batch.sizeByProfile = toPC;
  m_Batch.drive = m_cTargetDrive;
  m_Batch.hold = std::make_unique<lp::settings::AutoTransferHold>();
  m_bBatchRunning = true;
}

// A device batch clears the global transfer flags that StartExportData raised; a PC batch leaves
// them alone. Dropping the hold and clearing m_bBatchRunning come before batchEnded is emitted.
void CPnItemMovieFileViewerPanel::releaseBatch() {
  if (!m_Batch.toPC) {
    g_AutoTransferRunning = false;
    g_TransferRunning = false;
  }
  m_Batch.hold.reset();
  m_bBatchRunning = false;
  emit batchEnded();
}

// One entry per batch file: a file counts as converted on any PC batch, or on a device batch when
// it cannot be copied as is. The model's counter turns the entries into the number of outputs
// shown as the dialog's file total.
int CPnItemMovieFileViewerPanel::CountBatchOutputs() {
  const lp::video::BatchSettings s = lp::video::ReadBatchSettings(*m_pFileInfo);
  std::vector<lp::video::BatchOutputEntry> entries;
  for (const QString& file : m_Batch.files) {
    const std::string key = lp::localpath::toBytes(file);
    lp::video::BatchOutputEntry e;
    e.converted = m_Batch.toPC || !lp::video::CanCopyToDeviceAsIs(*m_pFileInfo, m_Batch.drive, key);
    e.contentsType = m_pFileInfo->GetFileContentsType(key);
    e.division = {.toPC = m_Batch.toPC, .copyOnly = !e.converted, .quality = s.quality,
                  .divideEnable = s.divideEnable, .divideTimeMinutes = s.divideTimeMinutes,
                  .maxDeviceLengthMs = m_nMaxMovieSizeMs, .restMs = m_pFileInfo->GetFileRestTime(key)};
    entries.push_back(e);
  }
  return lp::video::CountBatchOutputs(entries.data(), static_cast<int>(entries.size()));
}

// Runs before the first file and again from FinishConvertFile for each next file or piece. As a
// side effect it sets the batch's copyOnly, pieceLength, bitRateClass, span and piece counts, and
// the file's stored rest, which StartConvertFile then reads.
bool CPnItemMovieFileViewerPanel::CheckBeforeConvert(const QString& file) {
  const std::string key = lp::localpath::toBytes(file);
  // Only contents type 1 is checked for existence here.
  if (m_pFileInfo->GetFileContentsType(key) == 1 && !lp::localpath::exists(file)) {
    ShowPageMessage(kFileMissingString, lp::MB_ICONEXCLAMATION);
    return false;
  }
  const lp::video::BatchSettings s = lp::video::ReadBatchSettings(*m_pFileInfo);
  m_Batch.copyOnly = lp::video::CanCopyToDeviceAsIs(*m_pFileInfo, m_Batch.drive, key);
  const bool deviceCopy = !m_Batch.toPC && m_Batch.copyOnly;
  const int64_t rest = m_pFileInfo->GetFileRestTime(key);
  // DIVIDE_TIME counts as 60 minutes when it cannot be read.
  const int64_t piece = lp::video::PieceLength({.toPC = m_Batch.toPC, .copyOnly = deviceCopy, .quality = s.quality,
                                                .divideEnable = s.divideEnable,
                                                .divideTimeMinutes = s.divideTimeReadable ? s.divideTimeMinutes : 60,
                                                .maxDeviceLengthMs = m_nMaxMovieSizeMs, .restMs = rest});
  m_Batch.pieceLength = piece;

  lp::VolumeSpace space;
  int error = 0;
  // On a PC batch a missing folder and an unreadable one get different messages; a device batch
  // shows the no-drive message whatever the error.
  if (!lp::video::QueryVolume(batchFolderText(), space, error)) {
    // A drive or folder whose room cannot be read is treated as the batch start treats it.
    const bool missing = error == ENODEV || error == ENOENT || error == ENOTDIR;
    ShowPageMessage(m_Batch.toPC && !missing ? kReadFailedString : (m_Batch.toPC ? kFolderMissingString : kNoDriveString),
                    lp::MB_ICONINFORMATION);
    return false;
  }
  double freeBytes = static_cast<double>(space.freeBytes);
  // The reserve is computed from the volume's total size; free space below it refuses the file
  // even if the file itself is small.
  if (lp::video::ReserveBytes(static_cast<double>(space.totalBytes)) > freeBytes) {
    ShowPageMessage(kNoFitString, lp::MB_ICONINFORMATION);
    return false;
  }
  // 200000 bytes are held back after the reserve check; fit and needed are both measured against
  // what is left.
  freeBytes -= 200000;
  const int64_t kbps = lp::video::ProfileDivisorKbps(lp::video::GetProfileBitRate(*m_pFileInfo), s.quality);
  int64_t fit = lp::video::FitMs(freeBytes, kbps);
  // kbps / 8 is bytes per millisecond: 4000 kbps gives 500, so a rest of 60000 ms needs 30,000,000
  // bytes. A rate below 8 kbps gives 0.
  const int64_t perMs = kbps / 8;
  double needed = static_cast<double>(rest * perMs);
  const bool ownRate = m_pFileInfo->GetFileCodecType(key) != 1 && m_pFileInfo->GetFileTitleChange(key) == 0;
  // The two ownRate terms together cover both batch kinds, so the metadata is read for a device
  // copy or whenever ownRate holds. bitRateClass feeds GetDivieDuration in StartConvertFile for
  // codecs other than 1.
  if (deviceCopy || (!m_Batch.toPC && ownRate) || (m_Batch.toPC && ownRate)) {
    MovieMetaData record;
    Movie::GetMovieMetaData(key.c_str(), &record);
    m_Batch.bitRateClass = lp::video::GetBitRateClass(record.videoBitRate);
    // resetBatch sets sizeByProfile to toPC and deviceCopy needs a device batch, so this
    // size-based estimate runs on device batches only.
    if (!m_Batch.sizeByProfile || deviceCopy) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(key, ec);
      if (ec) {
        ShowPageMessage(kUnreadableSourceString, lp::MB_ICONINFORMATION);
        return false;
      }
      const int64_t fileTime = m_pFileInfo->GetFileTime(key);
      needed = lp::video::SizeShare(static_cast<int64_t>(size), rest, fileTime);
      fit = lp::video::FitMs(freeBytes, lp::video::SourceDivisorKbps(record.videoBitRate, record.audioBitRate,
                                                                       static_cast<int64_t>(size), fileTime));
      // Only a device copy is refused here; a conversion's shortfall is left to DecidePreCheck,
      // which may divide it instead.
      if (deviceCopy && needed > freeBytes) {
        ShowPageMessage(kNoFitString, lp::MB_ICONINFORMATION);
        return false;
      }
    }
  }
  // An index past the flags counts as not converting.
  const bool convertFlag = m_Batch.index < static_cast<int>(m_Batch.convertFlags.size()) &&
                           m_Batch.convertFlags[size_t(m_Batch.index)] == 1;
  const lp::video::PreCheckResult r = lp::video::DecidePreCheck(
      {.convertFlag = convertFlag, .restMs = rest, .pieceMs = piece, .neededBytes = needed,
       .freeBytes = freeBytes, .fitMs = fit});
  if (!r.ok) {
    ShowPageMessage(kNoFitString, lp::MB_ICONINFORMATION);
    return false;
  }
  m_pFileInfo->SetFileExistRest(key, r.existRest ? 1 : 0);
  if (r.restChanged) m_pFileInfo->SetFileRestTime(key, static_cast<int32_t>(r.restMs));
  if (r.spanSet) m_Batch.spanLength = r.spanMs;
  if (r.piecesSet) {
    m_Batch.piecesLeft = r.piecesLeft;
    m_Batch.lastPieceLength = r.lastPieceMs;
  }
  return true;
}

// The cancel state is reset before the dialog shows, so a cancel left over from an earlier batch
// does not make IsCancelAllRequested end this one at its first tick.
void CPnItemMovieFileViewerPanel::ShowBatchProgress(std::vector<int32_t> flags, int64_t convertMs, int64_t copyMs) {
  CPnProgressDlg& dlg = GetProgressDlg();
  dlg.ResetCancelState();
  dlg.show();
  dlg.SetConvertFlags(std::move(flags));
  dlg.SetConvertTotal(convertMs);
  dlg.SetCopyTotal(copyMs);
}

void CPnItemMovieFileViewerPanel::StartExportData() {
  CListView* list = GetSourceList();
  // Nothing selected, a raised modal state or a running batch makes this a no-op before any state
  // changes.
  if (!list || list->GetSelectedElementIndices().empty() || IsModalStateRaised() || m_bBatchRunning) return;
  // Held for the whole start: the dialogs and message boxes below dispatch events, and a tick
  // arriving meanwhile must do nothing.
  lp::video::BatchCode busy(m_nBatchCodeDepth);
  resetBatch(false);
  if (CItem* box = SearchChildCItem(QStringLiteral("AutoTranstimeSetting"), QStringLiteral("CPnItemTextBox")))
    box->SetVisible(false);
  g_TransferRunning = true;
  QString driveText;
  // The second character of the selected text is taken as the drive letter; shorter text keeps the
  // target drive set by resetBatch.
  if (m_pDriveCombo && m_pDriveCombo->GetSelectedString().size() >= 2) {
    m_Batch.drive = m_pDriveCombo->GetSelectedString().at(1).toLatin1();
  }
  driveText = QStringLiteral("%1:").arg(QLatin1Char(m_Batch.drive));
  lp::VolumeSpace space;
  int error = 0;
  // A drive whose room cannot be read at all cannot take the batch either.
  if (!m_Batch.drive || !lp::video::QueryVolume(driveText.toStdString(), space, error)) {
    ShowPageMessage(kNoDriveString, lp::MB_ICONINFORMATION);
    return releaseBatch();
  }
  if (!ConfirmDeviceCapability(m_Batch.drive)) return releaseBatch();

  // Missing selected videos are dropped without a message on this path.
  for (const QString& path : lp::video::TakeSelectedPaths(this, list, false)) m_Batch.files << path;
  int64_t totalRest = 0, convertSum = 0, copySum = 0;
  double copiedBytes = 0;
  bool longTitle = false;
  for (const QString& file : m_Batch.files) {
    const std::string key = lp::localpath::toBytes(file);
    longTitle |= IsTitleTooLong(file);
    const int32_t rest = m_pFileInfo->GetFileRestTime(key);
    totalRest += rest;
    const lp::video::SourceKind k = lp::video::ProbeSourceKind(key);
    // Converted files add their rest time in ms to convertSum; copied files add their rest to
    // copySum and their share of file size to copiedBytes.
    if (lp::video::NeedsConversionForDevice(*m_pFileInfo, m_Batch.drive, key, k.kind, k.kbps, k.fps)) {
      m_Batch.convertFlags.push_back(1);
      convertSum += rest;
    } else {
      m_Batch.convertFlags.push_back(0);
      copySum += rest;
      std::error_code ec;
      const auto size = std::filesystem::file_size(key, ec);
      if (!ec) copiedBytes += lp::video::SizeShare(static_cast<int64_t>(size), rest, m_pFileInfo->GetFileTime(key));
    }
  }
  if (m_Batch.files.isEmpty()) return releaseBatch();
  if (longTitle) ShowPageMessage(kLongTitleString, lp::MB_ICONEXCLAMATION);
  m_Batch.current = m_Batch.files.front();
  m_Batch.restAtStart = m_pFileInfo->GetFileRestTime(lp::localpath::toBytes(m_Batch.current));
  const int64_t kbps = lp::video::GetProfileBitRate(*m_pFileInfo);
  // With convertSum 60000 ms at 4000 kbps, 3 files and no copies: 30,000,000 + 0 + 30000 bytes.
  int64_t need = convertSum * (kbps / 8) + static_cast<int64_t>(copiedBytes) +
                 kPerEntryBytes * static_cast<int64_t>(m_Batch.files.size());
  uint32_t display = 1;
  GetDisplay(&display);
  // The confirmation shows only when the display setting is nonzero and the start is not
  // automatic; the volume reserve is added to need only after the user accepts and only when
  // something is converted.
  if (display != 0 && !m_bAutomaticStart) {
    CPnDisplayDlg notice(ownerWindow());
    notice.SetTransferSize(need);
    int answer = lp::IDCANCEL;
    {
      ScopedModalState modal(ownerWindow());
      answer = notice.DoModal();
    }
    if (answer == lp::IDCANCEL) return releaseBatch();
    if (convertSum > 0) need += static_cast<int64_t>(lp::video::ReserveBytes(static_cast<double>(space.totalBytes)));
  }
  // An automatic start goes ahead without asking even when need exceeds the free space.
  if (need > static_cast<int64_t>(space.freeBytes) && !m_bAutomaticStart &&
      ShowPageMessage(kNoRoomAskString, lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) == lp::IDCANCEL)
    return releaseBatch();

  // Saved before CheckBeforeConvert changes the rest time, so a failed start restores the file to
  // its resume point as selected.
  SaveResumeState();
  // Counted before CheckBeforeConvert, from the rest times as they were when the batch began.
  const int outputs = CountBatchOutputs();
  if (!CheckBeforeConvert(m_Batch.current)) return releaseBatch();
  m_bConverting = true;
  CPnProgressDlg& dlg = GetProgressDlg();
  dlg.Create(ownerWindow());
  dlg.SetTotalLength(totalRest);
  dlg.SetFileTotal(outputs);
  ShowBatchProgress(m_Batch.convertFlags, convertSum, copySum);
  dlg.SetFileName(batchTitle(m_Batch.current));
  // The card mode is chosen when cardlet.ind exists at the drive root.
  dlg.SetMode(IsPathPresent(driveText + QStringLiteral("cardlet.ind")) ? CPnProgressDlg::kVideoCard
                                                                       : CPnProgressDlg::kVideoDevice);
  dlg.ShowNextFileName();
  dlg.UpdateRemainingTime(0);
  SetMainWindowTimer(0, 100);
  // A first file that does not start ends the batch at once: no notice will come for it.
  if (StartConvertFile(m_Batch.current, false)) {
    dlg.SetCurrentFileNumber(++m_Batch.fileCounter);
  } else {
    StopConvertTick();
    releaseBatch();
  }
}

// The PC batch stops drive polling for its whole run; giveUp restarts it, and StopConvertTick does
// the same once the tick has begun.
void CPnItemMovieFileViewerPanel::StartSaveToFolder() {
  if (IsModalStateRaised() || m_bBatchRunning) return;
  CListView* list = GetSourceList();
  if (!list) return;
  lp::video::BatchCode busy(m_nBatchCodeDepth);
  // Read before resetBatch, only for the content picker limit below.
  const int quality = lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_QUALITY", 0);
  const int64_t kbps = lp::video::GetProfileBitRate(*m_pFileInfo);
  resetBatch(true);
  if (m_pHost) m_pHost->StopDrivePolling();
  const auto giveUp = [this] {
    releaseBatch();
    if (m_pHost) m_pHost->StartDrivePolling();
  };
  // Missing selected videos are reported here, unlike the device batch.
  const QStringList selected = lp::video::TakeSelectedPaths(this, list, true);
  if (selected.isEmpty()) return giveUp();

  int64_t totalRest = 0;
  bool longPickerItem = false;
  for (const QString& file : selected) {
    const std::string key = lp::localpath::toBytes(file);
    const int32_t rest = m_pFileInfo->GetFileRestTime(key);
    totalRest += rest;
    // A type 5 item longer than the limit for the current quality only triggers a warning; it
    // stays in the batch.
    if (m_pFileInfo->GetFileContentsType(key) == 5 && rest > lp::video::ContentPickerLimitMs(quality))
      longPickerItem = true;
  }
  if (longPickerItem) ShowPageMessage(kLongPickerItemsString, lp::MB_ICONEXCLAMATION);
  {
    CPnMovieDlg summary(ownerWindow());
    summary.SetTotalDuration(totalRest);
    int answer = lp::IDCANCEL;
    {
      ScopedModalState modal(ownerWindow());
      answer = summary.DoModal();
    }
    // Refreshed whether or not the summary was accepted.
    RefreshSettingTexts();
    RefreshSourceStates(true);
    if (answer != lp::IDOK) return giveUp();
  }

  int64_t convertSum = 0;
  bool longTitle = false;
  for (const QString& file : selected) {
    const std::string key = lp::localpath::toBytes(file);
    longTitle |= IsTitleTooLong(file);
    const lp::video::SourceKind k = lp::video::ProbeSourceKind(key);
    // Files that need no conversion for the folder are left out silently, so every flag in a PC
    // batch is 1.
    if (!lp::video::NeedsConversionForFolder(*m_pFileInfo, key, k.kind, k.kbps, k.fps)) continue;
    m_Batch.files << file;
    m_Batch.convertFlags.push_back(1);
    convertSum += m_pFileInfo->GetFileRestTime(key);
  }
  if (longTitle) ShowPageMessage(kLongTitleString, lp::MB_ICONEXCLAMATION);
  if (m_Batch.files.isEmpty()) {
    ShowPageMessage(kNothingToConvertString, lp::MB_ICONEXCLAMATION);
    return giveUp();
  }

  // The dialog and the tick exist before the folder's room is checked, which is why the failures
  // below go through stop rather than giveUp.
  CPnProgressDlg& dlg = GetProgressDlg();
  dlg.Create(ownerWindow());
  dlg.SetTotalLength(convertSum);
  dlg.SetFileTotal(CountBatchOutputs());
  dlg.SetMode(CPnProgressDlg::kVideoPc);
  ShowBatchProgress(m_Batch.convertFlags, convertSum, 0);
  m_bConverting = true;
  m_Batch.current = m_Batch.files.front();
  m_Batch.restAtStart = m_pFileInfo->GetFileRestTime(lp::localpath::toBytes(m_Batch.current));
  dlg.SetFileName(batchTitle(m_Batch.current));
  dlg.ShowNextFileName();
  dlg.UpdateRemainingTime(0);
  SetMainWindowTimer(0, 100);
  const auto stop = [this] {
    StopConvertTick();
    releaseBatch();
  };

  lp::VolumeSpace space;
  int error = 0;
  if (!lp::video::QueryVolume(lp::video::SaveFolderText().toStdString(), space, error)) {
    const bool missing = error == ENODEV || error == ENOENT || error == ENOTDIR;
    ShowPageMessage(missing ? kFolderMissingString : kReadFailedString, lp::MB_ICONINFORMATION);
    return stop();
  }
  m_Batch.sizeByProfile = true;
  // No reserve and no per-entry bytes here, and no exception for an automatic start.
  const int64_t need = convertSum * (kbps / 8);
  if (need > static_cast<int64_t>(space.freeBytes) &&
      ShowPageMessage(kNoRoomAskString, lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) == lp::IDCANCEL)
    return stop();
  SaveResumeState();
  // SaveResumeState comes before either check, so a refusal by CheckBeforeConvert or
  // StartConvertFile leaves the first file's resume point as it was.
  if (!CheckBeforeConvert(m_Batch.current) || !StartConvertFile(m_Batch.current, true)) return stop();
  dlg.SetCurrentFileNumber(++m_Batch.fileCounter);
}
