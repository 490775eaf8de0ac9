// The photo page's frame: construction, start-up, the command dispatcher with the list popup
// menus, the workers' item messages and the drive combo.
#include "photo/page/still_panel.h"

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "help/html_help.h"
#include "photo/still_batch.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"
#include "video/model/sorting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lp {

PhotoDialogs& photoDialogs() {
  static PhotoDialogs dialogs;
  return dialogs;
}

}  // namespace lp

namespace {

constexpr int kNoDeviceString = 300;
constexpr int kSourceMenu = 218;
constexpr int kTargetMenu = 219;
constexpr const char* kHelpTopic = "IDH_PHO_GUI";
constexpr long kHelpContext = 1200;

const QString kPanelName = QStringLiteral("FileViewerPanel");
const QString kListClass = QStringLiteral("CPnItemFileViewerPanel::CListView");

}  // namespace

CPnItemFileViewerPanel::CPnItemFileViewerPanel() : m_pFileInfo(std::make_unique<fileprops::CFileInfo>()) {
  SetAfterChildDrawEnabled(true);  // the capacity bar
}

CPnItemFileViewerPanel::~CPnItemFileViewerPanel() {
  m_bLoaderStop = true;
  joinLoader();
  // Each preview copy has a folder of its own.
  for (const QString& copy : m_astrPreviewTempFiles) QDir(QFileInfo(copy).absolutePath()).removeRecursively();
  for (const QString& file : m_vecClipboardFiles) QFile::remove(file);
  saveSortSettings();
}

CPnItem* CPnItemFileViewerPanel::NewItem(const QString& className) {
  if (className.compare(kListClass, Qt::CaseInsensitive) == 0) return new CListView;
  return nullptr;
}

CPnItemFileViewerPanel::CListView* CPnItemFileViewerPanel::GetSourceList() const {
  return SearchChild<CListView>(QStringLiteral("ListView"), kListClass);
}

CPnItemFileViewerPanel::CListView* CPnItemFileViewerPanel::GetTargetList() const {
  return SearchChild<CListView>(QStringLiteral("TListView"), kListClass);
}

QWidget* CPnItemFileViewerPanel::ownerWindow() const { return m_pHost ? m_pHost->window() : window(); }

void CPnItemFileViewerPanel::setBoxText(const QString& name, const QString& text) {
  // Set only when it changes: each text set raises the box's command and a repaint.
  auto* box = SearchChild<CPnItemTextBox>(name, QStringLiteral("CPnItemTextBox"));
  if (box && box->GetText() != text) box->SetText(text);
}

QString CPnItemFileViewerPanel::GetBoxText(const QString& name) const {
  auto* box = SearchChild<CPnItemTextBox>(name, QStringLiteral("CPnItemTextBox"));
  return box ? box->GetText() : QString();
}

void CPnItemFileViewerPanel::restoreViewModes() {
  fileprops::CFileInfo info;
  setViewMode(true, lp::video::LoadViewMode(info, lp::video::ListSide::Source) == 1 ? 1 : 0);
  setViewMode(false, lp::video::LoadViewMode(info, lp::video::ListSide::Target) == 1 ? 1 : 0);
}

void CPnItemFileViewerPanel::InitPanel() {
  if (CListView* source = GetSourceList()) source->SetOwnerPanel(this);
  m_pDriveCombo = SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  if (!m_pDriveCombo) return;
  RefreshSettingTexts();
  LoadSourceList();
  restoreViewModes();
  loadSortSettings();
  UpdatePanelImage();
  m_pDriveCombo->AddString(lp::resString(kNoDeviceString), QStringLiteral("1"));
  m_pDriveCombo->SelectString(0);
}

void CPnItemFileViewerPanel::OnPageShown() {
  RefreshSettingTexts();
  restoreViewModes();
  LoadTargetList();
}

