/*
 * Hosts the converted-video panel in a modal dialog. OnInitDialog builds the stage from App2.xml
 * under the program data folder, sizes the dialog to it, refreshes the panel's buttons each time
 * the event loop goes idle, and swaps in a popup hook for its own items. Each non-spontaneous show
 * restarts the panel and makes the dialog its owner. Closing and destroying both copy the panel's
 * choice into m_ChosenPaths, which GetChosenFiles returns after DoModal.
 */
#include "video/picker/converted_dlg.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QThread>

#include "drive_helpers/drive_helpers.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/picker/control_panel.h"

CPnItemConvertedDlg::CPnItemConvertedDlg(QWidget* parent)
    : BrindleDialog(kTemplateId, parent), m_pStage(std::make_unique<CPnStageCustom>()) {
  setWindowTitle(QString::fromLatin1(kLumaportCaption));
}

CPnItemConvertedDlg::~CPnItemConvertedDlg() {
  QObject::disconnect(m_IdleConnection);
  // The saved outer hook goes back in, even when it is empty, as long as either hook is set.
  if (m_OuterPopupHook || CItem::GetPopupMenuUpdateHook()) CItem::SetPopupMenuUpdateHook(m_OuterPopupHook);
  // Copied once more here; CopyChosenFiles leaves m_ChosenPaths as it is when the panel holds no
  // choice.
  takeChosenFiles();
}

CPnItemControlPanel* CPnItemConvertedDlg::GetPanel() const {
  return m_pStage ? m_pStage->Search<CPnItemControlPanel>(QStringLiteral("ControlPanel"),
                                                          QStringLiteral("CPnItemControlPanel"))
                  : nullptr;
}

bool CPnItemConvertedDlg::OnInitDialog() {
  const auto data = lp::paths::programDataFolder();
  m_pStage->Create(this, QString::fromStdString((data / "Clipwright" / "Data" / "App2.xml").string()),
                   QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string()));
  m_pStage->SetAutoResize(true);
  if (CItemsWnd* items = m_pStage->GetItemsWnd()) resize(items->size());
  // The panel's buttons follow the selection whenever the event loop goes idle.
  m_IdleConnection = connect(QAbstractEventDispatcher::instance(QThread::currentThread()),
                             &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                               // aboutToBlock fires on every wait of the event loop, so the
                               // visibility check keeps a hidden dialog from touching its buttons.
                               if (CPnItemControlPanel* panel = GetPanel(); panel && isVisible()) panel->UpdateButtons();
                             });
  // Popups of this dialog's items follow its own rules; others keep the main window's.
  m_OuterPopupHook = CItem::GetPopupMenuUpdateHook();
  CItem::SetPopupMenuUpdateHook([this](const CItem& item, std::vector<lp::MenuEntry>& entries) {
    QWidget* host = item.GetHostWidget();
    // Items are told apart by the top-level window of their host widget.
    if (host && host->window() == this) {
      updatePopup(item, entries);
    } else if (m_OuterPopupHook) {
      m_OuterPopupHook(item, entries);
    }
  });
  return true;
}

void CPnItemConvertedDlg::updatePopup(const CItem& item, std::vector<lp::MenuEntry>& entries) const {
  const CPnItemControlPanel* panel = GetPanel();
  for (lp::MenuEntry& entry : entries) {
    if (entry.separator) continue;
    if (!entry.children.empty()) {
      // Submenus are walked with the same rules.
      updatePopup(item, entry.children);
      continue;
    }
    // Open and properties need exactly one selected file, choose and delete are always enabled,
    // and other entries keep their state.
    if (entry.id == 40061 || entry.id == 40064) entry.enabled = panel && panel->IsSingleFileSelected();
    if (entry.id == 40062 || entry.id == 40063) entry.enabled = true;
  }
}

void CPnItemConvertedDlg::showEvent(QShowEvent* event) {
  BrindleDialog::showEvent(event);
  // Only the dialog's own show starts the panel, not a restore from minimised.
  if (event->spontaneous()) return;
  if (CPnItemControlPanel* panel = GetPanel()) {
    panel->InitPanel();
    panel->SetOwnerWindow(this);
  }
}

void CPnItemConvertedDlg::takeChosenFiles() {
  if (CPnItemControlPanel* panel = GetPanel()) panel->CopyChosenFiles(m_ChosenPaths);
}

void CPnItemConvertedDlg::closeEvent(QCloseEvent* event) {
  takeChosenFiles();
  BrindleDialog::closeEvent(event);
}

void CPnItemConvertedDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Queued, so the close runs after key handling returns; closeEvent then takes the choice.
      QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter presses the focused button, never a default one.
      if (auto* focused = qobject_cast<CPnItemButton*>(QApplication::focusWidget())) focused->Click();
      return;
    default:
      BrindleDialog::keyPressEvent(event);
  }
}

bool CPnItemConvertedDlg::GetChosenFiles(QStringList& chosen) const {
  chosen = m_ChosenPaths;
  // True only when the last copy held paths.
  return !chosen.isEmpty();
}

namespace lp {

void RegisterControlPanelItem() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemControlPanel"), [] { return new CPnItemControlPanel; });
}

bool RunConvertedVideoPicker(QStringList& chosen) {
  CPnItemConvertedDlg picker;
  picker.DoModal();
  // DoModal's own result is not used; the answer is whether paths were chosen.
  return picker.GetChosenFiles(chosen);
}

}  // namespace lp
