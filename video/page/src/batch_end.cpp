// The end of a conversion batch, normal or cancelled: converted sources leave the list (those
// with a remaining part stay), the saved copies the user did not keep are deleted, new outputs
// join the target list (device) or the source list (PC), and the batch lets go of its hold.
#include "video/page/movie_panel.h"

#include <QSet>
#include <QTimer>

#include <filesystem>

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "batch_helpers.h"
#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "page_helpers.h"
#include "platform/drive_table.h"
#include "platform/local_path.h"
#include "settings/settings_store.h"
#include "video/model/batch_files.h"
#include "video/model/batch_rules.h"
#include "video/model/meta_dates.h"
#include "video/model/profiles.h"
#include "video/model/roads.h"
#include "video/model/target_list.h"
#include "video/model/texts.h"
#include "video/page/batch_steps.h"

namespace {

namespace fs = std::filesystem;
using lp::video::ShowPageMessage;

// These are the string ids for the end and cancel messages. Which cancel string is used depends on
// whether anything was converted and on where the outputs went.
constexpr int kPcDoneString = 254, kCancelledString = 264, kCancelledDeviceString = 266, kCancelledPcString = 268,
              kPcPartlyDoneString = 15797;
// This is the pause between EndConvertBatch and finishEndConvertBatch. CancelBatch can end it
// early.
constexpr int kEndPauseMs = 1000;
constexpr int kEndedEarlyString = 15600;

// Unique names in their first order (a divided file is converted once per piece).
QStringList uniqueNames(QStringList names) {
  // removeDuplicates keeps the first occurrence, so {a, b, a} becomes {a, b}.
  names.removeDuplicates();
  return names;
}

// What a PC batch's end says: a batch that ended early (a file failed or could not start) counts
// what it converted, so that it never claims the files it did not convert.
QString pcDoneText(const QStringList& converted, const QStringList& files) {
  // With files {a, a, b, c} and converted {a, a, b}, done is 2 and total is 3, so the partial
  // string is filled with 2 and 3. Converted {a, b, c} gives the plain done string.
  const qsizetype done = uniqueNames(converted).size(), total = uniqueNames(files).size();
  if (done >= total) return lp::resString(kPcDoneString);
  return lp::FormatNumbers(lp::resString(kPcPartlyDoneString), {done, total});
}

}  // namespace

namespace lp::video {

void FillNewTarget(const fs::path& root, const QString& path, CPnItemListViewElement* element) {
  const std::string key = lp::localpath::toBytes(path);
  element->SetName(path);
  auto* movieElement = dynamic_cast<CPnItemMovieFileViewerPanel::CListView::CElement*>(element);
  if (movieElement) movieElement->SetVideo(path, 0);
  MovieMetaData record;
  // The read's result code is passed on with the record, so MakeTargetTexts decides what the texts
  // say when the read fails. Format and length are set only when it marks them present.
  const int answer = Movie::GetMovieMetaData(key.c_str(), &record);
  if (movieElement) movieElement->SetDuration(record.duration);
  const TargetTexts texts = MakeTargetTexts(root, key, answer, record);
  CPnHookListViewElementDraw* hook = element->GetDrawModule();
  hook->SetText(QStringLiteral("FileName"), texts.fileName);
  if (texts.hasFormat) hook->SetText(QStringLiteral("Format"), texts.format);
  if (texts.hasLength) hook->SetText(QStringLiteral("Long"), texts.length);
  hook->SetText(QStringLiteral("Date"), texts.date);
}

}  // namespace lp::video

bool CPnItemMovieFileViewerPanel::ReadConvertedCheck() {
  // A nonzero value makes a device batch delete the saved copies of its converted sources, and
  // makes a PC batch mark its new outputs for deletion.
  return lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_CONVERTED_CHECK", 1) != 0;
}

void CPnItemMovieFileViewerPanel::DeleteSavedCopy(const QString& source) {
  char folder[kSettingsTextSize] = {};
  GetSaveFolder(folder, sizeof folder);
  // Only the files that SavedCopyFiles names for this source and the save folder are removed.
  lp::video::RemoveFiles(lp::video::SavedCopyFiles(lp::localpath::toBytes(source), folder));
}

