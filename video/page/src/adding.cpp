// The roads by which videos enter the source list: dropped files and capsules, one path handed
// over by another program or the command line, a downloaded feed video, and the converted-video
// picker. Hand-overs that arrive while a road dispatches events wait for its end.
#include "video/page/movie_panel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "platform/local_path.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "shared_dialogs/shared_dialogs.h"
#include "video/model/drag_data.h"
#include "video/model/texts.h"
#include "video/page/video_dialogs.h"
#include "page_helpers.h"

namespace {

// Message string ids for the duplicate and refusal boxes; duplicateMessage picks between the first
// two by count.
constexpr int kOneDuplicateString = 109;
constexpr int kSeveralDuplicatesString = 108;
constexpr int kSeveralRefusedString = 111;

// One duplicate gives the single-duplicate id and more give the several-duplicates id. Zero or a
// negative count gives 0, which reportDuplicates takes as "show nothing".
int duplicateMessage(int count) { return count == 1 ? kOneDuplicateString : count > 1 ? kSeveralDuplicatesString : 0; }

using lp::video::WaitCursor;

// Lets the loading box's Cancel, paints and hand-overs arrive while a road runs. A hand-over
// arriving here finds g_AddingVideos set and is queued.
void dispatchEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// How often the page is painted while elements are filled one by one.
constexpr qint64 kFillPaintMs = 50;

// Gathers the page's updates while elements are filled (each element's row, its selection and
// the capacity bar asked for one), and lets them paint at most every kFillPaintMs and at the
// end: a drop of many files paints a few times a second, not once per element, while the events
// (the loading box's Cancel) are still dispatched before each element.
class GatheredPaints {
 public:
  // Holds the page's updates only when there is a page and its updates were on. The timer starts
  // at once, so the first paint comes kFillPaintMs after construction, not at the first dispatch.
  explicit GatheredPaints(QWidget* page) : page_(page), held_(page && page->updatesEnabled()) {
    if (held_) page_->setUpdatesEnabled(false);
    since_.start();
  }
  // The page may have been destroyed meanwhile: the QPointer is then null and nothing is touched.
  ~GatheredPaints() {
    if (held_ && page_) page_->setUpdatesEnabled(true);  // repaints the whole page
  }
  GatheredPaints(const GatheredPaints&) = delete;
  GatheredPaints& operator=(const GatheredPaints&) = delete;

  // Dispatches the events; the gathered updates paint with them when their time has come.
  void dispatch() {
    // Example: dispatches at 20 ms and 40 ms paint nothing. One at 55 ms turns updates on for its
    // events, turns them off again and restarts the clock.
    const bool paint = held_ && page_ && since_.elapsed() >= kFillPaintMs;
    if (paint) page_->setUpdatesEnabled(true);
    dispatchEvents();
    // The events just dispatched may have deleted the page, so the pointer is checked again before
    // updates are turned off.
    if (paint && page_) {
      page_->setUpdatesEnabled(false);
      since_.restart();
    }
  }

 private:
  QPointer<QWidget> page_;
  const bool held_;  // false when the page's updates were off already: they stay so
  QElapsedTimer since_;
};

}  // namespace

// The flag is global: it is set by ImportDroppedFiles here and, per the header, by the caller of
// the picker road.
bool CPnItemMovieFileViewerPanel::IsAddingVideos() const { return g_AddingVideos; }

// The cache is valid while the list's element change count equals m_ListedNamesAt. Its initial ~0
// forces the first build. Without a list the count is 0, so the map is emptied once and stays
// empty. Counts are per name, so a name listed twice maps to 2.
const QHash<QString, int>& CPnItemMovieFileViewerPanel::listedSourceNames() const {
  CListView* list = GetSourceList();
  const uint64_t now = list ? list->GetElementChangeCount() : 0;
  if (now != m_ListedNamesAt) {
    m_ListedNames.clear();
    for (int i = 0; list && i < list->GetElementCount(); ++i) ++m_ListedNames[list->GetElement(i)->GetName()];
    m_ListedNamesAt = now;
  }
  return m_ListedNames;
}

bool CPnItemMovieFileViewerPanel::isListed(const QString& path) const { return listedSourceNames().contains(path); }

