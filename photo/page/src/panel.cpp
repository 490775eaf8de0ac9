// The photo page's frame: its names, menus and own commands, start-up and the workers' item
// messages.
#include "photo/page/still_panel.h"

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "fileprops/FileInfo.h"
#include "photo/still_batch.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lp {

PhotoDialogs& photoDialogs() {
  // One set of dialog hooks for the whole program, built on the first call; every caller checks a
  // hook before using it, so an unset hook makes that feature do nothing.
  static PhotoDialogs dialogs;
  return dialogs;
}

}  // namespace lp

namespace {

constexpr int kNoDeviceString = 300;

// Source menu 218 and target menu 219.
CPnItemFileViewerBase::Layout pageLayout(CPnItemFileViewerPanel* page) {
  // The lambdas only capture the page pointer and call back into the page when a menu entry or
  // button fires them.
  return {QStringLiteral("FileViewerPanel"),
          QStringLiteral("CPnItemFileViewerPanel::CListView"),
          {218, 40065, 40048, 40049, 40077, 40078,
           {{40046, [page](const QString&) { page->RotateSelected90(); }},
            {40047, [page](const QString&) { page->RotateSelected270(); }}}},
          {219, 40050, 40051, 40052},
          {{QStringLiteral("Rotate90Button"), [page] { page->RotateSelected90(); }},
           {QStringLiteral("Rotate270Button"), [page] { page->RotateSelected270(); }},
           {QStringLiteral("HelpData"), [page] { page->ConvertSelectedStills(); }}},
          "IDH_PHO_GUI",
          1200,
          false};
}

}  // namespace

CPnItemFileViewerPanel::CPnItemFileViewerPanel() : CPnItemFileViewerBase(pageLayout(this)) {}

CPnItemFileViewerPanel::~CPnItemFileViewerPanel() {
  // The stop flag is raised before the join; temporary files are removed and sort settings saved
  // only after the loader has been joined.
  m_bLoaderStop = true;
  joinLoader();
  // Each preview copy has a folder of its own.
  for (const QString& copy : m_astrPreviewTempFiles) QDir(QFileInfo(copy).absolutePath()).removeRecursively();
  for (const QString& file : m_vecClipboardFiles) QFile::remove(file);
  saveSortSettings();
}

// Every list view of the page is created here as a CListView, and the static_casts in
// GetSourceList and GetTargetList rely on that.
CPnItemListView* CPnItemFileViewerPanel::newListView() { return new CListView; }

CPnItemFileViewerPanel::CListView* CPnItemFileViewerPanel::GetSourceList() const {
  return static_cast<CListView*>(listView(true));
}

CPnItemFileViewerPanel::CListView* CPnItemFileViewerPanel::GetTargetList() const {
  return static_cast<CListView*>(listView(false));
}

void CPnItemFileViewerPanel::setBoxText(const QString& name, const QString& text) {
  // Set only when it changes: each text set raises the box's command and a repaint.
  auto* box = SearchChild<CPnItemTextBox>(name, QStringLiteral("CPnItemTextBox"));
  if (box && box->GetText() != text) box->SetText(text);
}

QString CPnItemFileViewerPanel::GetBoxText(const QString& name) const {
  auto* box = SearchChild<CPnItemTextBox>(name, QStringLiteral("CPnItemTextBox"));
  return box ? box->GetText() : QString();
}

void CPnItemFileViewerPanel::InitPanel() {
  // Without the drive combo only the owner is set: no texts, saved list, view modes or sort order
  // are loaded.
  if (CListView* source = GetSourceList()) source->SetOwnerPanel(this);
  m_pDriveCombo = SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  if (!m_pDriveCombo) return;
  RefreshSettingTexts();
  LoadSourceList();
  restoreViewModes();
  // The sort settings load after the saved list, so the restored photos take the saved order.
  loadSortSettings();
  UpdatePanelImage();
  // The no-device entry is added last and then selected.
  m_pDriveCombo->AddString(lp::resString(kNoDeviceString), QStringLiteral("1"));
  m_pDriveCombo->SelectString(0);
}

void CPnItemFileViewerPanel::OnPageShown() {
  RefreshSettingTexts();
  restoreViewModes();
  reloadTargetList();
}

void CPnItemFileViewerPanel::OnNotifyMessage(const CItemsMsg& msg) {
  switch (msg.id) {
    case kMsgLoaderState:
      // Param 0 refreshes the item; any other value marks the loader ended and closes the
      // file-load dialog if it is shown.
      if (msg.param == 0) {
        UpdateItem(true);
      } else {
        m_bLoaderEnded = true;
        if (m_dlgFileLoad && m_dlgFileLoad->isVisible()) m_dlgFileLoad->EndDialog(1);
      }
      break;
    case kMsgSetElementText:
      // Only elements of this page's CListView take the message; a null image or an empty first
      // text leaves that part as it is.
      if (auto* element = dynamic_cast<CListView::CElement*>(msg.element.get())) {
        if (!msg.image.isNull()) element->SetThumbnail(msg.image);
        if (!msg.text1.isEmpty()) element->SetText(msg.text1, msg.text2);
      }
      break;
    case kMsgStillConverted:
      // A converted still moves: the path in text1 leaves the source list and the path in text2
      // joins the target list.
      RemoveSourceByPath(msg.text1);
      AddTargetFile(msg.text2);
      break;
    default: break;
  }
}
