/*
 * Implements the page base both pages share. The constructor builds a table of panel commands, the
 * shared ones first and the page's own after, and OnCommand dispatches panel commands through it
 * and handles the two lists' sort, double-click and menu commands directly, repainting after each.
 * The target drive follows the combo's usable selection; a change reloads the target list and
 * sorts it again by the stored column. Sort and view states are kept per list, view modes are
 * saved through the file info object, and list-state queries treat a missing list as empty.
 */
#include "file_viewer/file_viewer_panel.h"

#include "appstate/app_state.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "file_viewer/sort_click.h"
#include "help/html_help.h"
#include "stage_glue/stage_custom.h"
#include "list_sorting/list_sorting.h"

namespace {

const QString kSourceListName = QStringLiteral("ListView");
const QString kTargetListName = QStringLiteral("TListView");

}  // namespace

CPnItemFileViewerBase::CPnItemFileViewerBase(Layout layout)
    : m_pFileInfo(std::make_unique<fileprops::CFileInfo>()), m_Layout(std::move(layout)) {
  SetAfterChildDrawEnabled(true);  // the capacity bar
  m_Commands = {
      {QStringLiteral("AddList"), [this] { ChooseSourceFiles(); }},
      {QStringLiteral("DeleteList"), [this] { RemoveSelectedSources(); }},
      {QStringLiteral("DeleteRList"), [this] { DeleteSelectedTargets(); }},
      {QStringLiteral("HelpButton"), [this] { ShowHelp(); }},
      {QStringLiteral("TDriveChange"), [this] { changeTargetDrive(); }},
      {QStringLiteral("AllSelectButtonHandler"), [this] { ToggleSelectAllSources(); }},
      {QStringLiteral("AllSelectButtonRHandler"), [this] { ToggleSelectAllTargets(); }},
      {QStringLiteral("PreviewRButton"), [this] { PreviewSelectedTargets(); }},
      {QStringLiteral("PreviewButton"), [this] { PreviewSelectedSources(); }},
      {QStringLiteral("QSetButtonHandler"), [this] { ShowSettings(); }},
      {QStringLiteral("LargeIconButtonHandler"), [this] { SetLargeIconMode(true); }},
      {QStringLiteral("ReportIconButtonHandler"), [this] { SetReportMode(true); }},
      {QStringLiteral("LargeIconButtonHandlerR"), [this] { SetLargeIconMode(false); }},
      {QStringLiteral("ReportIconButtonHandlerR"), [this] { SetReportMode(false); }},
  };
  // OnCommand stops at the first matching handler, so a page's own command with a shared name is
  // never reached.
  m_Commands.insert(m_Commands.end(), m_Layout.ownCommands.begin(), m_Layout.ownCommands.end());
}

CPnItemFileViewerBase::~CPnItemFileViewerBase() = default;

CPnItem* CPnItemFileViewerBase::NewItem(const QString& className) {
  // Only the page's list class is created here (matched case-insensitively); any other class gives
  // null.
  if (className.compare(m_Layout.listClass, Qt::CaseInsensitive) == 0) return newListView();
  return nullptr;
}

CPnItemListView* CPnItemFileViewerBase::listView(bool source) const {
  return SearchChild<CPnItemListView>(source ? kSourceListName : kTargetListName, m_Layout.listClass);
}

// The host's window when a host is set, else the panel's own window.
QWidget* CPnItemFileViewerBase::ownerWindow() const { return m_pHost ? m_pHost->window() : window(); }

// --- Commands ----------------------------------------------------------------------------------

void CPnItemFileViewerBase::OnCommand(const CPnCommand& command) {
  // While a modal state is raised, every command is dropped, the final repaint included.
  if (IsModalStateRaised()) return;
  const QString& h = command.handlerName;
  if (command.itemName == m_Layout.panelName) {
    // "ViewChange", "TViewChange" and "SelectChanged" change nothing: the stage has no view
    // combo the page would read.
    for (const PanelCommand& each : m_Commands)
      if (each.handler == h) {
        // Only the first handler with that name runs.
        each.run();
        break;
      }
  } else if (command.itemName == kSourceListName || command.itemName == kTargetListName) {
    const bool source = command.itemName == kSourceListName;
    if (h == QLatin1String("SortFileList")) sortList(source, command.parameter);
    else if (h == QLatin1String("DblClk")) source ? PreviewSelectedSources() : PreviewSelectedTargets();
    else if (h == QLatin1String("Menu")) showListMenu(source, command);
  }
  // Repaints after any command of any item, handled or not.
  UpdateItem(true);
}