// Returns the indices into paths that are neither listed nor repeated earlier in paths. duplicates
// grows by each path's listed count. Example: list {a:1}, paths [a, b, b] adds 1 and returns [1].
// The second b adds nothing, since it is not yet listed.
std::vector<int> CPnItemMovieFileViewerPanel::addDuplicateTested(const QStringList& paths, int& duplicates) const {
  const QHash<QString, int>& listed = listedSourceNames();
  std::vector<int> fresh;
  QSet<QString> taken;
  for (int i = 0; i < paths.size(); ++i) {
    const int count = listed.value(paths[i]);
    duplicates += count;
    // A path given twice in one road is one video.
    if (count == 0 && !taken.contains(paths[i])) {
      fresh.push_back(i);
      taken.insert(paths[i]);
    }
  }
  return fresh;
}

// made[i] is named paths[i], and callers rely on this order to pair elements with their paths.
// Returns the first element, or null when there is no list, the paths are empty or creation fails.
CPnItemListViewElement* CPnItemMovieFileViewerPanel::makeElements(const QStringList& paths,
                                                                  std::vector<CPnItemListViewElement*>& made) {
  made.clear();
  CListView* list = GetSourceList();
  if (!list || paths.isEmpty()) return nullptr;
  if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CPnItemTextBox"))) hint->SetVisible(false);
  // The name cache is only worth updating if it was current before. Otherwise it is rebuilt on its
  // next use anyway.
  const bool namesKept = m_ListedNamesAt == list->GetElementChangeCount();
  if (!list->CreateElements(int(paths.size()), &made)) return nullptr;
  for (int i = 0; i < paths.size(); ++i) {
    CPnItemListViewElement* element = made[size_t(i)];
    element->GetDrawModule();
    element->SetName(paths[i]);
    if (namesKept) ++m_ListedNames[paths[i]];
  }
  // Adopting the new change count here keeps makeElements from forcing a full recount of the list.
  if (namesKept) m_ListedNamesAt = list->GetElementChangeCount();
  return made.front();
}

// fill is called on made in order, once per element, after each event dispatch. Returns how many
// were filled; the unfilled rest has been removed by then.
size_t CPnItemMovieFileViewerPanel::fillUnlessCanceled(const std::vector<CPnItemListViewElement*>& made,
                                                        CVideoLoadingDlg* box,
                                                        const std::function<void(CPnItemListViewElement*)>& fill) {
  // A Cancel while the paths were examined keeps those examined (their elements are filled
  // whole); one that comes while the elements are filled cuts the filling.
  const bool examinedCut = box && box->IsCanceled();
  size_t filled = 0;
  GatheredPaints paints(this);
  for (; filled < made.size(); ++filled) {
    paints.dispatch();
    // Only a Cancel that appears after the filling began cuts it. One already set when called is
    // ignored here.
    if (box && !examinedCut && box->IsCanceled()) break;
    fill(made[filled]);
  }
  // A Cancel leaves the rest out: their elements go from the back, so the indices before stay.
  if (CListView* list = GetSourceList()) {
    // Example: five made and two filled. made[4], made[3] and made[2] are dropped in that order,
    // and each index is read just before its own removal.
    for (size_t i = made.size(); i > filled; --i) dropSourceElement(*list, made[i - 1]->GetIndex());
  }
  return filled;
}

// The name is read before DeleteElement, since the path keys the stored record, the thumbnail and
// the kept clip facts that go with the element.
void CPnItemMovieFileViewerPanel::dropSourceElement(CListView& list, int index) {
  CPnItemListViewElement* element = list.GetElement(index);
  if (!element) return;
  const std::string path = lp::localpath::toBytes(element->GetName());
  const std::string thumbnail = m_pFileInfo->GetFileThumnailPath(path);
  // Only the library's own thumbnails go with their source; a path a hand-over list or a
  // picker stored may name any file of the user.
  std::error_code error;
  if (lp::video::IsOwnThumbnail(thumbnail)) std::filesystem::remove(thumbnail, error);
  m_pFileInfo->Delete(path);
  m_ClipFacts.erase(path);
  list.DeleteElement(index);
}

