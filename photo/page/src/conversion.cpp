// The conversion batch of the selected photos: the size decision, the batch copied at its
// start, the progress window fed from the worker through posted calls, and the converted
// photos moved from the source list into the target list.
#include "photo/page/still_panel.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "devices/device.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/page_helpers.h"
#include "fileprops/FileInfo.h"
#include "photo/batch.h"
#include "photo/still_batch.h"
#include "pixkit/pixkit.h"
#include "platform/ui_call.h"

namespace {

// The resource string shown after a batch that ended by Cancel or by a closed progress window.
constexpr int kCancelledString = 264;
// The device kind ReadTargetStillSize takes as a player; any other kind leaves the still size
// unread.
constexpr int kPlayerKind = 2;
// The UI loop in ConvertSelectedStills checks every 10 ms, so a Cancel is mirrored to the worker
// and the loop ends at most one interval after the worker stops.
constexpr int kPollMs = 10;

// The worker's view of the progress window and the page: every call is handed to the UI
// thread; the cancel state is mirrored into an atomic the UI loop keeps up to date.
class PanelBatchSink : public lp::photo::StillBatchSink {
 public:
  // The dialog is held through a QPointer, so a call that was posted before the window went away
  // finds it null and is dropped in post.
  PanelBatchSink(CPnItemFileViewerPanel* panel, CPnProgressDlg* dialog) : panel_(panel), dialog_(dialog) {}

  // The name is captured by value because the worker's string may be gone by the time the UI
  // thread runs the call.
  void SetFileName(const std::string& name) override {
    post([name](CPnProgressDlg& d) {
      d.SetFileName(QString::fromStdString(name));
      d.ShowNextFileName();
    });
  }
  void SetPercent(int index, int percent) override {
    post([index, percent](CPnProgressDlg& d) { d.SetPercent(index, percent); });
  }
  void SetCurrentFileNumber(int number) override {
    post([number](CPnProgressDlg& d) { d.SetCurrentFileNumber(number); });
  }
  // Read on the worker's thread and set only by cancel() from the UI poll; ShowStillError's
  // sendCall also watches it.
  bool IsCancelled() override { return cancelled_; }
  void DrawPreviewDib(const StillPreviewInfo& info, const void* bits) override {
    // The bits live only during the call: the dialog gets its own 80 x 60 copy.
    const QImage picture(static_cast<const uchar*>(bits), info.width, info.height, info.stride, QImage::Format_BGR888);
    // The rows are flipped top to bottom, then stretched to 80 x 60 without keeping the aspect
    // ratio, and the resulting Dib is captured by value into the posted call.
    const lp::pixkit::Dib preview =
        lp::pixkit::toDib(picture.mirrored(false, true).scaled(80, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    post([preview](CPnProgressDlg& d) {
      d.DrawPreviewBits(preview.bits.data(), int(preview.bits.size()), preview.width, preview.height);
    });
  }
  void ShowStillError(int code) override {
    // The box is modal on the UI thread; the worker waits for it unless the batch is stopped.
    lp::sendCall(panel_, [code] { ::ShowStillError(code); }, -1, &cancelled_);
  }
  // Uses an item message posted to the panel's handle, not a posted call: kMsgStillConverted, with
  // the source in text1 and the written file in text2.
  void PostConverted(const std::string& source, const std::string& output) override {
    CItemsMsg msg;
    msg.id = CPnItemFileViewerPanel::kMsgStillConverted;
    msg.text1 = QString::fromStdString(source);
    msg.text2 = QString::fromStdString(output);
    CItem::PostItemMessage(panel_->GetHandle(), msg);
  }

  // Called from the UI poll; the worker sees it at its next IsCancelled check, and a
  // ShowStillError that is waiting stops waiting.
  void cancel() { cancelled_ = true; }

 private:
  // Every progress update is queued onto the UI thread; the window check runs there, so a window
  // that is closed or deleted is skipped and never touched from the worker.
  void post(std::function<void(CPnProgressDlg&)> fn) {
    lp::postCall(panel_, [dialog = dialog_, fn = std::move(fn)] {
      if (dialog && dialog->IsWindow()) fn(*dialog);
    });
  }

  CPnItemFileViewerPanel* panel_;
  QPointer<CPnProgressDlg> dialog_;
  std::atomic<bool> cancelled_{false};
};

// Reads the six picture settings of the current user; a value that fails to read, where
// GetRegCurrentUser does not return 0, keeps the StillSettings default. It is handed to the batch
// as a function, so the values come from whenever the batch calls it.
lp::photo::StillSettings readStillSettings() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  lp::photo::StillSettings settings;
  const std::pair<const char*, int*> values[] = {
      {"IMG_TYPE", &settings.imgType},         {"IMG_QUALITY", &settings.imgQuality},
      {"IMG_PERCENT", &settings.imgPercent},   {"IMG_RECOMMAND", &settings.imgRecommend},
      {"IMG_WIDTH", &settings.imgWidth},       {"IMG_HEIGHT", &settings.imgHeight}};
  for (const auto& [name, field] : values) {
    uint32_t value = 0;
    if (info.GetRegCurrentUser(key, name, &value) == 0) *field = int(value);
  }
  info.CloseRegKeyHandle(key);
  return settings;
}

// Defaults to true: a missing or unreadable IMG_CAPABILITY counts as 1, and any nonzero stored
// value means use.
bool readCapabilitySetting() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  uint32_t value = 1;
  if (info.GetRegCurrentUser(key, "IMG_CAPABILITY", &value) != 0) value = 1;
  info.CloseRegKeyHandle(key);
  return value != 0;
}

}  // namespace

