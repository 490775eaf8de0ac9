// The first-run wizard's window (template 134): one page at a time above Back, Next and
// Cancel, which becomes Finish on the last page.
#pragma once

#include <memory>

#include "brindle/dialog.h"

class QVBoxLayout;
class QWidget;

namespace lp::settings_pages {
class WizardPresenter;
}

class CWizardDlg : public BrindleDialog {
  Q_OBJECT

 public:
  // owner: the window told when the wizard finishes, or null.
  explicit CWizardDlg(QWidget* owner = nullptr);
  ~CWizardDlg() override;

  bool OnInitDialog() override;
  void GoNext();
  void GoBack();
  void OnFinishOrCancel();
  lp::settings_pages::WizardPresenter& presenter() { return *presenter_; }
  QWidget* pageWidget() const { return page_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter presses the focused push button; elsewhere on the confirmation page Enter and Escape
  // are swallowed; once the settings are written Escape ends the wizard with OK.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showPage();
  void addSupportButton(QLayout* layout);

  std::unique_ptr<lp::settings_pages::WizardPresenter> presenter_;
  QVBoxLayout* area_ = nullptr;
  QWidget* page_ = nullptr;
};

namespace lp {
class FirstRunWizard;
}

namespace lp::settings_dialog {
// The first-run wizard as a window beside the main window (the main window's first-run part).
std::unique_ptr<FirstRunWizard> MakeFirstRunWizard();
}
