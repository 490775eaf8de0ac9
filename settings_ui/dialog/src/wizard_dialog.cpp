/*
 * Shows the first-run wizard as a dialog whose page area is rebuilt from a WizardPresenter each
 * time the page changes. OnInitDialog creates the Back, Next and Finish/Cancel buttons, starts the
 * presenter and builds the first page. GoNext and GoBack move the presenter and then call
 * showPage, which throws the old page widget away and reads the page, its controls and the button
 * states back from the presenter. Changes the user makes on a page are pushed into the presenter
 * from lambdas on its widgets. Return, Escape and closing the window are routed so that an applied
 * presenter ends the dialog with IDOK, and WizardRunner shows the dialog non-modally and reports
 * the result through a callback.
 */
#include "settings_dialog/wizard_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main_window/seams.h"
#include "platform/resources.h"
#include "settings_dialog/page_view.h"
#include "settings_dialog/settings_dialog.h"
#include "settings_pages/wizard.h"
#include "settings_pages/settings_dialog_model.h"

namespace sp = lp::settings_pages;
using namespace lp::settings_pages::wizard_ids;

namespace {

// Ids the buttons are registered under with SetDlgItem and fetched by with Item<QPushButton>; the
// kFinish button doubles as Cancel, and showPage switches its caption.
constexpr int kBack = 1096, kNext = 1097, kFinish = 1069, kSupportSite = 1054;
constexpr int kWelcomeText = 62300, kFinishCaption = 307, kCancelCaption = 316;
constexpr int kDeviceQuestion = 62304, kPictureQuestion = 62305, kSettingsQuestion = 62306;

// Builds one entry per resource string id in the control's items, then selects the control's
// selection index; a selection of -1 leaves the combo with no current item.
QComboBox* comboOf(QWidget* parent, const sp::Control& state) {
  auto* combo = new QComboBox(parent);
  for (int name : state.items) combo->addItem(lp::resString(name));
  combo->setCurrentIndex(state.selection);
  return combo;
}

QLabel* textOf(QWidget* page, int stringId) {
  auto* text = new QLabel(lp::resString(stringId), page);
  text->setWordWrap(true);
  return text;
}

}  // namespace

CWizardDlg::CWizardDlg(QWidget* owner)
    : BrindleDialog(134, owner),
      presenter_(std::make_unique<sp::WizardPresenter>(lp::settings_dialog::pageContext(this))) {}

CWizardDlg::~CWizardDlg() = default;

bool CWizardDlg::OnInitDialog() {
  setWindowTitle(lp::resString(61000));
  auto* column = new QVBoxLayout(this);
  area_ = new QVBoxLayout;
  column->addLayout(area_, 1);
  auto* buttons = new QDialogButtonBox(this);
  // The third button starts with the Cancel caption. Auto-default is switched off so that a button
  // which once had focus does not take Return; keyPressEvent handles Enter itself.
  for (const auto& [id, caption] : {std::pair{kBack, 62301}, std::pair{kNext, 62302},
                                    std::pair{kFinish, kCancelCaption}}) {
    auto* button = buttons->addButton(lp::resString(caption), QDialogButtonBox::ActionRole);
    button->setAutoDefault(false);
    SetDlgItem(id, button);
  }
  // These lookups work only because SetDlgItem registered each button in the loop above.
  connect(Item<QPushButton>(kBack), &QPushButton::clicked, this, &CWizardDlg::GoBack);
  connect(Item<QPushButton>(kNext), &QPushButton::clicked, this, &CWizardDlg::GoNext);
  connect(Item<QPushButton>(kFinish), &QPushButton::clicked, this, &CWizardDlg::OnFinishOrCancel);
  column->addWidget(buttons);
  // start must run before showPage, which reads the current page and its controls from the
  // presenter.
  presenter_->start();
  showPage();
  resize(520, 380);
  return true;
}

