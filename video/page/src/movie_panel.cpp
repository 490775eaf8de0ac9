// The video page's frame: its names, menus and own commands, start-up, item messages, and the
// dialogs table.
#include "video/page/movie_panel.h"

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/model/sorting.h"
#include "video/model/texts.h"
#include "video/page/video_dialogs.h"
#include "page_helpers.h"

#include <climits>

namespace lp {

// A function-local static is built on first use and shared by every caller. Its callbacks may be
// empty, and callers test them before calling.
VideoDialogs& videoDialogs() {
  static VideoDialogs dialogs;
  return dialogs;
}

}  // namespace lp

namespace {

constexpr int kNoDeviceString = 300;
// Held in seconds. InitPanel multiplies it by 1000, giving 23,400,000 ms.
constexpr int kDefaultMaxMovieSeconds = 23400;
// Handled in OnNotifyMessage alongside the loader messages 10001 and 10003.
constexpr int kItemMsgSetElementText = 10002;

// Source menu 220 and target menu 221.
CPnItemFileViewerBase::Layout pageLayout(CPnItemMovieFileViewerPanel* page) {
  // The layout is built in the constructor's initializer list. The lambdas only capture the page
  // pointer and call it later, when a menu command or named button fires.
  return {QStringLiteral("MovieFileViewerPanel"),
          QStringLiteral("CPnItemMovieFileViewerPanel::CListView"),
          {220, 40067, 40056, 40057, 40085, 40084,
           {{40001, [page](const QString& name) { page->BeginRenameSource(name, page->GetSelectedSourceIndex()); }},
            {40066, [page](const QString&) { page->StartSaveToFolder(); }}}},
          {221, 40058, 40059, 40060},
          {{QStringLiteral("OpenRssWnd"), [page] { page->ShowFeedManager(true); }},
           {QStringLiteral("ExportData"), [page] { page->StartExportData(); }},
           {QStringLiteral("MMButton"), [page] { page->StartSaveToFolder(); }}},
          "IDH_MOV_GUI",
          1100,
          true};
}

}  // namespace

CPnItemMovieFileViewerPanel::CPnItemMovieFileViewerPanel()
    : CPnItemFileViewerBase(pageLayout(this)), m_pMovie(std::make_unique<Movie>()) {
  // Each timer tick runs OnConvertTick.
  m_ConvertTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_ConvertTimer, &QTimer::timeout, this, &CPnItemMovieFileViewerPanel::OnConvertTick);
}

CPnItemMovieFileViewerPanel::~CPnItemMovieFileViewerPanel() {
  // Loading and conversion ticks are stopped before waiting for post-processing. The sort state is
  // saved last.
  stopTargetLoader();
  m_ConvertTimer.stop();
  waitForPostProcessing();
  // Deleting a null pointer does nothing, so a dialog that is already gone is harmless here.
  delete m_pProgressDlg.data();
  m_pRssManagerDlg.reset();
  SaveSortState();
}

CPnItemListView* CPnItemMovieFileViewerPanel::newListView() { return new CListView; }

CPnItemMovieFileViewerPanel::CListView* CPnItemMovieFileViewerPanel::GetSourceList() const {
  // The static_cast holds because newListView creates every list as a CListView.
  return static_cast<CListView*>(listView(true));
}

CPnItemMovieFileViewerPanel::CListView* CPnItemMovieFileViewerPanel::GetTargetList() const {
  return static_cast<CListView*>(listView(false));
}

QString CPnItemMovieFileViewerPanel::stateLabel() const {
  return lp::resString(lp::video::strings::kNeedsConversion);
}

void CPnItemMovieFileViewerPanel::InitPanel() {
  // Without the drive combo, none of the rest is initialised.
  m_pDriveCombo = SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  if (!m_pDriveCombo) return;
  if (CListView* source = GetSourceList()) source->SetOwnerPanel(this);
  LoadMovieSourceLists();
  RefreshSettingTexts();
  // A stored true means the large-icon view; anything else means the report view.
  setViewMode(true, lp::sorting::LoadViewMode(*m_pFileInfo, lp::sorting::ListSide::Source) ? kViewModeLargeIcon : kViewModeReport);
  setViewMode(false, lp::sorting::LoadViewMode(*m_pFileInfo, lp::sorting::ListSide::Target) ? kViewModeLargeIcon : kViewModeReport);

  m_nMaxMovieSizeMs = kDefaultMaxMovieSeconds;
  auto machine = m_pFileInfo->GetRegLocalMachineHandle();
  uint32_t seconds = 0;
  // A zero return means the value was read. It is clamped to at most INT_MAX / 1000 seconds, so
  // the multiplication below cannot overflow. A stored 60 becomes 60000 ms.
  if (m_pFileInfo->GetRegLocalMachine(machine, "MAX_MOVIE_SIZE", &seconds) == 0)
    m_nMaxMovieSizeMs = lp::reg::numberInRange(seconds, 0, INT_MAX / 1000);
  m_pFileInfo->CloseRegKeyHandle(machine);
  m_nMaxMovieSizeMs *= 1000;

  const auto source = lp::video::LoadSortState(*m_pFileInfo, lp::sorting::ListSide::Source);
  const auto target = lp::video::LoadSortState(*m_pFileInfo, lp::sorting::ListSide::Target);
  // The orders are assigned before the sort calls, which receive only the column.
  m_nSourceSortOrder = source.state;
  m_nTargetSortOrder = target.state;
  SortSourceList(QString::fromStdString(source.column));
  SortTargetList(QString::fromStdString(target.column));
  UpdatePanelImage();
  // Adds the no-device entry and selects the first entry of the combo.
  m_pDriveCombo->AddString(lp::resString(kNoDeviceString), QStringLiteral("1"));
  m_pDriveCombo->SelectString(0);
}

void CPnItemMovieFileViewerPanel::OnPageShown() {
  RefreshSettingTexts();
  RefreshSourceStates(true);
  restoreViewModes();
  reloadTargetList();
}

void CPnItemMovieFileViewerPanel::OnNotifyMessage(const CItemsMsg& msg) {
  if (msg.id == lp::video::kItemMsgLoaderState) {
    onLoaderState(static_cast<int>(msg.param));
  } else if (msg.id == lp::video::kItemMsgTargetLoaded) {
    applyLoadedTarget(msg);
  } else if (msg.id == kItemMsgSetElementText) {
    // The element travels in the message. Its draw hook receives both texts.
    if (CItem* element = msg.element.get())
      if (auto* hook = CPnHookListViewElementDraw::CreateModule(element)) hook->SetText(msg.text1, msg.text2);
  }
}
