// The video page's frame: construction, start-up, the command dispatcher with the list popup
// menus, item messages, the drive combo, and the dialogs table.
#include "video/page/movie_panel.h"

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "help/html_help.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/model/sorting.h"
#include "video/model/texts.h"
#include "video/page/video_dialogs.h"
#include "page_helpers.h"

namespace lp {

VideoDialogs& videoDialogs() {
  static VideoDialogs dialogs;
  return dialogs;
}

}  // namespace lp

namespace {

constexpr int kNoDeviceString = 300;
constexpr int kDefaultMaxMovieSeconds = 23400;
constexpr int kItemMsgSetElementText = 10002;
constexpr int kSourceMenu = 220;
constexpr int kTargetMenu = 221;
constexpr const char* kHelpTopic = "IDH_MOV_GUI";
constexpr long kHelpContext = 1100;

const QString kPanelName = QStringLiteral("MovieFileViewerPanel");
const QString kListClass = QStringLiteral("CPnItemMovieFileViewerPanel::CListView");
const QString kButtonClass = QStringLiteral("CPnItemButton");

}  // namespace

CPnItemMovieFileViewerPanel::CPnItemMovieFileViewerPanel()
    : m_pMovie(std::make_unique<Movie>()), m_pFileInfo(std::make_unique<fileprops::CFileInfo>()) {
  SetAfterChildDrawEnabled(true);  // the capacity bar
  m_ConvertTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_ConvertTimer, &QTimer::timeout, this, &CPnItemMovieFileViewerPanel::OnConvertTick);
}

CPnItemMovieFileViewerPanel::~CPnItemMovieFileViewerPanel() {
  stopTargetLoader();
  m_ConvertTimer.stop();
  waitForPostProcessing();
  delete m_pProgressDlg.data();
  m_pRssManagerDlg.reset();
  SaveSortState();
}

CPnItem* CPnItemMovieFileViewerPanel::NewItem(const QString& className) {
  if (className.compare(kListClass, Qt::CaseInsensitive) == 0) return new CListView;
  return nullptr;
}

CPnItemMovieFileViewerPanel::CListView* CPnItemMovieFileViewerPanel::GetSourceList() const {
  return SearchChild<CListView>(QStringLiteral("ListView"), kListClass);
}

CPnItemMovieFileViewerPanel::CListView* CPnItemMovieFileViewerPanel::GetTargetList() const {
  return SearchChild<CListView>(QStringLiteral("TListView"), kListClass);
}

QWidget* CPnItemMovieFileViewerPanel::ownerWindow() const { return m_pHost ? m_pHost->window() : window(); }

QString CPnItemMovieFileViewerPanel::stateLabel() const {
  return lp::resString(lp::video::strings::kNeedsConversion);
}

void CPnItemMovieFileViewerPanel::InitPanel() {
  m_pDriveCombo = SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  if (!m_pDriveCombo) return;
  if (CListView* source = GetSourceList()) source->SetOwnerPanel(this);
  LoadMovieSourceLists();
  RefreshSettingTexts();
  setViewMode(true, lp::video::LoadViewMode(*m_pFileInfo, lp::video::ListSide::Source) ? kViewModeLargeIcon : kViewModeReport);
  setViewMode(false, lp::video::LoadViewMode(*m_pFileInfo, lp::video::ListSide::Target) ? kViewModeLargeIcon : kViewModeReport);

  m_nMaxMovieSizeMs = kDefaultMaxMovieSeconds;
  auto machine = m_pFileInfo->GetRegLocalMachineHandle();
  uint32_t seconds = 0;
  if (m_pFileInfo->GetRegLocalMachine(machine, "MAX_MOVIE_SIZE", &seconds) == 0) m_nMaxMovieSizeMs = static_cast<int>(seconds);
  m_pFileInfo->CloseRegKeyHandle(machine);
  m_nMaxMovieSizeMs *= 1000;

  const auto source = lp::video::LoadSortState(*m_pFileInfo, lp::video::ListSide::Source);
  const auto target = lp::video::LoadSortState(*m_pFileInfo, lp::video::ListSide::Target);
  m_nSourceSortOrder = source.state;
  m_nTargetSortOrder = target.state;
  SortSourceList(QString::fromStdString(source.column));
  SortTargetList(QString::fromStdString(target.column));
  UpdatePanelImage();
  m_pDriveCombo->AddString(lp::resString(kNoDeviceString), QStringLiteral("1"));
  m_pDriveCombo->SelectString(0);
}

void CPnItemMovieFileViewerPanel::OnPageShown() {
  RefreshSettingTexts();
  RefreshSourceStates(true);
  setViewMode(true, lp::video::LoadViewMode(*m_pFileInfo, lp::video::ListSide::Source) == 1 ? kViewModeLargeIcon : kViewModeReport);
  setViewMode(false, lp::video::LoadViewMode(*m_pFileInfo, lp::video::ListSide::Target) == 1 ? kViewModeLargeIcon : kViewModeReport);
  LoadTargetList();
}

