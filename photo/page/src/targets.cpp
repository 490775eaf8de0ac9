// The target list: the card's camera folders loaded with their pictures by a worker, the
// converted photos added to it, deleting from the card, the capacity display and the device
// picture.
#include "photo/page/still_panel.h"

#include <QFileInfo>
#include <QPainter>

#include <chrono>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "devices/device.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/page_helpers.h"
#include "drive_helpers/volume_query.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "platform/resources.h"
#include "shared_dialogs/shared_dialogs.h"

namespace {

// Number of rows that get a thumbnail in runLoader: the first rows, or the last ones while
// converting.
constexpr int kPictureWindow = 30;
constexpr auto kLoaderLinger = std::chrono::milliseconds(1000);
constexpr int kNoDeviceString = 300;
constexpr int kMegabyteString = 223;
constexpr int kCapacityTitleString = 14036;
constexpr int kFreeTitleString = 14037;
constexpr int kTargetMissingString = 118;
constexpr int kDeleteOneString = 271;
constexpr int kDeleteSeveralString = 226;
constexpr int kPlayerKind = 2;
constexpr double kMiB = 1048576.0;
const QColor kBarColour(175, 179, 184);

}  // namespace

// Shows or hides the child text box of that name; if there is no such box, nothing happens.
void CPnItemFileViewerPanel::setBoxVisible(const QString& name, bool visible) {
  if (CItem* item = SearchChildCItem(name, QStringLiteral("CPnItemTextBox"))) item->SetVisible(visible);
}

// Joins only a thread that was started and not yet joined, so it may be called again after a join.
void CPnItemFileViewerPanel::joinLoader() {
  if (m_Loader.joinable()) m_Loader.join();
}

// Rebuilds the target list for the selected drive. A running loader is stopped and joined first,
// so two workers never fill the list. This thread then makes one row per found file, named by its
// path, and a worker fills the rows through posted messages while the modal dialog runs.
void CPnItemFileViewerPanel::LoadTargetList() {
  if (!IsVisible()) return;
  CListView* target = GetTargetList();
  m_bLoaderStop = true;
  joinLoader();
  m_bLoaderStop = false;
  const QString text = m_pDriveCombo ? m_pDriveCombo->GetSelectedString() : QString();
  m_astrDcimFolders.clear();
  m_vecTargetFiles.clear();
  if (target) target->DeleteElementAll();
  if (!text.isEmpty()) {
    UpdatePanelImage();
    // The drive letter is the entry's second character; a shorter entry, or a letter without a
    // mount root, leaves the list empty.
    const char letter = text.size() >= 2 ? text.at(1).toLatin1() : 0;
    const std::filesystem::path root = letter ? lp::drives::rootOf(letter) : std::filesystem::path();
    if (!root.empty()) lp::photo::ListDcimFolders(root, m_astrDcimFolders, m_vecTargetFiles);
    if (!m_vecTargetFiles.empty() && target) {
      g_TransferRunning = true;
      std::vector<CPnItemListViewElement*> made;
      target->CreateElements(int(m_vecTargetFiles.size()), &made);
      std::vector<ItemHandle> handles;
      for (size_t i = 0; i < made.size(); ++i) {
        made[i]->GetDrawModule();
        made[i]->SetName(QString::fromStdString(m_vecTargetFiles[i].path));
        handles.push_back(made[i]->GetHandle());
      }
      target->SetVisible(false);
      // Cleared before the worker starts; the dialog below is opened only while this is still
      // false.
      m_bLoaderEnded = false;
      m_dlgFileLoad = std::make_unique<CFileLoadDlg>(ownerWindow());
      m_dlgFileLoad->m_nTotal = int(handles.size());
      // The loader works on copies and reaches the list only through item messages.
      m_Loader = std::thread([this, entries = m_vecTargetFiles, handles, converting = m_bConverting,
                              scale = ThumbnailScale()] {
        runLoader(entries, handles, converting, scale);
      });
      {
        ScopedModalState modal(ownerWindow());
        if (!m_bLoaderEnded) m_dlgFileLoad->DoModal();
      }
      // However the dialog ended, the worker is stopped and joined before the dialog is destroyed,
      // because runLoader reads m_dlgFileLoad for its progress.
      m_bLoaderStop = true;
      joinLoader();
      m_dlgFileLoad.reset();
      target->SetVisible(true);
    }
  }
  // Reached on every path of a visible panel, even with no drive or no files.
  g_TransferRunning = false;
  RefreshSettingTexts();
  UpdateCapacity();
  UpdateItem(true);
}

