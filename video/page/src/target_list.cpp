// The video page's target list: rebuilding it for the chosen drive (the drive scan on the UI
// thread, every file read on the loader thread, every item touched on the UI thread), the
// device picture, and deleting target videos with their companions.
#include "video/page/movie_panel.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "settings/utilities.h"
#include "shared_dialogs/shared_dialogs.h"
#include "video/model/batch_files.h"
#include "video/model/conversion_rules.h"
#include "video/model/target_list.h"
#include "page_helpers.h"

namespace fs = std::filesystem;

namespace lp::video {

// One load shared by the page and its loader thread: the worker stores each element's result
// before it posts the element's message; the UI thread applies it when the message arrives.
struct TargetLoad {
  struct Job {
    std::string path;
    ItemHandle element;
  };
  struct Result {
    TargetTexts texts;
    int durationMs = 0;
    bool valid = true;
  };
  fs::path root;
  qreal thumbnailScale = 1;  // the pictures' device pixel ratio
  std::vector<Job> jobs;  // fixed before the thread starts
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Result> results;  // under mutex
  bool stop = false;            // under mutex
};

}  // namespace lp::video

namespace {

using lp::video::TargetLoad;

constexpr int kNoDeviceString = 300;
constexpr int kMissingElementString = 118;
constexpr int kDeleteSeveralString = 226;
constexpr int kDeleteRefusedString = 258;
constexpr int kDeleteOneString = 271;
constexpr int kDeleteInUseString = 360;
constexpr size_t kDeleteNameBytes = 30;
// The loading dialog shows its last count this long before it closes.
constexpr auto kLoaderEndPause = std::chrono::milliseconds(1000);
const QString kTextBoxClass = QStringLiteral("CPnItemTextBox");

CItemsMsg loaderState(int state) {
  CItemsMsg msg;
  msg.id = lp::video::kItemMsgLoaderState;
  msg.param = state;
  return msg;
}

bool stopped(TargetLoad& load) {
  std::lock_guard lock(load.mutex);
  return load.stop;
}

// The loader thread: reads each file's metadata and picture, never touches an item.
void loadTargets(std::shared_ptr<TargetLoad> load, ItemHandle page, CFileLoadDlg* dialog) {
  CItem::PostItemMessage(page, loaderState(0));
  for (size_t i = 0; i < load->jobs.size() && !stopped(*load); ++i) {
    const TargetLoad::Job& job = load->jobs[i];
    MovieMetaData record;
    const int answer = Movie::GetMovieMetaData(job.path.c_str(), &record);
    TargetLoad::Result result;
    result.valid = answer != 1;
    result.durationMs = record.duration;
    result.texts = lp::video::MakeTargetTexts(load->root, job.path, answer, record);
    CItemsMsg msg;
    msg.id = lp::video::kItemMsgTargetLoaded;
    msg.param = static_cast<int64_t>(i);
    msg.element = job.element;
    if (result.valid) {
      bool unreadable = false;
      msg.image = lp::video::MakeVideoThumbnail(lp::localpath::fromBytes(job.path), 0, unreadable, load->thumbnailScale);
      result.valid = !unreadable;
    }
    {
      std::lock_guard lock(load->mutex);
      load->results[i] = std::move(result);
    }
    CItem::PostItemMessage(page, msg);
    dialog->SetProgress(static_cast<int>(i));
  }
  {
    std::unique_lock lock(load->mutex);
    load->wake.wait_for(lock, kLoaderEndPause, [&] { return load->stop; });
  }
  // The end notice always comes, so the dialog never waits for a loader that has ended.
  CItem::PostItemMessage(page, loaderState(1));
}

bool isPresent(const QString& path) {
  struct stat st {};
  return lstat(lp::localpath::toBytes(path).c_str(), &st) == 0;
}

// The one-video question: the name fills the format's "%s" as text, never as a format.
QString deleteQuestion(const std::vector<int>& selected, const QString& name) {
  if (selected.size() > 1)
    return lp::FormatNumbers(lp::resString(kDeleteSeveralString), {static_cast<long long>(selected.size())});
  std::string shortened = name.toStdString();
  TruncateWithEllipsis(shortened, kDeleteNameBytes);
  return lp::FormatText(lp::resString(kDeleteOneString), QString::fromStdString(shortened));
}

}  // namespace