void CPnItemMovieFileViewerPanel::OnCommand(const CPnCommand& command) {
  if (IsModalStateRaised()) return;
  const QString& h = command.handlerName;
  if (command.itemName == kPanelName) {
    if (h == QLatin1String("AddList")) ChooseSourceFiles();
    else if (h == QLatin1String("OpenRssWnd")) ShowFeedManager(true);
    else if (h == QLatin1String("DeleteList")) RemoveSelectedSources();
    else if (h == QLatin1String("DeleteRList")) DeleteSelectedTargets();
    else if (h == QLatin1String("ExportData")) StartExportData();
    else if (h == QLatin1String("HelpButton")) ShowHelp();
    else if (h == QLatin1String("TDriveChange")) changeTargetDrive();
    else if (h == QLatin1String("AllSelectButtonHandler")) ToggleSelectAllSources();
    else if (h == QLatin1String("AllSelectButtonRHandler")) ToggleSelectAllTargets();
    else if (h == QLatin1String("PreviewRButton")) PreviewSelectedTargets();
    else if (h == QLatin1String("PreviewButton")) PreviewSelectedSources();
    else if (h == QLatin1String("QSetButtonHandler")) ShowSettings();
    else if (h == QLatin1String("MMButton")) StartSaveToFolder();
    else if (h == QLatin1String("LargeIconButtonHandler")) SetLargeIconMode(true);
    else if (h == QLatin1String("ReportIconButtonHandler")) SetReportMode(true);
    else if (h == QLatin1String("LargeIconButtonHandlerR")) SetLargeIconMode(false);
    else if (h == QLatin1String("ReportIconButtonHandlerR")) SetReportMode(false);
  } else if (command.itemName == QLatin1String("ListView") || command.itemName == QLatin1String("TListView")) {
    const bool source = command.itemName == QLatin1String("ListView");
    if (h == QLatin1String("SortFileList")) sortList(source, command.parameter);
    else if (h == QLatin1String("DblClk")) source ? PreviewSelectedSources() : PreviewSelectedTargets();
    else if (h == QLatin1String("Menu")) showListMenu(source, command);
  }
  UpdateItem(true);
}

void CPnItemMovieFileViewerPanel::showListMenu(bool source, const CPnCommand& command) {
  CItem* clicked = CPnHookCommandSender::String2ItemPtr(command.sender);
  if (!clicked) return;
  int x = 0, y = 0;
  const QStringList numbers = command.parameter.split(QLatin1Char(','));
  if (numbers.size() == 2) {
    x = numbers[0].trimmed().toInt();
    y = numbers[1].trimmed().toInt();
  }
  if (x < 0 || y < 0) {
    x = 10;
    y = clicked->GetRect().height() / 2;
  }
  const QString name = clicked->GetName();
  const int chosen = clicked->ShowPopupMenu(source ? kSourceMenu : kTargetMenu, 0, QPoint(x, y));
  switch (source ? chosen : -chosen) {
    case 40001: BeginRenameSource(name, GetSelectedSourceIndex()); break;
    case 40056: RemoveSelectedSources(); break;
    case 40057: ShowFileProperties(name); break;
    case 40066: StartSaveToFolder(); break;
    case 40067: PreviewSelectedSources(); break;
    case 40084: SelectAllSources(false); break;
    case 40085: SelectAllSources(true); break;
    case -40058: PreviewSelectedTargets(); break;
    case -40059: DeleteSelectedTargets(); break;
    case -40060: ShowFileProperties(name); break;
    default: break;
  }
}

void CPnItemMovieFileViewerPanel::OnNotifyMessage(const CItemsMsg& msg) {
  if (msg.id == lp::video::kItemMsgLoaderState) {
    onLoaderState(static_cast<int>(msg.param));
  } else if (msg.id == lp::video::kItemMsgTargetLoaded) {
    applyLoadedTarget(msg);
  } else if (msg.id == kItemMsgSetElementText) {
    if (CItem* element = msg.element.get())
      if (auto* hook = CPnHookListViewElementDraw::CreateModule(element)) hook->SetText(msg.text1, msg.text2);
  }
}

bool CPnItemMovieFileViewerPanel::IsTargetDriveLost() const {
  return m_cTargetDrive != 0 && !IsDriveAvailable(m_cTargetDrive);
}

bool CPnItemMovieFileViewerPanel::GetComboDriveLetter(CPnItemComboBox* combo, char* letter) {
  *letter = 0;
  if (!combo) return true;
  const QString text = combo->GetSelectedString();
  if (text.size() < 2) return true;
  const char candidate = text.at(1).toLatin1();
  if (candidate && IsDriveAvailable(candidate)) {
    *letter = candidate;
    return true;
  }
  combo->SelectString(1);
  return false;
}

void CPnItemMovieFileViewerPanel::changeTargetDrive() {
  const char before = m_cTargetDrive;
  if (!GetComboDriveLetter(m_pDriveCombo, &m_cTargetDrive) || m_cTargetDrive == before) return;
  LoadTargetList();
  m_nTargetSortOrder = -m_nTargetSortOrder;
  SortTargetList(m_strTargetSortColumn);
}

void CPnItemMovieFileViewerPanel::RefreshDriveCombo(bool polledBefore) {
  m_DriveCombo.Refresh(m_pDriveCombo, m_cTargetDrive, true, true);
  // A drive the poll chose (a device put in, or present at start) gets its videos listed as
  // when the user chooses it; the same drive again reloads nothing.
  changeTargetDrive();
}

void CPnItemMovieFileViewerPanel::ShowHelp() {
  CMyHtmlHelp help;
  help.DisplayTopic(QString::fromLatin1(kHelpTopic));
  help.HelpContext(kHelpContext);
}