// A parameter that isn't two integers, or a negative coordinate, puts the menu 10 units in and
// halfway down the element; e.g. "-1,-1" gives (10, height/2), while "30,12" opens at (30,12). The
// chosen id is matched against the shared entries first, then the page's own, and 0 means
// dismissed. Select-all and select-none always act on the source list.
void CPnItemFileViewerBase::showListMenu(bool source, const CPnCommand& command) {
  CItem* clicked = CPnHookCommandSender::String2ItemPtr(command.sender);
  if (!clicked) return;
  // "x,y" inside the element; "-1,-1" (from the keyboard) or no position: beside the element.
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
  const ListMenu& menu = source ? m_Layout.sourceMenu : m_Layout.targetMenu;
  const int chosen = clicked->ShowPopupMenu(menu.menu, 0, QPoint(x, y));
  if (chosen == 0) return;
  if (chosen == menu.preview) source ? PreviewSelectedSources() : PreviewSelectedTargets();
  else if (chosen == menu.remove) source ? RemoveSelectedSources() : DeleteSelectedTargets();
  else if (chosen == menu.properties) ShowFileProperties(name);
  else if (chosen == menu.selectAll) SelectAllSources(true);
  else if (chosen == menu.selectNone) SelectAllSources(false);
  else
    for (const MenuCommand& each : menu.own)
      if (each.id == chosen) each.run(name);
}

// --- Drives ------------------------------------------------------------------------------------

bool CPnItemFileViewerBase::IsTargetDriveLost() const {
  // No target (0) is never lost; a chosen letter is lost once IsDriveAvailable fails for it.
  return m_cTargetDrive != 0 && !IsDriveAvailable(m_cTargetDrive);
}

bool CPnItemFileViewerBase::GetComboDriveLetter(CPnItemComboBox* combo, char* letter) {
  *letter = 0;
  if (!combo) return true;
  const QString text = combo->GetSelectedString();
  if (text.size() < 2) return true;
  const char candidate = text.at(1).toLatin1();
  if (candidate && IsDriveAvailable(candidate)) {
    *letter = candidate;
    return true;
  }
  // letter stays 0, so changeTargetDrive clears the target without reloading.
  combo->SelectString(1);
  return false;
}

void CPnItemFileViewerBase::changeTargetDrive() {
  const char before = m_cTargetDrive;
  char letter = 0;
  const bool usable = GetComboDriveLetter(m_pDriveCombo, &letter);
  // The target is taken even when unusable, so a lost drive leaves it at 0; only a usable letter
  // different from before reloads, and no combo at all gives a usable 0.
  m_cTargetDrive = letter;
  if (!usable || letter == before) return;
  reloadTargetList();
}

void CPnItemFileViewerBase::reloadTargetList() {
  LoadTargetList();
  // Sorting by the sorted column toggles its direction: turn it first, so the order stays.
  m_nTargetSortOrder = -m_nTargetSortOrder;
  SortTargetList(m_strTargetSortColumn);
}

void CPnItemFileViewerBase::RefreshDriveCombo(bool polledBefore) {
  // With rescanDrives the combo may blink at every refresh; otherwise only when a poll came
  // before.
  m_DriveCombo.Refresh(m_pDriveCombo, m_cTargetDrive, m_Layout.rescanDrives, m_Layout.rescanDrives || polledBefore);
  // A drive the poll chose (a card or device put in, or present at start) gets its files listed
  // as when the user chooses it; the same drive again reloads nothing.
  changeTargetDrive();
}

void CPnItemFileViewerBase::ShowHelp() {
  CMyHtmlHelp help;
  help.DisplayTopic(QString::fromLatin1(m_Layout.helpTopic));
  help.HelpContext(m_Layout.helpContext);
}

// --- Sorting and view modes --------------------------------------------------------------------