bool CPnItemFileViewerPanel::ReadTargetStillSize() {
  const char letter = m_cTargetDrive;
  if (letter == 0) return false;
  // Upper and lower case letters give the same index, e.g. 'd' and 'D' both give 3.
  const int index = letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A';
  CDevice* device = CDriveDeviceList::GetDevice(index);
  auto* player = dynamic_cast<CDeviceVTL*>(device);
  // The kind and the cast must both agree; on false the three still size fields keep their earlier
  // values.
  if (!device || device->GetKind() != kPlayerKind || !player) return false;
  player->GetStillSize(&m_nStillSize1, &m_nStillSize2, &m_nStillSizeKind);
  return true;
}

// The page stays inside this method until the worker is joined, the window is gone and
// batchFinished is emitted. Nothing happens without a selection or while a batch already runs.
void CPnItemFileViewerPanel::ConvertSelectedStills() {
  CListView* list = GetSourceList();
  if (!list || list->GetSelectedCount() <= 0 || m_bConverting) return;
  const bool capabilitySetting = readCapabilitySetting();
  const bool player = ReadTargetStillSize();
  // On kAsk, answer 2 drops the whole command, answer 1 stores the box's choice, and any other
  // answer keeps the earlier m_bUseCapability.
  switch (lp::photo::capabilityChoice(capabilitySetting, player)) {
    case lp::photo::CapabilityChoice::kAsk: {
      // With no capability dialog set, the command ends as if it were cancelled.
      if (!lp::photoDialogs().capability) return;
      bool use = m_bUseCapability;
      int answer = 0;
      {
        ScopedModalState modal(ownerWindow());
        answer = lp::photoDialogs().capability(use);
      }
      if (answer == 2) return;
      if (answer == 1) m_bUseCapability = use;
      break;
    }
    case lp::photo::CapabilityChoice::kUse: m_bUseCapability = true; break;
    case lp::photo::CapabilityChoice::kDontUse: m_bUseCapability = false; break;
  }

  // The worker gets a copy of what it needs, taken now: the lists may change meanwhile.
  lp::photo::StillBatchSetup setup;
  QString missing;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  std::vector<CPnItemListViewElement*> vanished;
  // Only content type 1 is checked on disk; picker objects are taken as they are.
  for (int index : selected) {
    CPnItemListViewElement* element = list->GetElement(index);
    const std::string key = element->GetName().toStdString();
    const int contentType = m_pFileInfo->GetFileContentsType(key);
    if (contentType == 1 && !QFileInfo::exists(element->GetName())) {
      missing += element->GetName() + QStringLiteral("\r\n");
      vanished.push_back(element);
      continue;
    }
    lp::photo::BatchPhoto photo;
    photo.path = key;
    photo.title = m_pFileInfo->GetFileTitle(key);
    photo.orientation = m_pFileInfo->GetFileOrientaion(key);
    photo.contentType = contentType;
    photo.fileName = m_pFileInfo->GetFileName(key);
    photo.fileType = m_pFileInfo->GetFileType(key);
    photo.thumbnailPath = m_pFileInfo->GetFileThumnailPath(key);
    setup.photos.push_back(std::move(photo));
  }
  // Missing rows are removed only after the loop, so the selected indices stay valid while it
  // runs.
  for (CPnItemListViewElement* element : vanished) {
    m_pFileInfo->Delete(element->GetName().toStdString());
    list->DeleteElement(list->GetElementIndex(element));
  }
  // Set before the missing files notice, and cleared on every path out below, including when
  // nothing is left to convert.
  g_TransferRunning = true;
  if (!missing.isEmpty() && lp::photoDialogs().missingFiles) {
    ScopedModalState modal(ownerWindow());
    lp::photoDialogs().missingFiles(missing);
  }
  // When every selected file was missing, or there is no drive combo, no batch starts.
  if (setup.photos.empty() || !m_pDriveCombo) {
    g_TransferRunning = false;
    return;
  }
  setup.readSettings = readStillSettings;
  setup.useCapability = m_bUseCapability;
  setup.stillSize1 = unsigned(m_nStillSize1);
  setup.stillSize2 = unsigned(m_nStillSize2);
  setup.stillSizeKind = unsigned(m_nStillSizeKind);
  setup.download = lp::photoDialogs().download;
  setup.deletableFolders = lp::photoDialogs().pickerFolders;
  const int total = int(setup.photos.size());

  m_pProgressDlg = std::make_unique<CPnProgressDlg>();
  CPnProgressDlg& dialog = *m_pProgressDlg;
  dialog.Create(ownerWindow());
  dialog.SetPercent(0, 0);
  QStringList paths;
  for (const lp::photo::BatchPhoto& photo : setup.photos) paths << QString::fromStdString(photo.path);
  dialog.SetFileList(paths);
  const QString entry = m_pDriveCombo->GetSelectedString();
  const QChar letter = entry.size() >= 2 ? entry.at(1) : QChar();
  // The second character of the selected combo entry is taken as a drive letter; card mode needs
  // that drive to hold cardlet.ind at its root, otherwise the window uses drive mode.
  const bool card = letter.isLetter() && IsPathPresent(QStringLiteral("%1:/cardlet.ind").arg(letter));
  dialog.SetMode(card ? CPnProgressDlg::kPhotoCard : CPnProgressDlg::kPhotoDrive);
  dialog.ResetCancelState();
  dialog.show();
  dialog.SetFileTotal(total);
  dialog.StartAnimation();

  // Set before start, so IsConverting reports true to anything reached from the nested loop below.
  m_bConverting = true;
  // The sink and the batch live in this stack frame, which is why the method must not return
  // before join.
  PanelBatchSink sink(this, &dialog);
  lp::photo::StillBatch batch(std::move(setup), m_cTargetDrive, sink);
  batch.start();
  m_bWorkerRunning = true;
  {
    // The page stays in this command while the worker runs; closing the progress window or
    // its Cancel stops the worker after its current step.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMs);
    // On each tick a closed window or a Cancel is mirrored into the sink, and the loop ends once
    // the worker has stopped, whether it finished or was cancelled.
    connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!dialog.IsWindow() || dialog.GetCancelState() != 0) sink.cancel();
      if (!batch.running()) loop.quit();
    });
    poll.start();
    loop.exec();
  }
  batch.join();  // never killed: a stopped photo ends at its next step and leaves no file
  m_bWorkerRunning = false;
  // A window closed by the user counts as cancelled, the same as in the poll.
  const bool cancelled = dialog.GetCancelState() != 0 || !dialog.IsWindow();
  // The window is destroyed and released before the message, so GetProgressDialog returns null
  // while the message shows.
  dialog.DestroyWindow();
  m_pProgressDlg.reset();
  {
    lp::WaitCursor wait;
    if (cancelled) lp::ShowPageMessage(kCancelledString, lp::MB_ICONINFORMATION);
    m_bConverting = false;
    g_TransferRunning = false;
    UpdateCapacity();
    UpdateItem(true);
  }
  // Emitted last, after the converting flags, capacity and item have been reset.
  emit batchFinished();
}