char CPnItemMovieFileViewerPanel::comboDriveLetter() const {
  const QString text = m_pDriveCombo ? m_pDriveCombo->GetSelectedString() : QString();
  if (text.size() < 2 || text == lp::resString(kNoDeviceString)) return 0;
  const char letter = text.at(1).toLatin1();
  return lp::video::DriveIndexOf(letter) >= 0 ? letter : 0;
}

void CPnItemMovieFileViewerPanel::LoadTargetList() {
  if (!IsVisible()) return;
  SetAnimationEnable(false);
  CListView* target = GetTargetList();
  if (target) target->DeleteElementAll();
  m_TargetFiles.clear();
  if (const char letter = comboDriveLetter()) {
    ConfirmDeviceCapability(letter);
    const fs::path root = lp::drives::rootOf(letter);
    if (!root.empty()) m_TargetFiles = lp::video::ScanTargetDrive(root);
    if (!m_TargetFiles.empty() && target) {
      if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), kTextBoxClass)) hint->SetVisible(false);
      runTargetLoader(target, root);
    }
  }
  UpdatePanelImage();
  SetAnimationEnable(true);
  RefreshSourceStates(true);
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::runTargetLoader(CListView* target, const fs::path& root) {
  lp::video::WaitCursor wait;
  const int count = static_cast<int>(m_TargetFiles.size());
  std::vector<CPnItemListViewElement*> made;
  target->CreateElements(count, &made);
  auto load = std::make_shared<TargetLoad>();
  load->root = root;
  load->thumbnailScale = ThumbnailScale();
  load->results.resize(made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    made[i]->SetName(lp::localpath::fromBytes(m_TargetFiles[i]));
    load->jobs.push_back({m_TargetFiles[i], made[i]->GetHandle()});
  }
  target->SetVisible(false);
  CFileLoadDlg dialog(ownerWindow());
  dialog.m_nTotal = count;
  m_pTargetLoad = load;
  m_pFileLoadDlg = &dialog;
  m_LoaderThread = std::thread(loadTargets, load, GetHandle(), &dialog);
  {
    ScopedModalState modal(ownerWindow());
    dialog.DoModal();
  }
  m_LoaderThread.join();
  m_pFileLoadDlg = nullptr;
  target->SetVisible(true);
}

void CPnItemMovieFileViewerPanel::onLoaderState(int state) {
  if (state == 0) UpdateItem(true);
  else if (m_pFileLoadDlg) m_pFileLoadDlg->EndDialog(1);
}

void CPnItemMovieFileViewerPanel::applyLoadedTarget(const CItemsMsg& msg) {
  auto* element = dynamic_cast<CListView::CElement*>(msg.element.get());
  if (!element || !m_pTargetLoad) return;
  TargetLoad::Result result;
  {
    std::lock_guard lock(m_pTargetLoad->mutex);
    if (msg.param < 0 || msg.param >= static_cast<int64_t>(m_pTargetLoad->results.size())) return;
    result = m_pTargetLoad->results[static_cast<size_t>(msg.param)];
  }
  element->SetValid(result.valid);
  element->SetLoadedVideo(element->GetName(), msg.image);
  element->SetDuration(result.durationMs);
  CPnHookListViewElementDraw* hook = element->GetDrawModule();
  if (!hook) return;
  const lp::video::TargetTexts& texts = result.texts;
  hook->SetText(QStringLiteral("FileName"), texts.fileName);
  if (texts.hasFormat) hook->SetText(QStringLiteral("Format"), texts.format);
  if (texts.hasLength) hook->SetText(QStringLiteral("Long"), texts.length);
  hook->SetText(QStringLiteral("Date"), texts.date);
}