void CWizardDlg::showPage() {
  // Deleting the old page also deletes its widgets and the connections of the lambdas that
  // captured them, so no lambda can reach a list or combo from an earlier page.
  delete page_;
  page_ = new QWidget(this);
  auto* layout = new QVBoxLayout(page_);
  sp::WizardPresenter& wizard = *presenter_;
  QWidget* focus = nullptr;
  switch (wizard.page()) {
    case sp::kWelcome: {
      layout->addWidget(textOf(page_, kWelcomeText));
      break;
    }
    case sp::kDevice: {
      layout->addWidget(textOf(page_, kDeviceQuestion));
      auto* list = new QListWidget(page_);
      const sp::Control& devices = wizard.control(kDeviceList);
      for (int name : devices.items) list->addItem(lp::resString(name));
      // Without a choice no row is current either, so the first arrow key selects the first
      // device rather than the one after a row the focus made current.
      if (devices.selection >= 0)
        list->setCurrentRow(devices.selection);
      else
        list->setCurrentIndex(QModelIndex());
      // The choice is the selection, not the focus ring.
      connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
        const QList<QListWidgetItem*> chosen = list->selectedItems();
        // An emptied selection is reported as -1. Next is re-enabled from the presenter's answer,
        // because the presenter alone decides whether the current choice allows moving on.
        presenter_->onDeviceSelection(chosen.isEmpty() ? -1 : list->row(chosen.front()));
        Item<QPushButton>(kNext)->setEnabled(presenter_->nextEnabled());
      });
      layout->addWidget(list);
      addSupportButton(layout);
      focus = list;  // the arrow keys choose at once
      break;
    }
    case sp::kPictureOrSettings: {
      // The custom path asks about settings and adds a quality combo under the codec combo;
      // otherwise it asks about the picture.
      layout->addWidget(textOf(page_, wizard.customPath() ? kSettingsQuestion : kPictureQuestion));
      QComboBox* choice = comboOf(page_, wizard.control(kChoice));
      layout->addWidget(choice);
      if (wizard.customPath()) {
        auto* quality = comboOf(page_, wizard.control(kQuality));
        // activated fires only on a user choice, not on setCurrentIndex. A codec change makes the
        // presenter rebuild the quality items, so the combo is refilled from scratch and given the
        // presenter's new selection.
        connect(choice, &QComboBox::activated, this, [this, quality](int index) {
          presenter_->onCodecChanged(index);
          quality->clear();
          for (int name : presenter_->control(kQuality).items) quality->addItem(lp::resString(name));
          quality->setCurrentIndex(presenter_->control(kQuality).selection);
        });
        connect(quality, &QComboBox::activated, this,
                [this](int index) { presenter_->control(kQuality).selection = index; });
        layout->addWidget(quality);
        addSupportButton(layout);
      } else {
        // The selection is stored before onSelection runs, so the presenter reacts to the new
        // value.
        connect(choice, &QComboBox::activated, this, [this](int index) {
          presenter_->control(kChoice).selection = index;
          presenter_->onSelection();
        });
        if (wizard.hvxNoteShown()) layout->addWidget(new QLabel(lp::resString(62303), page_));
      }
      break;
    }
    default: {
      auto* summary = new QPlainTextEdit(wizard.summary(), page_);
      summary->setReadOnly(true);
      layout->addWidget(summary);
      break;
    }
  }
  layout->addStretch();
  area_->addWidget(page_);
  // Button states are refreshed on every page build, since each presenter step can change them.
  Item<QPushButton>(kBack)->setEnabled(wizard.backEnabled());
  Item<QPushButton>(kNext)->setEnabled(wizard.nextEnabled());
  // On the finishing page Back and Next are hidden and the remaining button becomes Finish.
  Item<QPushButton>(kBack)->setVisible(!wizard.finishShown());
  Item<QPushButton>(kNext)->setVisible(!wizard.finishShown());
  Item<QPushButton>(kFinish)->setText(
      lp::resString(wizard.finishShown() ? kFinishCaption : kCancelCaption));
  // Only the device page sets a focus widget; the page is shown first so the list is visible when
  // it takes focus.
  if (focus) {
    page_->show();
    focus->setFocus();
  }
}