void CPnItemMovieFileViewerPanel::removeConvertedSource(const QString& name, bool deleteSavedCopy, QStringList* queued) {
  const std::string key = lp::localpath::toBytes(name);
  const std::string thumbnail = m_pFileInfo->GetFileThumnailPath(key);
  // The error_code form keeps a failed remove from throwing, so a thumbnail that is already gone
  // is ignored.
  std::error_code ec;
  if (lp::video::IsOwnThumbnail(thumbnail)) fs::remove(thumbnail, ec);
  // With a queue, only the name is recorded and the caller deletes the elements in one pass.
  // Without one, the list is scanned backwards now, so each deletion leaves the unvisited indexes
  // unchanged and every element with this name goes.
  if (queued) {
    *queued << name;
  } else if (CListView* list = GetSourceList()) {
    for (int i = list->GetElementCount() - 1; i >= 0; --i)
      if (list->GetElement(i)->GetName() == name) list->DeleteElement(i);
  }
  if (deleteSavedCopy) DeleteSavedCopy(name);
  // The record is deleted last, because the thumbnail path above was read from it.
  m_pFileInfo->Delete(key);
  m_ClipFacts.erase(key);
}

void CPnItemMovieFileViewerPanel::AddPcOutputsToSources() {
  if (!m_Batch.toPC || m_Batch.pcOutputs.isEmpty()) return;
  const bool markDelete = ReadConvertedCheck();
  CListView* list = GetSourceList();
  // New elements are numbered from the current end of the list, and only outputs that were listed
  // count. With 5 sources and outputs x, y, z where y does not open, x gets 5 and z gets 6.
  const int first = list ? list->GetElementCount() : 0;
  // Each output is read once, opened below the folder its conversion held without following a
  // link; one that no longer opens so (a member may have put a link at its name) is not listed.
  const auto reader = ClipReader();
  QStringList listed;
  std::vector<MovieMetaData> records;
  for (int i = 0; i < m_Batch.pcOutputs.size(); ++i) {
    const std::string key = lp::localpath::toBytes(m_Batch.pcOutputs[i]);
    const std::shared_ptr<const lp::Fd>& folder = m_Batch.pcOutputFolders[static_cast<size_t>(i)];
    const clipkit::SourceFile output =
        clipkit::SourceFile::openAt(folder ? folder->get() : -1, fs::path(key).filename().string(), key);
    if (!output.valid()) continue;
    ClipFacts facts = reader(output);
    // A failed metadata read stores an empty record, so records stays parallel to listed.
    records.push_back(facts.metaDataResult == 0 ? facts.metaData : MovieMetaData{});
    StoreVideoFileInfo(m_Batch.pcOutputs[i], first + static_cast<int>(listed.size()), &facts);
    if (markDelete) m_pFileInfo->SetFileDeleteMM(key, 1);
    listed << m_Batch.pcOutputs[i];
  }
  std::vector<CPnItemListViewElement*> made;
  makeElements(listed, made);
  // made[i] is paired with listed[i] and records[i] by position.
  for (size_t i = 0; i < made.size(); ++i) {
    const QString path = listed[qsizetype(i)];
    const std::string key = lp::localpath::toBytes(path);
    if (auto* element = dynamic_cast<CListView::CElement*>(made[i])) element->SetLoadedVideo(path, takeKeptPicture(path));
    CPnHookListViewElementDraw* hook = made[i]->GetDrawModule();
    const MovieMetaData& record = records[i];
    hook->SetText(QStringLiteral("FileName"), record.title.empty() ? lp::video::BaseName(key)
                                                                   : QString::fromStdString(record.title));
    SetStateText(QStringLiteral("State"), path, hook);
    SetDateText(QStringLiteral("Date"), path, hook);
    SetLengthText(QStringLiteral("Long"), path, record.duration, hook, false);
  }
  // The two lists are parallel by index and are cleared together, so a later call adds nothing
  // twice.
  m_Batch.pcOutputs.clear();
  m_Batch.pcOutputFolders.clear();
}