// The box is modal over the owner window for its lifetime; a count of 0 shows nothing.
void CPnItemMovieFileViewerPanel::reportDuplicates(int count) {
  const int id = duplicateMessage(count);
  if (id == 0) return;
  ScopedModalState modal(ownerWindow());
  BrindleMessageBox(id, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
}

// Step D: texts from the file's metadata.
void CPnItemMovieFileViewerPanel::fillFromMetadata(const QString& path, CPnItemListViewElement* element) {
  // A title from the metadata replaces the file's base name; the length excludes the
  // remaining-time part (withRest false).
  showSourceVideo(element, path);
  CPnHookListViewElementDraw* hook = element->GetDrawModule();
  SetStateText(QStringLiteral("State"), path, hook);
  hook->SetText(QStringLiteral("FileName"), lp::video::BaseName(lp::localpath::toBytes(path)));
  const MovieMetaData record = sourceMetaData(path);
  SetDateText(QStringLiteral("Date"), path, hook);
  SetLengthText(QStringLiteral("Long"), path, record.duration, hook, false);
  if (!record.title.empty()) hook->SetText(QStringLiteral("FileName"), QString::fromStdString(record.title));
}

// Step C: texts from the stored properties.
void CPnItemMovieFileViewerPanel::fillFromProperties(const QString& path, CPnItemListViewElement* element) {
  // A stored thumbnail path becomes the element's picture source with capsule id 0. Without one
  // the picture comes from the clip's read or is read when drawn.
  const std::string key = lp::localpath::toBytes(path);
  fileprops::CFileInfo& info = *m_pFileInfo;
  const std::string thumbnail = info.GetFileThumnailPath(key);
  if (thumbnail.empty()) showSourceVideo(element, path);
  else if (auto* movieElement = dynamic_cast<CListView::CElement*>(element))
    movieElement->SetVideo(lp::localpath::fromBytes(thumbnail), 0);
  CPnHookListViewElementDraw* hook = element->GetDrawModule();
  const std::string title = info.GetFileTitle(key);
  hook->SetText(QStringLiteral("FileName"), title.empty() ? lp::video::BaseName(key) : QString::fromStdString(title));
  hook->SetText(QStringLiteral("Date"), QString::fromStdString(info.GetFileCreateTime(key)));
  SetStateText(QStringLiteral("State"), path, hook);
  qint64 duration = 0;
  // For codec type 1 the stored duration is used. A contents type 5 item (a picker item) keeps its
  // stored creation time as its date, while other files take the date text from SetDateText. Any
  // other codec type falls back to the metadata's duration and title.
  if (info.GetFileCodecType(key) == 1) {
    if (info.GetFileContentsType(key) == 5) hook->SetText(QStringLiteral("Date"), QString::fromStdString(info.GetFileCreateTime(key)));
    else SetDateText(QStringLiteral("Date"), path, hook);
    duration = info.GetFileTime(key);
  } else {
    const MovieMetaData record = sourceMetaData(path);
    SetDateText(QStringLiteral("Date"), path, hook);
    duration = record.duration;
    if (!record.title.empty()) hook->SetText(QStringLiteral("FileName"), QString::fromStdString(record.title));
  }
  SetLengthText(QStringLiteral("Long"), path, duration, hook, false);
}

CPnItemMovieFileViewerPanel::DropResult CPnItemMovieFileViewerPanel::ImportDroppedFiles(const DroppedData& data) {
  // The transfer hold and wait cursor last until return. The end lambda must run on every return
  // path to clear g_AddingVideos and restart drive polling, which were stopped here.
  DropResult result;
  lp::settings::AutoTransferHold hold;
  if (m_pHost) m_pHost->StopDrivePolling();
  g_AddingVideos = true;
  WaitCursor wait;
  auto end = [&] {
    g_AddingVideos = false;
    if (m_pHost) m_pHost->StartDrivePolling();
  };

  const QString tape = QLatin1String(lp::video::kCapsuleTapeFormat);
  const QString list = QLatin1String(lp::video::kCapsuleListFormat);
  const QString multi = QLatin1String(lp::video::kCapsuleMultiFormat);
  const QString notPlay = QLatin1String(lp::video::kCapsuleNotPlayFormat);
  // Capsule blocks are checked in a fixed order, and the first match ends the road. The order is
  // tape or list (a single id, tape preferred when both), then multi, then not-play, which adds
  // nothing. Files are imported only when none of these blocks is present.
  if (data.capsuleBlocks.contains(tape) || data.capsuleBlocks.contains(list)) {
    // A block too short to hold an id adds nothing.
    const auto id = lp::video::ReadSingleCapsule(data.capsuleBlocks.value(data.capsuleBlocks.contains(tape) ? tape : list));
    if (id) AddRecordedCapsules(*id);
    end();
    return result;
  }
  if (data.capsuleBlocks.contains(multi)) {
    // Multiple capsules travel through the source list's m_CapsuleIds, which
    // AddRecordedCapsules(0) takes and clears.
    if (CListView* source = GetSourceList()) source->m_CapsuleIds = lp::video::ReadCapsuleList(data.capsuleBlocks.value(multi));
    AddRecordedCapsules(0);
    end();
    return result;
  }
  if (data.capsuleBlocks.contains(notPlay)) {
    end();
    return result;
  }

  CListView* source = GetSourceList();
  {
    ScopedModalState modal(ownerWindow());
    if (m_pHost) {
      m_pHost->ShowLoadingDialog(true);
      m_pHost->setEnabled(false);
    }
    CVideoLoadingDlg* box = m_pHost ? m_pHost->loadingBox() : nullptr;
    if (source) source->SetSelectAll(false);
    QStringList accepted;
    std::vector<ClipFacts> acceptedFacts;
    QSet<QString> acceptedSet;
    for (const QString& file : data.files) {
      // Events run before each file, so a Cancel stops the examination there. The files already
      // accepted are still filled, as fillUnlessCanceled ignores a Cancel set before filling.
      dispatchEvents();
      if (box && box->IsCanceled()) break;
      if (box) box->SetFileName(file);
      // Each file is read once: the judge, the properties, the texts and the picture use it.
      ClipFacts facts = readClip(file);
      const lp::video::FileVerdict verdict = lp::video::JudgeDroppedFile(lp::localpath::toBytes(file), facts);
      if (!verdict.accepted) {
        result.refusedPaths << file;
        ++result.refused;
        continue;
      }
      int duplicates = 0;
      const QStringList candidate{file};
      // addDuplicateTested only sees elements already made, so acceptedSet catches a path dropped
      // twice. Such a repeat adds nothing to the duplicate count.
      if (addDuplicateTested(candidate, duplicates).empty() || acceptedSet.contains(file)) {
        result.duplicates += duplicates;
        continue;
      }
      accepted << file;
      acceptedFacts.push_back(std::move(facts));
      acceptedSet.insert(file);
      ++result.added;
    }

    // made[i] is named accepted[i], so the running index next pairs each element with its path and
    // its facts.
    std::vector<CPnItemListViewElement*> made;
    makeElements(accepted, made);
    size_t next = 0;
    const size_t filled = fillUnlessCanceled(made, box, [&](CPnItemListViewElement* element) {
      const size_t i = next++;
      const QString path = accepted[qsizetype(i)];
      const std::string key = lp::localpath::toBytes(path);
      CPnHookListViewElementDraw* hook = element->GetDrawModule();
      hook->SetText(QStringLiteral("FileName"), lp::video::BaseName(key));
      const MovieMetaData& record = acceptedFacts[i].metaData;
      if (!record.title.empty()) hook->SetText(QStringLiteral("FileName"), QString::fromStdString(record.title));
      // The duration is given in seconds: a 90,500 ms clip passes 90.
      hook->SetText(QStringLiteral("Long"), lp::video::DurationText(record.duration / 1000));
      // The element's facts are passed on from here. The clip is not read again for properties,
      // texts or picture.
      FillSourceElement(path, element, &acceptedFacts[i]);
      showSourceVideo(element, path);
      SetStateText(QStringLiteral("State"), path, hook);
      SetDateText(QStringLiteral("Date"), path, hook);
      if (source) source->SetElementSelect(element->GetIndex(), true);
    });
    // This replaces the per-file count, since a Cancel during filling removes the unfilled
    // elements.
    result.added = int(filled);
    UpdateItem(true);
    if (m_pHost) {
      m_pHost->ShowLoadingDialog(false);
      m_pHost->setEnabled(true);
    }
    // Cleared so the next road's box starts uncancelled.
    if (box) box->ResetCanceled();
  }
  end();
  return result;
}

void CPnItemMovieFileViewerPanel::runQueuedDrop(DroppedData data) {
  // Duplicates and refusals are reported after the drop's modal state is over. Only then are
  // hand-overs that arrived meanwhile added, and tests are told after that.
  const DropResult result = ImportDroppedFiles(data);
  if (result.duplicates > 0 || result.refused > 0) {
    const int id = duplicateMessage(result.duplicates);
    reportRefused(result.refusedPaths);
    if (lp::MainWindowHost* host = m_pHost ? m_pHost : lp::GetMainWindow()) host->PostShowMessage(id);
  }
  addPendingHandOvers();
  emit dropImported();
}

// An empty videoDialogs entry shows nothing. An empty list, or a single empty path, shows nothing
// either.
void CPnItemMovieFileViewerPanel::reportRefused(const QStringList& paths) {
  lp::VideoDialogs& dialogs = lp::videoDialogs();
  if (paths.size() == 1 && !paths.front().isEmpty()) {
    ScopedModalState modal(ownerWindow());
    if (dialogs.singleUnsupportedFile) dialogs.singleUnsupportedFile(ownerWindow(), paths.front());
  } else if (paths.size() > 1) {
    ScopedModalState modal(ownerWindow());
    if (dialogs.unsupportedFileList) dialogs.unsupportedFileList(ownerWindow(), CAddFileMsgDlg::ListText(paths));
  }
}

void CPnItemMovieFileViewerPanel::addPendingHandOvers() {
  // take empties the queue. The loop runs again for hand-overs queued while the taken ones ran,
  // and stops if a road has set g_AddingVideos again.
  while (!g_AddingVideos && !m_PendingHandOvers.empty()) {
    for (const auto& entry : m_PendingHandOvers.take()) {
      switch (entry.kind) {
        case lp::video::PendingHandOvers::Kind::Downloaded: AddDownloadedVideo(entry.path); break;
        case lp::video::PendingHandOvers::Kind::SourceFile: AddSourceFile(entry.path); break;
        case lp::video::PendingHandOvers::Kind::Deleted: RemoveDeletedVideo(entry.path); break;
      }
    }
  }
}

// A positive id adds that capsule alone. Otherwise the drag's ids are taken and cleared. A capsule
// whose metadata has no title is skipped, because the title is its element name and record key.
// Always returns 1.
int CPnItemMovieFileViewerPanel::AddRecordedCapsules(int capsuleId) {
  if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CPnItemTextBox"))) hint->SetVisible(false);
  std::vector<int32_t> ids;
  CListView* source = GetSourceList();
  if (capsuleId > 0) ids.push_back(capsuleId);
  else if (source) ids = std::exchange(source->m_CapsuleIds, {});
  int duplicates = 0;
  QStringList titles;
  for (int32_t id : ids) {
    MovieMetaData record;
    Movie::GetMovieRBMetaData(id, &record);
    if (record.title.empty()) continue;
    const QString title = QString::fromStdString(record.title);
    // Titles already listed, or already taken in this call, are skipped. A listed title adds its
    // listed count to duplicates.
    if (addDuplicateTested({title}, duplicates).empty() || titles.contains(title)) continue;
    StoreCapsuleInfo(title, id, 0);
    titles << title;
    // The capsule id is stored under the title and read back below to give each element its
    // picture source.
    m_pFileInfo->SetFileRBCapsule(title.toStdString(), id);
  }
  std::vector<CPnItemListViewElement*> made;
  makeElements(titles, made);
  for (size_t i = 0; i < made.size(); ++i) {
    const QString title = titles[qsizetype(i)];
    const std::string key = title.toStdString();
    const int id = m_pFileInfo->GetFileRBCapsule(key);
    if (auto* movieElement = dynamic_cast<CListView::CElement*>(made[i])) movieElement->SetVideo(title, id);
    CPnHookListViewElementDraw* hook = made[i]->GetDrawModule();
    hook->SetText(QStringLiteral("FileName"), title);
    MovieMetaData record;
    Movie::GetMovieRBMetaData(id, &record);
    const std::string created = m_pFileInfo->GetFileCreateTime(key);
    if (!created.empty()) hook->SetText(QStringLiteral("Date"), QString::fromStdString(created));
    // Capsules get the page's state label rather than a per-file state text.
    hook->SetText(QStringLiteral("State"), stateLabel());
    SetLengthText(QStringLiteral("Long"), title, record.duration, hook, false);
  }
  UpdateItem(true);
  reportDuplicates(duplicates);
  return 1;
}

// Both entry points share addSourceFile; the second gives the clip's read so the file is not
// opened again.
void CPnItemMovieFileViewerPanel::AddSourceFile(const QString& path) { addSourceFile(path, nullptr); }

void CPnItemMovieFileViewerPanel::AddReadSourceFile(const QString& path, ClipFacts& read) { addSourceFile(path, &read); }

void CPnItemMovieFileViewerPanel::addSourceFile(const QString& path, ClipFacts* read) {
  // While another road dispatches events, the path is queued for addPendingHandOvers at that
  // road's end.
  if (g_AddingVideos) {
    m_PendingHandOvers.push(lp::video::PendingHandOvers::Kind::SourceFile, path);
    return;
  }
  int duplicates = 0;
  QStringList fresh;
  if (!addDuplicateTested({path}, duplicates).empty()) {
    fresh << path;
    // Properties are stored, and the caller's read used, only for a path not yet listed. A listed
    // path makes no element and is only reported as a duplicate.
    StoreVideoFileInfo(path, 0, read);
  }
  std::vector<CPnItemListViewElement*> made;
  makeElements(fresh, made);
  for (CPnItemListViewElement* element : made) {
    fillFromMetadata(element->GetName(), element);
    GetSourceList()->SetElementSelect(element->GetIndex(), true);
  }
  reportDuplicates(duplicates);
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::AddDownloadedVideo(const QString& handed) {
  if (g_AddingVideos) {
    m_PendingHandOvers.push(lp::video::PendingHandOvers::Kind::Downloaded, handed);
    return;
  }
  // m_AddingPaths is cleared on entry and on exit. It holds at most this one path between.
  m_AddingPaths.clear();
  WaitCursor wait;
  char feedFolder[kSettingsTextSize] = {};
  GetRssFolder(feedFolder, int(sizeof feedFolder));
  // The handed path is turned into its final path with the feed folder before the duplicate test.
  // The test therefore compares the prepared path, not the handed one.
  const QString path = lp::localpath::fromBytes(lp::video::PrepareDownloadedPath(lp::localpath::toBytes(handed), feedFolder));
  int duplicates = 0, refused = 0, reason = 0;
  if (!addDuplicateTested({path}, duplicates).empty()) {
    ClipFacts facts = readClip(path);
    const lp::video::FileVerdict verdict = lp::video::JudgeDownloadedFile(facts);
    if (verdict.accepted) {
      m_AddingPaths << path;
      StoreVideoFileInfo(path, 0, &facts);
    } else {
      ++refused;
      reason = verdict.reason;
    }
  }
  std::vector<CPnItemListViewElement*> made;
  makeElements(m_AddingPaths, made);
  for (CPnItemListViewElement* element : made) {
    fillFromProperties(element->GetName(), element);
    GetSourceList()->SetElementSelect(element->GetIndex(), true);
  }
  // Messages appear only when the main window exists and is enabled. Otherwise duplicates and
  // refusals pass silently.
  if (m_pHost && m_pHost->window() && m_pHost->isEnabled()) {
    ScopedModalState modal(ownerWindow());
    reportDuplicates(duplicates);
    // A single refusal names its reason; several share one message without reasons.
    if (refused == 1) {
      QString text;
      GetUnsupportReasonText(reason, text);
      BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
    } else if (refused > 1) {
      BrindleMessageBox(kSeveralRefusedString, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
    }
  }
  m_AddingPaths.clear();
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::AddConvertedVideos() {
  lp::settings::AutoTransferHold hold;
  QStringList chosen;
  {
    ScopedModalState modal(ownerWindow());
    // An empty picker entry or a cancelled pick leaves chosen empty, so nothing is added and no
    // message appears.
    if (!lp::videoDialogs().convertedVideoPicker || !lp::videoDialogs().convertedVideoPicker(chosen)) chosen.clear();
  }
  m_AddingPaths.clear();
  int duplicates = 0;
  const std::vector<int> fresh = addDuplicateTested(chosen, duplicates);
  for (int i : fresh) {
    m_AddingPaths << chosen[i];
    // The image index given is the path's position in the picker's list, not among the fresh
    // paths.
    StoreVideoFileInfo(chosen[i], i);
  }
  std::vector<CPnItemListViewElement*> made;
  makeElements(m_AddingPaths, made);
  for (CPnItemListViewElement* element : made) fillFromMetadata(element->GetName(), element);
  reportDuplicates(duplicates);
  UpdateItem(true);
}