// Runs on the loader thread with copies of the entries and handles, and reaches the list only
// through posted messages: loader state 0, three column texts per file, thumbnails within the
// window, and state 1 at the end.
void CPnItemFileViewerPanel::runLoader(std::vector<lp::photo::TargetFileEntry> entries,
                                       std::vector<ItemHandle> elements, bool converting, qreal scale) {
  const ItemHandle panel = GetHandle();
  CItemsMsg state;
  state.id = kMsgLoaderState;
  state.param = 0;
  CItem::PostItemMessage(panel, state);
  const int n = int(elements.size());
  // Converting selects the last kPictureWindow rows, e.g. n = 100 gives rows 70..99; otherwise
  // rows 0..29. With fewer rows than the window, every row gets a picture.
  const int first = converting ? n - kPictureWindow : 0;
  const int last = converting ? n - 1 : kPictureWindow - 1;
  bool whole = true;
  for (int i = 0; i < n && !m_bLoaderStop; ++i) {
    const QString path = QString::fromStdString(entries[size_t(i)].path);
    if (CFileLoadDlg* dialog = m_dlgFileLoad.get()) dialog->SetProgress(i);
    // A file gone meanwhile (the card was taken out) ends the loading here; a damaged photo is
    // listed like the others, by its name and "size unknown".
    if (!QFileInfo::exists(path)) {
      whole = false;
      break;
    }
    const lp::photo::PhotoTexts texts = lp::photo::MakePhotoTexts(path, true, 0, 0);
    for (const auto& [column, text] : {std::pair{QStringLiteral("FileName"), texts.fileName},
                                       std::pair{QStringLiteral("Date"), texts.date},
                                       std::pair{QStringLiteral("Size"), texts.size}}) {
      CItemsMsg msg;
      msg.id = kMsgSetElementText;
      msg.element = elements[size_t(i)];
      msg.text1 = column;
      msg.text2 = text;
      CItem::PostItemMessage(panel, msg);
    }
    if (i >= first && i <= last) {
      CItemsMsg picture;
      picture.id = kMsgSetElementText;
      picture.element = elements[size_t(i)];
      picture.image = lp::photo::MakeThumbnail(path, 0, scale);
      // A thumbnail that could not be made is not posted, so the row keeps only its texts.
      if (!picture.image.isNull()) CItem::PostItemMessage(panel, picture);
    }
    if (m_fnLoaderPhotoDone) m_fnLoaderPhotoDone(i);
  }
  // The box stays a moment so that a short load is seen to end.
  if (whole && !m_bLoaderStop) std::this_thread::sleep_for(kLoaderLinger);
  // Posted even after a stop or a missing file, so the panel always hears that the loader ended.
  state.param = 1;
  CItem::PostItemMessage(panel, state);
}

// Removes the first source row named exactly path, and that path's entry in m_pFileInfo. An empty
// path or a missing list does nothing.
void CPnItemFileViewerPanel::RemoveSourceByPath(const QString& path) {
  CListView* list = GetSourceList();
  if (path.isEmpty() || !list) return;
  CRegulateElementAnime still(list, false);
  // Paths on Linux differ by case: only the very same path is the converted photo.
  for (int i = 0; i < list->GetElementCount(); ++i) {
    if (list->GetElement(i)->GetName() == path) {
      list->DeleteElement(i);
      m_pFileInfo->Delete(path.toStdString());
      break;
    }
  }
}

// Appends and selects one row for a converted photo. A path that no longer exists still gets its
// row, but with no file data and no name.
void CPnItemFileViewerPanel::AddTargetFile(const QString& path) {
  CListView* target = GetTargetList();
  if (path.isEmpty() || !target) return;
  std::vector<CPnItemListViewElement*> made;
  if (!target->CreateElements(1, &made)) return;
  auto* element = static_cast<CListView::CElement*>(made.front());
  element->GetDrawModule();
  if (QFileInfo::exists(path)) {
    element->SetFile(path, 0, true, 0, 0);
    element->SetName(path);
  }
  target->SetElementSelect(target->GetElementIndex(element), true);
  UpdateCapacity();
}

// Asks for confirmation, then deletes the selected photos from the card. The question names the
// photo when one row is selected, or gives the count when several are.
void CPnItemFileViewerPanel::DeleteSelectedTargets() {
  CListView* target = GetTargetList();
  if (!target) return;
  const std::vector<int> selected = target->GetSelectedElementIndices();
  if (selected.empty()) return;
  QString question;
  if (selected.size() == 1) {
    CPnItemListViewElement* element = target->GetElement(selected.front());
    if (!element) return;
    // A row the loader never reached (the card was taken out meanwhile) has no name: the user
    // cannot see which photo it is, so it is not offered for deleting.
    const QString name = element->GetText(QStringLiteral("FileName"));
    if (name.isEmpty()) return;
    question = lp::FormatText(lp::resString(kDeleteOneString), name);
  } else {
    question = lp::FormatNumbers(lp::resString(kDeleteSeveralString), {static_cast<long long>(selected.size())});
  }
  {
    ScopedModalState modal(ownerWindow());
    if (BrindleMessageBox(question, QString::fromLatin1(kLumaportCaption), lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) != lp::IDOK)
      return;
  }
  CRegulateElementAnime still(target, false);
  CDeleteFileList files;
  // Visited from the last index, so that with ascending indices a deletion never shifts rows still
  // to visit. All groups are gathered before any deletion, so a missing row aborts with nothing
  // deleted.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    CPnItemListViewElement* element = target->GetElement(*it);
    if (!element) {
      lp::ShowPageMessage(kTargetMissingString, lp::MB_ICONEXCLAMATION);
      return;
    }
    files.AddDcfFileGroup(element->GetName());
  }
  files.DeleteFiles(ownerWindow());
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    CPnItemListViewElement* element = target->GetElement(*it);
    // Only rows whose file is really gone are removed; a file that could not be deleted keeps its
    // row.
    if (element && !QFileInfo::exists(element->GetName())) target->DeleteElement(*it);
  }
  UpdateCapacity();
  UpdateItem(true);
}