void CPnItemMovieFileViewerPanel::stopTargetLoader() {
  if (m_pTargetLoad) {
    std::lock_guard lock(m_pTargetLoad->mutex);
    m_pTargetLoad->stop = true;
    m_pTargetLoad->wake.notify_all();
  }
  if (m_LoaderThread.joinable()) m_LoaderThread.join();
}

void CPnItemMovieFileViewerPanel::UpdatePanelImage() {
  CItem* pictures[] = {SearchChildCItem(QStringLiteral("PanelImage_HDD"), kTextBoxClass),
                       SearchChildCItem(QStringLiteral("PanelImage_CT"), kTextBoxClass),
                       SearchChildCItem(QStringLiteral("PanelImage_TL"), kTextBoxClass)};
  int shown = -1;  // none: no drive, or a drive without device object
  if (const char letter = comboDriveLetter()) {
    CDriveDeviceList drives(m_cTargetDrive, false);
    if (const CDevice* device = CDriveDeviceList::GetDevice(lp::video::DriveIndexOf(letter))) {
      if (device->GetKind() == kDeviceVtl) shown = 2;
      else shown = IsPathPresent(QStringLiteral("%1:/cardlet.ind").arg(QLatin1Char(letter))) ? 1 : 0;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (!pictures[i]) continue;
    pictures[i]->SetVisible(i == shown);
    if (i == shown) pictures[i]->SetZOrderTop();
  }
}

void CPnItemMovieFileViewerPanel::DeleteSelectedTargets() {
  lp::settings::AutoTransferHold hold;
  CListView* target = GetTargetList();
  if (!target) return;
  const std::vector<int> selected = target->GetSelectedElementIndices();
  if (selected.empty()) return;
  QString name;
  if (selected.size() == 1) {
    CPnItemListViewElement* element = target->GetElement(selected.front());
    CPnHookListViewElementDraw* hook = element ? element->GetDrawModule() : nullptr;
    name = hook ? hook->GetText(QStringLiteral("FileName")) : QString();
    if (name.isEmpty()) return;
  }
  if (lp::video::ShowPageMessage(deleteQuestion(selected, name), lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) != lp::IDOK)
    return;
  CRegulateElementAnime still(target, false);
  lp::video::WaitCursor wait;
  // Only files whose folder, links resolved, lies on the drive are deleted; each is unlinked
  // itself, never followed (a linked PALM folder must not reach off the card).
  const fs::path root = lp::drives::rootOf(m_cTargetDrive);
  CDeleteFileList files;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    CPnItemListViewElement* element = target->GetElement(*it);
    if (!element) {
      lp::video::ShowPageMessage(kMissingElementString, lp::MB_ICONEXCLAMATION);
      return;
    }
    for (const fs::path& file : lp::video::StopLeftovers(lp::localpath::toBytes(element->GetName()), root))
      if (!root.empty() && lp::files::isInside(file.parent_path(), root, true))
        files.AddFile(lp::localpath::fromBytes(file.string()));
  }
  const int result = files.DeleteFiles(ownerWindow());
  if (result == 32) lp::video::ShowPageMessage(kDeleteInUseString, lp::MB_ICONEXCLAMATION);
  else if (result == 5 || result == 31) lp::video::ShowPageMessage(kDeleteRefusedString, lp::MB_ICONEXCLAMATION);
  // Whatever the result, exactly the elements whose video is gone leave the list: a delete
  // that failed part-way has removed the files before the failure.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const CPnItemListViewElement* element = target->GetElement(*it);
    if (element && !isPresent(element->GetName())) target->DeleteElement(*it);
  }
  UpdateItem(true);
}