// Button 1054 of the device and settings pages.
void CWizardDlg::addSupportButton(QLayout* layout) {
  auto* support = new QPushButton(lp::settings_dialog::controlCaption(1037), page_);
  // No default role, as the wizard's own buttons: once Tab has visited it, Return elsewhere on
  // the page would press it.
  support->setAutoDefault(false);
  // The object name comes out as "id1054", after the support site id.
  support->setObjectName(QStringLiteral("id%1").arg(kSupportSite));
  connect(support, &QPushButton::clicked, this, [this] { presenter_->onSupportSite(); });
  layout->addWidget(support);
  layout->setAlignment(support, Qt::AlignLeft);
}

void CWizardDlg::GoNext() {
  // The presenter moves first, so the page that showPage builds is the new one.
  presenter_->goNext();
  showPage();
}

void CWizardDlg::GoBack() {
  presenter_->goBack();
  showPage();
}

void CWizardDlg::OnFinishOrCancel() {
  // The presenter's finishOrCancel result picks the dialog's result code.
  EndDialog(presenter_->finishOrCancel() ? lp::IDOK : lp::IDCANCEL);
}

void CWizardDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  // Keys other than Return, Enter and Escape get the base dialog's handling.
  if (!enter && key != Qt::Key_Escape) {
    BrindleDialog::keyPressEvent(event);
    return;
  }
  // The buttons take no default role, so Enter reaches the wizard even on a focused one.
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  // Enter on a focused button clicks it. Otherwise, on the confirmation page, Enter and Escape are
  // both swallowed; Escape after the settings are applied ends with IDOK; anything else gets the
  // base handling.
  if (enter && button) {
    button->click();
  } else if (presenter_->page() == sp::kConfirmation) {
    // Swallowed: neither the page nor the wizard closes.
  } else if (key == Qt::Key_Escape && presenter_->applied()) {
    EndDialog(lp::IDOK);
  } else {
    BrindleDialog::keyPressEvent(event);
    return;
  }
  event->accept();
}

void CWizardDlg::closeEvent(QCloseEvent* event) {
  // Once the settings are written, closing the window counts as finishing.
  if (presenter_->applied()) {
    EndDialog(lp::IDOK);
    event->accept();
    return;
  }
  BrindleDialog::closeEvent(event);
}

namespace lp::settings_dialog {

namespace {
// The first-run wizard as a window of its own on the UI thread: the main window stays usable
// beside it, as when the wizard ran modally on a thread of its own.
class WizardRunner : public FirstRunWizard {
 public:
  // A QPointer that has become null means WA_DeleteOnClose has already deleted the dialog.
  // disconnect runs before delete so that the done callback cannot be called while the dialog is
  // torn down.
  ~WizardRunner() override {
    if (!wizard_) return;
    wizard_->disconnect();
    delete wizard_.data();
  }
  void Start(std::function<void(bool finished)> done) override {
    // No parent, so the wizard is a top-level window of its own.
    wizard_ = new CWizardDlg(nullptr);
    // After a close the dialog deletes itself, and wizard_ then becomes null.
    wizard_->setAttribute(Qt::WA_DeleteOnClose);
    wizard_->setWindowModality(Qt::NonModal);
    wizard_->EnsureInitialized();
    // The dialog is the context object, so the connection ends with the dialog. done receives true
    // only for IDOK.
    QObject::connect(wizard_, &QDialog::finished, wizard_,
                     [done = std::move(done)](int result) { done(result == lp::IDOK); });
    wizard_->show();
  }
  void EndWithProgram() override {
    // The wizard is closed only after it has applied; closeEvent then ends it with IDOK. Otherwise
    // it stays open.
    if (wizard_ && wizard_->presenter().applied()) wizard_->close();
  }

 private:
  QPointer<CWizardDlg> wizard_;
};
}  // namespace

std::unique_ptr<FirstRunWizard> MakeFirstRunWizard() { return std::make_unique<WizardRunner>(); }

}  // namespace lp::settings_dialog
