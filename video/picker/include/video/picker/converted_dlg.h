// The converted-video picker: a modal dialog whose whole client area is the stage of App2.xml
// with the panel "ControlPanel". It starts the panel each time it is shown and hands the
// panel's chosen paths back when it closes.
#pragma once

#include <QStringList>

#include <memory>
#include <vector>

#include "brindle/dialog.h"
#include "stage/item.h"

class CPnStageCustom;
class CPnItemControlPanel;

class CPnItemConvertedDlg : public BrindleDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 224;

  explicit CPnItemConvertedDlg(QWidget* parent = nullptr);
  ~CPnItemConvertedDlg() override;

  bool OnInitDialog() override;
  // The paths chosen in the panel; false when none. Valid after DoModal returned.
  bool GetChosenFiles(QStringList& chosen) const;

  CPnStageCustom* GetStage() const { return m_pStage.get(); }
  CPnItemControlPanel* GetPanel() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void takeChosenFiles();
  void updatePopup(const CItem& item, std::vector<lp::MenuEntry>& entries) const;

  QStringList m_ChosenPaths;
  std::unique_ptr<CPnStageCustom> m_pStage;
  QMetaObject::Connection m_IdleConnection;
  PopupMenuUpdateHook m_OuterPopupHook;  // the main window's, for popups of other windows
};

namespace lp {
// Registers the panel's class ("CPnItemControlPanel") with the stage factory.
void RegisterControlPanelItem();
// Runs the picker modally: true when the user chose; the chosen paths.
bool RunConvertedVideoPicker(QStringList& chosen);
}  // namespace lp