// Refills the capacity texts and the bar's used share. With no drive, the no-device entry or a
// failed query, the texts stay empty and the share is 0.
void CPnItemFileViewerPanel::UpdateCapacity() {
  const int usedBefore = m_nUsedPerMille;
  for (QString& text : m_strCapacityText) text.clear();
  m_nUsedPerMille = 0;
  const QString entry = m_pDriveCombo ? m_pDriveCombo->GetSelectedString() : QString();
  lp::VolumeSpace space;
  int error = 0;
  const std::string drive = entry.size() >= 2 ? std::string{entry.at(1).toLatin1(), ':'} : std::string();
  const bool known = !drive.empty() && entry != lp::resString(kNoDeviceString) &&
                     lp::VolumeQuery::process().space(drive, space, error);
  QString fullTitle, freeTitle;
  if (known) {
    fullTitle = lp::resString(kCapacityTitleString);
    freeTitle = lp::resString(kFreeTitleString);
    const QString megabytes = lp::resString(kMegabyteString);
    // Shown in MiB with two decimals: 2147483648 bytes gives "2048.00" followed by the megabyte
    // text.
    m_strCapacityText[0] = QString::asprintf("%.2f", double(space.totalBytes) / kMiB) + megabytes;
    m_strCapacityText[1] = QString::asprintf("%.2f", double(space.freeBytes) / kMiB) + megabytes;
    if (space.totalBytes > 0)
      m_nUsedPerMille = int(1000.0 - double(space.freeBytes) / double(space.totalBytes) * 1000.0);
  }
  setBoxText(QStringLiteral("FullTitle"), fullTitle);
  setBoxText(QStringLiteral("FreeTitle"), freeTitle);
  setBoxText(QStringLiteral("Full"), m_strCapacityText[0]);
  setBoxText(QStringLiteral("Free"), m_strCapacityText[1]);
  setBoxText(QStringLiteral("Need"), m_strCapacityText[2]);
  // The idle refresh asks every second: the texts repaint themselves when they change, the
  // panel (its bar) only when the bar moved.
  if (m_nUsedPerMille != usedBefore) UpdateItem(false);
}

// Fills the used share of the "Bar" box, inset by 2 pixels, over the drawn children. Nothing is
// drawn if the box is missing or hidden, or if the share is 0.
void CPnItemFileViewerPanel::OnDrawAfterChildDraw(QPainter& painter, const QRect& rect) {
  CPnItemPlain::OnDrawAfterChildDraw(painter, rect);
  CItem* bar = SearchChildCItem(QStringLiteral("Bar"), QStringLiteral("CPnItemTextBox"));
  auto* widget = dynamic_cast<QWidget*>(bar);
  if (!widget || !widget->isVisible() || m_nUsedPerMille <= 0) return;
  QRect inner(widget->mapTo(this, QPoint(0, 0)), widget->size());
  inner.adjust(2, 2, -2, -2);
  // Computed in 64 bits; e.g. an inner width of 196 at 750 thousandths fills 147 pixels.
  inner.setWidth(int(qint64(inner.width()) * m_nUsedPerMille / 1000));
  painter.fillRect(inner, kBarColour);
}

// Shows at most one of three pictures: index 2 for a device of kind kPlayerKind, else 1 when
// cardlet.ind is at the drive root, else 0. Without a letter, all three are hidden.
void CPnItemFileViewerPanel::UpdatePanelImage() {
  CItem* pictures[3] = {SearchChildCItem(QStringLiteral("PanelImage_HDD"), QStringLiteral("CPnItemTextBox")),
                        SearchChildCItem(QStringLiteral("PanelImage_CT"), QStringLiteral("CPnItemTextBox")),
                        SearchChildCItem(QStringLiteral("PanelImage_TL"), QStringLiteral("CPnItemTextBox"))};
  const QString entry = m_pDriveCombo ? m_pDriveCombo->GetSelectedString() : QString();
  const QChar letter = entry.size() >= 2 ? entry.at(1) : QChar();
  int shown = -1;
  if (!entry.isEmpty() && entry != lp::resString(kNoDeviceString) && letter.isLetter()) {
    const char upper = letter.toUpper().toLatin1();
    CDriveDeviceList drives(m_cTargetDrive, false);
    CDevice* device = CDriveDeviceList::GetDevice(upper - 'A');
    if (device && device->GetKind() == kPlayerKind) shown = 2;
    else shown = IsPathPresent(QStringLiteral("%1:/cardlet.ind").arg(QLatin1Char(upper))) ? 1 : 0;
  }
  for (int i = 0; i < 3; ++i) {
    if (!pictures[i]) continue;
    pictures[i]->SetVisible(i == shown);
    if (i == shown) pictures[i]->SetZOrderTop();
  }
}
