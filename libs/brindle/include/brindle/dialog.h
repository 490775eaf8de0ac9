// The dialog toolkit's dialogs, property sheets and controls: thin classes over Qt dialogs.
// A dialog builds its controls in code and registers each under its control id; DoModal runs
// it through the modal runner, which tests replace to answer dialogs without a window.
#pragma once

#include "brindle/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <vector>

class QTabWidget;
class QDialogButtonBox;

class BrindleDialog : public QDialog {
  Q_OBJECT

 public:
  // templateId names the dialog (the id its users know it by).
  explicit BrindleDialog(int templateId, QWidget* parent = nullptr);
  ~BrindleDialog() override;

  int GetTemplateId() const { return templateId_; }
  // Runs the dialog modally: IDOK, IDCANCEL or the value given to EndDialog.
  int DoModal();
  // Makes the dialog for modeless use (OnInitDialog runs once).
  bool Create();
  void EndDialog(int result);

  // Called once before the dialog is first shown; false leaves the focus alone.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(lp::IDOK); }
  virtual void OnCancel() { EndDialog(lp::IDCANCEL); }

  // Controls by id.
  void SetDlgItem(int id, QWidget* control);
  QWidget* GetDlgItem(int id) const;
  template <class T>
  T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

  // Runs every DoModal in place of exec() (tests); null puts the real loop back.
  using ModalRunner = std::function<int(BrindleDialog& dialog)>;
  static void SetModalRunner(ModalRunner runner);
  // Runs OnInitDialog when it has not run yet (modal runners call it first).
  void EnsureInitialized();

 protected:
  void reject() override { OnCancel(); }
  void accept() override { OnOK(); }
  // A dialog that would open partly off its screen is moved inside its available area.
  void showEvent(QShowEvent* event) override;

 private:
  int templateId_;
  bool initialized_ = false;
  int result_ = lp::IDCANCEL;
  std::map<int, QWidget*> controls_;
};

// The toolkit's second dialog class: the same, resizable.
class BrindleDialog2 : public BrindleDialog {
  Q_OBJECT

 public:
  explicit BrindleDialog2(int templateId, QWidget* parent = nullptr);
};

class BrindlePropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit BrindlePropertyPage(int templateId, const QString& title = {}, QWidget* parent = nullptr);
  int GetTemplateId() const { return templateId_; }
  virtual bool OnInitDialog() { return true; }
  // The sheet's OK; false keeps the sheet open.
  virtual bool OnApply() { return true; }
  virtual void OnCancel() {}

 private:
  int templateId_;
};

// Flags of the sheet.
inline constexpr unsigned PSH_NOAPPLYNOW = 0x80;

class BrindlePropertySheet : public BrindleDialog {
  Q_OBJECT

 public:
  BrindlePropertySheet(const QString& caption, QWidget* parent = nullptr, int firstPage = 0);
  void AddPage(BrindlePropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  BrindlePropertyPage* GetPage(int index) const;
  void SetFlags(unsigned flags) { flags_ = flags; }
  unsigned GetFlags() const { return flags_; }

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::vector<BrindlePropertyPage*> pages_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  int firstPage_;
  unsigned flags_ = 0;
};

// Controls: the Qt widgets under the toolkit's names.
using BrindleButton = QPushButton;
using BrindleButton2 = QPushButton;
using BrindleStatic = QLabel;
using BrindleEdit = QLineEdit;
using BrindleEdit2 = QLineEdit;
using BrindleComboBox = QComboBox;
using BrindleCheckBox = QCheckBox;
using BrindleRadioButton = QRadioButton;
using BrindleGroupBox = QGroupBox;
using BrindleProgressCtrl = QProgressBar;
using BrindleListBox = QListWidget;
using BrindleTreeCtrl = QTreeWidget;
using BrindleSpinButtonCtrl = QSpinBox;
using BrindleSpinButtonCtrlEx = QSpinBox;

// A progress bar with a sheen that runs over it every 67 ms while it is shown; range and
// position stay the owner's.
class BrindleAnimationProgressCtrl : public QProgressBar {
  Q_OBJECT

 public:
  static constexpr int kAnimationIntervalMs = 67;
  explicit BrindleAnimationProgressCtrl(QWidget* parent = nullptr);
  // Runs (busy indicator) or stops the animation.
  void Animation(bool run);
  bool IsSheenRunning() const { return sheenTimer_ != 0; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int sheenTimer_ = 0;
  int sheenStep_ = 0;
};

namespace BrindleAPI {
// The toolkit's switch of its older drawing style; returns the previous setting.
bool EnableLuna(bool enable);
}  // namespace BrindleAPI