void CPnItemMovieFileViewerPanel::addOutputsToTargets() {
  if (m_Batch.toPC || m_Batch.outputs.isEmpty()) return;
  if (CListView* list = GetTargetList()) {
    if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CPnItemTextBox"))) hint->SetVisible(false);
    std::vector<CPnItemListViewElement*> made;
    // If CreateElements fails, nothing is listed, but the outputs are still cleared below.
    if (list->CreateElements(int(m_Batch.outputs.size()), &made)) {
      for (size_t i = 0; i < made.size(); ++i) {
        const QString path = m_Batch.outputs[qsizetype(i)];
        lp::video::FillNewTarget(lp::drives::rootOf(m_Batch.drive), path, made[i]);
        // Each output's key is appended to m_TargetFiles, and its new element is selected.
        m_TargetFiles.push_back(lp::localpath::toBytes(path));
        list->SetElementSelect(made[i]->GetIndex(), true);
      }
    }
  }
  m_Batch.outputs.clear();
}

void CPnItemMovieFileViewerPanel::CleanUpConvertedSources() {
  lp::video::BatchState& b = m_Batch;
  const std::string current = lp::localpath::toBytes(b.current);
  const std::string output = m_pMovie->GetMp4FilePath();
  MovieMetaData record;
  // The check runs only for a successful device conversion that asked for a length check, when the
  // output's duration differs from the source's stored time. If CheckShortOutput finds the output
  // short, the source gets the rest flag and its start and rest times, so the loop below keeps it.
  if (!b.toPC && b.conversionOk && b.outputLengthToCheck && !output.empty() &&
      Movie::GetMovieMetaData(output.c_str(), &record) == 0 && record.duration != m_pFileInfo->GetFileTime(current)) {
    // The output came out shorter than its span: the rest begins where the output ended.
    const lp::video::ShortOutput shortOutput =
        lp::video::CheckShortOutput(b.spanStart, b.spanConverted, record.duration, m_pFileInfo->GetFileTime(current));
    if (shortOutput.shortened) {
      m_pFileInfo->SetFileExistRest(current, 1);
      m_pFileInfo->SetFileStartTime(current, static_cast<int32_t>(shortOutput.startMs));
      m_pFileInfo->SetFileRestTime(current, static_cast<int32_t>(shortOutput.restMs));
    }
  }
  // The PC message starts on for a PC batch that converted something. Any source with a remaining
  // part turns it off.
  bool pcMessage = b.toPC && !b.convertedSources.isEmpty();
  const bool deleteCopies = ReadConvertedCheck() && !b.toPC;
  QStringList queued;
  CListView* list = GetSourceList();
  for (const QString& name : uniqueNames(b.convertedSources)) {
    const std::string key = lp::localpath::toBytes(name);
    if (m_pFileInfo->GetFileExistRest(key) == 0) {
      // Saved copies are deleted only in device batches with the setting on, and never for sources
      // whose codec type is 1. The list element removal is queued.
      removeConvertedSource(name, deleteCopies && m_pFileInfo->GetFileCodecType(key) != 1, &queued);
      continue;
    }
    pcMessage = false;
    if (list)
      for (int i = 0; i < list->GetElementCount(); ++i)
        if (list->GetElement(i)->GetName() == name) AppendRestText(name, list->GetElement(i)->GetDrawModule());
  }
  // PC outputs are added before the message is shown. The queued removals happen last, in one
  // backward pass under CRegulateElementAnime, with a set lookup per element.
  AddPcOutputsToSources();
  if (pcMessage) ShowPageMessage(pcDoneText(b.convertedSources, b.files), lp::MB_ICONINFORMATION);
  if (list) {
    CRegulateElementAnime still(list, false);
    const QSet<QString> names(queued.begin(), queued.end());
    for (int i = list->GetElementCount() - 1; i >= 0; --i)
      if (names.contains(list->GetElement(i)->GetName())) list->DeleteElement(i);
  }
}

void CPnItemMovieFileViewerPanel::tellEndedEarly() {
  if (m_Batch.endedEarly.isEmpty()) return;
  // The names are joined one per line into the string, then cleared, so neither the end path nor
  // the cancel path shows them twice.
  ShowPageMessage(lp::FormatText(lp::resString(kEndedEarlyString), m_Batch.endedEarly.join(QLatin1Char('\n'))),
                  lp::MB_ICONINFORMATION);
  m_Batch.endedEarly.clear();
}