void CPnItemFileViewerBase::sortList(bool source, const QString& requested) {
  CPnItemListView* list = listView(source);
  if (!list) return;
  int& state = source ? m_nSourceSortOrder : m_nTargetSortOrder;
  QString& sorted = source ? m_strSourceSortColumn : m_strTargetSortColumn;
  CRegulateElementAnime still(list, false);
  // A list without a "FileName" column leaves state, column and order untouched.
  if (!ApplySortClick(*list, requested, state, sorted)) return;
  orderList(*list, source, sorted, state);
}

void CPnItemFileViewerBase::setViewMode(bool source, int mode) {
  (source ? m_nSourceViewMode : m_nTargetViewMode) = mode;
  lp::sorting::SaveViewMode(*m_pFileInfo, source ? lp::sorting::ListSide::Source : lp::sorting::ListSide::Target, mode);
  ApplyListViewMode(*this, listView(source), source ? QString() : QStringLiteral("R"), mode);
  UpdateItem(true);
}

void CPnItemFileViewerBase::restoreViewModes() {
  for (const bool source : {true, false}) {
    const auto side = source ? lp::sorting::ListSide::Source : lp::sorting::ListSide::Target;
    // A saved value of 1 means large icons; any other saved value gives report view.
    setViewMode(source, lp::sorting::LoadViewMode(*m_pFileInfo, side) == 1 ? kViewModeLargeIcon : kViewModeReport);
  }
}

bool CPnItemFileViewerBase::IsLargeIconMode(bool source) const {
  CPnItemListView* list = listView(source);
  // Reads the list itself rather than the stored mode: any nonzero list mode counts as large
  // icons, and a missing list gives false.
  return list && list->GetViewMode() != 0;
}

// --- Selection ---------------------------------------------------------------------------------

void CPnItemFileViewerBase::SelectAllSources(bool select) {
  if (CPnItemListView* list = listView(true)) list->SetSelectAll(select);
}

// Unlike the source side, this call only selects and never clears.
void CPnItemFileViewerBase::SelectAllTargets() {
  if (CPnItemListView* list = listView(false)) list->SetSelectAll(true);
}

namespace {

void toggleSelectAll(CPnItemListView* list) {
  // Selects all unless all are already selected, in which case it clears; an empty list, 0 of 0,
  // gets cleared.
  if (list) list->SetSelectAll(list->GetSelectedCount() != list->GetElementCount());
}

QString selectedName(CPnItemListView* list) {
  // A missing list, or no element at the reported selected index, gives an empty string.
  CPnItemListViewElement* element = list ? list->GetElement(list->GetSelectedElementIndex()) : nullptr;
  return element ? element->GetName() : QString();
}

}  // namespace

void CPnItemFileViewerBase::ToggleSelectAllSources() { toggleSelectAll(listView(true)); }

void CPnItemFileViewerBase::ToggleSelectAllTargets() { toggleSelectAll(listView(false)); }

QString CPnItemFileViewerBase::GetSelectedSourceName() const { return selectedName(listView(true)); }

QString CPnItemFileViewerBase::GetSelectedTargetName() const { return selectedName(listView(false)); }

// --- List states -------------------------------------------------------------------------------

namespace {

int elementCount(const CPnItemListView* list) { return list ? list->GetElementCount() : 0; }
int selectedCount(const CPnItemListView* list) { return list ? list->GetSelectedCount() : 0; }

}  // namespace

// Target states hold only while a drive is chosen.
bool CPnItemFileViewerBase::HasSources() const { return elementCount(listView(true)) > 0; }

bool CPnItemFileViewerBase::HasTargets() const { return m_cTargetDrive != 0 && elementCount(listView(false)) > 0; }

bool CPnItemFileViewerBase::HasSelectedSources() const { return selectedCount(listView(true)) > 0; }

bool CPnItemFileViewerBase::HasSelectedTargets() const {
  return m_cTargetDrive != 0 && selectedCount(listView(false)) > 0;
}

// Exactly one: zero or several selected give false.
bool CPnItemFileViewerBase::IsSingleSourceSelected() const { return selectedCount(listView(true)) == 1; }

bool CPnItemFileViewerBase::IsSingleTargetSelected() const {
  return m_cTargetDrive != 0 && selectedCount(listView(false)) == 1;
}