void CPnItemFileViewerPanel::OnCommand(const CPnCommand& command) {
  if (IsModalStateRaised()) return;
  const QString& h = command.handlerName;
  if (command.itemName == kPanelName) {
    if (h == QLatin1String("AddList")) ChooseSourceFiles();
    else if (h == QLatin1String("DeleteList")) RemoveSelectedSources();
    else if (h == QLatin1String("DeleteRList")) DeleteSelectedTargets();
    else if (h == QLatin1String("HelpButton")) ShowHelp();
    else if (h == QLatin1String("Rotate90Button")) RotateSelected90();
    else if (h == QLatin1String("Rotate270Button")) RotateSelected270();
    else if (h == QLatin1String("TDriveChange")) changeTargetDrive();
    else if (h == QLatin1String("AllSelectButtonHandler")) ToggleSelectAllSources();
    else if (h == QLatin1String("AllSelectButtonRHandler")) ToggleSelectAllTargets();
    else if (h == QLatin1String("HelpData")) ConvertSelectedStills();
    else if (h == QLatin1String("PreviewRButton")) PreviewSelectedTargets();
    else if (h == QLatin1String("PreviewButton")) PreviewSelectedSources();
    else if (h == QLatin1String("QSetButtonHandler")) ShowSettings();
    else if (h == QLatin1String("LargeIconButtonHandler")) SetLargeIconMode(true);
    else if (h == QLatin1String("ReportIconButtonHandler")) SetReportMode(true);
    else if (h == QLatin1String("LargeIconButtonHandlerR")) SetLargeIconMode(false);
    else if (h == QLatin1String("ReportIconButtonHandlerR")) SetReportMode(false);
    // "ViewChange", "TViewChange" and "SelectChanged" change nothing: the stage has no view
    // combo the page would read.
  } else if (command.itemName == QLatin1String("ListView") || command.itemName == QLatin1String("TListView")) {
    const bool source = command.itemName == QLatin1String("ListView");
    if (h == QLatin1String("SortFileList")) sortList(source, command.parameter);
    else if (h == QLatin1String("DblClk")) source ? PreviewSelectedSources() : PreviewSelectedTargets();
    else if (h == QLatin1String("Menu")) showListMenu(source, command);
  }
  UpdateItem(true);
}

void CPnItemFileViewerPanel::showListMenu(bool source, const CPnCommand& command) {
  CItem* clicked = CPnHookCommandSender::String2ItemPtr(command.sender);
  if (!clicked) return;
  int x = -1, y = -1;
  const QStringList numbers = command.parameter.split(QLatin1Char(','));
  if (numbers.size() == 2) {
    bool okX = false, okY = false;
    x = numbers[0].trimmed().toInt(&okX);
    y = numbers[1].trimmed().toInt(&okY);
    if (!okX || !okY) x = y = -1;
  }
  if (x < 0 || y < 0) {
    x = 10;
    y = clicked->GetRect().height() / 2;
  }
  const QString name = clicked->GetName();
  const int chosen = clicked->ShowPopupMenu(source ? kSourceMenu : kTargetMenu, 0, QPoint(x, y));
  switch (source ? chosen : -chosen) {
    case 40046: RotateSelected90(); break;
    case 40047: RotateSelected270(); break;
    case 40048: RemoveSelectedSources(); break;
    case 40049: ShowFileProperties(name); break;
    case 40065: PreviewSelectedSources(); break;
    case 40077: SelectAllSources(true); break;
    case 40078: SelectAllSources(false); break;
    case -40050: PreviewSelectedTargets(); break;
    case -40051: DeleteSelectedTargets(); break;
    case -40052: ShowFileProperties(name); break;
    default: break;
  }
}

void CPnItemFileViewerPanel::OnNotifyMessage(const CItemsMsg& msg) {
  switch (msg.id) {
    case kMsgLoaderState:
      if (msg.param == 0) {
        UpdateItem(true);
      } else {
        m_bLoaderEnded = true;
        if (m_dlgFileLoad && m_dlgFileLoad->isVisible()) m_dlgFileLoad->EndDialog(1);
      }
      break;
    case kMsgSetElementText:
      if (auto* element = dynamic_cast<CListView::CElement*>(msg.element.get())) {
        if (!msg.image.isNull()) element->SetThumbnail(msg.image);
        if (!msg.text1.isEmpty()) element->SetText(msg.text1, msg.text2);
      }
      break;
    case kMsgStillConverted:
      RemoveSourceByPath(msg.text1);
      AddTargetFile(msg.text2);
      break;
    default: break;
  }
}

bool CPnItemFileViewerPanel::IsTargetDriveLost() const {
  const char letter = m_chTargetDrive;
  return letter != 0 && !IsDriveAvailable(letter);
}

void CPnItemFileViewerPanel::changeTargetDrive() {
  const char before = m_chTargetDrive;
  m_chTargetDrive = 0;
  if (m_pDriveCombo) {
    const QString text = m_pDriveCombo->GetSelectedString();
    if (text.size() >= 2) {
      const char letter = text.at(1).toLatin1();
      if (!letter || !IsDriveAvailable(letter)) {
        m_pDriveCombo->SelectString(1);
        return;
      }
      m_chTargetDrive = letter;
    }
  }
  if (m_chTargetDrive == before) return;
  LoadTargetList();
  m_nTargetSortOrder = -m_nTargetSortOrder;
  SortTargetList(m_strTargetSortColumn);
}

void CPnItemFileViewerPanel::RefreshDriveCombo(bool polledBefore) {
  m_DriveCombo.Refresh(m_pDriveCombo, m_chTargetDrive, false, polledBefore);
  // A drive the poll chose (a card put in, or present at start) gets its camera folders
  // listed as when the user chooses it; the same drive again reloads nothing.
  changeTargetDrive();
}

void CPnItemFileViewerPanel::ShowHelp() {
  CMyHtmlHelp help;
  help.DisplayTopic(QString::fromLatin1(kHelpTopic));
  help.HelpContext(kHelpContext);
}