void CPnItemMovieFileViewerPanel::EndConvertBatch() {
  lp::video::BatchStepClock steps;
  // The order is: wait for post-processing, stop the animation and tick, clean up the sources,
  // then report files that ended early. Each step is marked on the BatchStepClock.
  waitForPostProcessing();
  steps.mark("cover art of the last output");
  SetAnimationEnable(false);
  StopConvertTick();
  steps.mark("progress window closed");
  CleanUpConvertedSources();
  steps.mark("converted sources cleaned up");
  tellEndedEarly();
  m_Batch.endPending = true;
  // The lambda checks endPending because CancelBatch may already have run finishEndConvertBatch,
  // which clears the flag. In that case the timer does nothing.
  QTimer::singleShot(kEndPauseMs, this, [this] {
    if (m_Batch.endPending) finishEndConvertBatch();
  });
}

void CPnItemMovieFileViewerPanel::finishEndConvertBatch() {
  m_Batch.endPending = false;
  QStringList kept;
  // Outputs no longer on disk are dropped before they reach the target list.
  for (const QString& output : m_Batch.outputs)
    if (fs::exists(lp::localpath::toBytes(output))) kept << output;
  m_Batch.outputs = kept;
  addOutputsToTargets();
  SetAnimationEnable(true);
  g_AutoTransferRunning = false;
  g_TransferRunning = false;
  m_pMovie->ReleaseTransCode();
  releaseBatch();
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::cancelConvertBatch() {
  lp::video::BatchState& b = m_Batch;
  StopConvertTick();
  // The partial output's leftovers are removed only after the movie stops and post-processing
  // ends. For device batches they are looked up under the drive root.
  m_pMovie->Stop();
  waitForPostProcessing();
  m_NoticeGate.EndSpanByPage();
  g_TransferRunning = false;
  RestoreResumeState();
  b.spanLength = b.spanEnd = 0;
  const fs::path deviceRoot = b.toPC ? fs::path() : lp::drives::rootOf(b.drive);
  const std::string partial = m_pMovie->GetConvertFile();
  if (!partial.empty()) lp::video::RemoveFiles(lp::video::StopLeftovers(partial, deviceRoot));
  // If nothing was converted, the general cancel string is shown; otherwise the PC or device
  // string is chosen.
  ShowPageMessage(b.convertedSources.isEmpty() ? kCancelledString : b.toPC ? kCancelledPcString : kCancelledDeviceString,
                  lp::MB_ICONINFORMATION);
  tellEndedEarly();
  SetAnimationEnable(false);
  // Unlike the normal end, elements are removed at once (no queue), and saved copies go whenever
  // the setting is on, for PC batches and any codec type.
  const bool deleteCopies = ReadConvertedCheck();
  CListView* list = GetSourceList();
  for (const QString& name : uniqueNames(b.convertedSources)) {
    // A source with a remaining part keeps its place and its resume point.
    const bool keep = (b.piecesLeft > 0 && name == b.current) || m_pFileInfo->GetFileExistRest(lp::localpath::toBytes(name)) != 0;
    if (!keep) {
      removeConvertedSource(name, deleteCopies, nullptr);
    } else if (list) {
      for (int i = 0; i < list->GetElementCount(); ++i)
        if (list->GetElement(i)->GetName() == name) AppendRestText(name, list->GetElement(i)->GetDrawModule());
    }
  }
  // Both are called; each returns at once for the other kind of batch.
  AddPcOutputsToSources();
  addOutputsToTargets();
  SetAnimationEnable(true);
  g_AutoTransferRunning = false;
  m_bConverting = false;
  releaseBatch();
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::CancelBatch() {
  if (!m_bBatchRunning) return;
  // While the delayed end is pending, cancelling just finishes that end now.
  if (m_Batch.endPending) return finishEndConvertBatch();
  if (m_pProgressDlg && m_pProgressDlg->IsWindow()) m_pProgressDlg->OnCancel();
  // A BatchCode is built on m_nBatchCodeDepth for the span of cancelConvertBatch.
  lp::video::BatchCode busy(m_nBatchCodeDepth);
  cancelConvertBatch();
}
