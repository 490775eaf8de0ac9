/*
 * Implements the toolkit's dialog base, a tabbed property sheet and a progress bar with a moving
 * sheen. Every dialog runs OnInitDialog once, through EnsureInitialized, before it is created, run
 * modally or handed to a runner. DoModal either gives the dialog to a runner installed with
 * SetModalRunner, which replaces exec, or runs exec with a modality that fits its owner. The
 * answer DoModal returns is the ID* value EndDialog stored, and IDCANCEL when the dialog closed
 * without EndDialog. Controls are kept in a map by id and are named after it, so findChild can
 * reach them.
 */
#include "brindle/dialog.h"

#include "brindle/window_fit.h"

#include <QLinearGradient>
#include <QPainter>
#include <QShowEvent>
#include <QTimerEvent>

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <atomic>

namespace {

// One runner shared by every dialog. It is empty until SetModalRunner installs one, and a
// function-local static so it is built on first use.
BrindleDialog::ModalRunner& modalRunner() {
  static BrindleDialog::ModalRunner runner;
  return runner;
}

std::atomic<bool> lunaEnabled{true};

}  // namespace

BrindleDialog::BrindleDialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {
  // Takes the context help button off the title bar.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

BrindleDialog::~BrindleDialog() = default;

void BrindleDialog::SetModalRunner(ModalRunner runner) { modalRunner() = std::move(runner); }

void BrindleDialog::EnsureInitialized() {
  // The flag is set before OnInitDialog runs, so a call to Create or DoModal from inside
  // OnInitDialog does not run it a second time.
  if (initialized_) return;
  initialized_ = true;
  OnInitDialog();
}

int BrindleDialog::DoModal() {
  // Reset on every run: a dialog closed by Escape or its close box never calls EndDialog, and must
  // not return the previous run's answer.
  result_ = lp::IDCANCEL;
  // With a runner installed, exec is never called: the dialog is initialised and the runner's
  // return value is passed on as it is.
  if (modalRunner()) {
    EnsureInitialized();
    return modalRunner()(*this);
  }
  EnsureInitialized();
  // Modal to its owner only: exec() alone blocks every window, the help window too, which
  // belongs to no window and must take input while the dialog runs. Without an owner the
  // dialog blocks the whole program.
  setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  // exec's own return code is ignored; result_ holds what EndDialog stored, or the IDCANCEL set
  // above.
  exec();
  return result_;
}

// Initialises without showing anything, and always reports success.
bool BrindleDialog::Create() {
  EnsureInitialized();
  return true;
}

void BrindleDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a top-level dialog is fitted, and only on a show the program asked for, not on a
  // spontaneous one from the window system.
  if (isWindow() && !event->spontaneous()) lp::KeepWindowOnScreen(this);
}

void BrindleDialog::EndDialog(int result) {
  // Stored before done() so that DoModal, which returns result_, sees this ID* value.
  result_ = result;
  done(result);
}

void BrindleDialog::SetDlgItem(int id, QWidget* control) {
  // A null control is stored too, so GetDlgItem then returns null for that id. A control with id
  // 1001 is named "id1001".
  controls_[id] = control;
  if (control) control->setObjectName(QStringLiteral("id%1").arg(id));
}

QWidget* BrindleDialog::GetDlgItem(int id) const {
  // find rather than operator[], so asking for an unknown id adds nothing to the map and gives
  // null.
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

BrindleDialog2::BrindleDialog2(int templateId, QWidget* parent) : BrindleDialog(templateId, parent) {
  // This variant differs only by the size grip that lets the user resize it.
  setSizeGripEnabled(true);
}

BrindlePropertyPage::BrindlePropertyPage(int templateId, const QString& title, QWidget* parent)
    : QWidget(parent), templateId_(templateId) {
  // This title also serves as the page's tab text when AddPage adds it.
  setWindowTitle(title);
}

// The sheet has no template (id 0) and stacks its tabs above an Ok/Cancel/Apply row. Ok and Cancel
// go to OnOK and OnCancel. Apply calls every page's OnApply and ignores what each returns.
BrindlePropertySheet::BrindlePropertySheet(const QString& caption, QWidget* parent, int firstPage)
    : BrindleDialog(0, parent),
      tabs_(new QTabWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this)),
      firstPage_(firstPage) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons_, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] {
    for (auto* page : pages_) page->OnApply();
  });
}

void BrindlePropertySheet::AddPage(BrindlePropertyPage* page) {
  // pages_ and the tab widget grow together, so a page's index in pages_ is also its tab index.
  pages_.push_back(page);
  tabs_->addTab(page, page->windowTitle());
}

BrindlePropertyPage* BrindlePropertySheet::GetPage(int index) const {
  // An index out of range gives null rather than reading past the list.
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

bool BrindlePropertySheet::OnInitDialog() {
  // Apply is hidden when flags_ holds PSH_NOAPPLYNOW. The pages are initialised in the order they
  // were added, and a firstPage_ out of range leaves the first tab current.
  buttons_->button(QDialogButtonBox::Apply)->setVisible(!(flags_ & PSH_NOAPPLYNOW));
  for (auto* page : pages_) page->OnInitDialog();
  if (firstPage_ >= 0 && firstPage_ < GetPageCount()) tabs_->setCurrentIndex(firstPage_);
  return true;
}

void BrindlePropertySheet::OnOK() {
  for (auto* page : pages_) {
    // The first page that refuses stops the loop and the sheet stays open. Pages before it have
    // already applied, and the pages after it are not asked.
    if (!page->OnApply()) return;
  }
  EndDialog(lp::IDOK);
}

void BrindlePropertySheet::OnCancel() {
  // Every page hears of the cancel before the sheet closes with IDCANCEL.
  for (auto* page : pages_) page->OnCancel();
  EndDialog(lp::IDCANCEL);
}

BrindleAnimationProgressCtrl::BrindleAnimationProgressCtrl(QWidget* parent)
    : QProgressBar(parent) {}

void BrindleAnimationProgressCtrl::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  // The timer is started once per show; hideEvent stops it, so a hidden bar does not repaint.
  if (!sheenTimer_) sheenTimer_ = startTimer(kAnimationIntervalMs);
}

void BrindleAnimationProgressCtrl::hideEvent(QHideEvent* event) {
  QProgressBar::hideEvent(event);
  if (sheenTimer_) killTimer(sheenTimer_);
  sheenTimer_ = 0;
}

void BrindleAnimationProgressCtrl::timerEvent(QTimerEvent* event) {
  // Timers other than the sheen's go to the base class. sheenStep_ cycles from 0 to 29, so one
  // sweep lasts 30 intervals.
  if (event->timerId() != sheenTimer_) {
    QProgressBar::timerEvent(event);
    return;
  }
  sheenStep_ = (sheenStep_ + 1) % 30;
  update();
}

void BrindleAnimationProgressCtrl::paintEvent(QPaintEvent* event) {
  QProgressBar::paintEvent(event);
  const int span = maximum() - minimum();
  // A busy range (0..0, set by Animation(true)) or an empty bar gets no sheen.
  if (span <= 0 || value() <= minimum()) return;
  // A light band that runs across the filled part.
  const int filled = static_cast<int>(static_cast<long long>(width()) * (value() - minimum()) / span);
  const int band = std::max(8, width() / 8);
  const int x = (filled + band) * sheenStep_ / 30 - band;
  QLinearGradient gradient(x, 0, x + band, 0);
  gradient.setColorAt(0, QColor(255, 255, 255, 0));
  gradient.setColorAt(0.5, QColor(255, 255, 255, 110));
  gradient.setColorAt(1, QColor(255, 255, 255, 0));
  QPainter painter(this);
  painter.setClipRect(0, 0, filled, height());
  painter.fillRect(QRect(x, 0, band, height()), gradient);
}

void BrindleAnimationProgressCtrl::Animation(bool run) {
  if (run) {
    // A 0..0 range turns QProgressBar into its busy indicator. Stopping sets it back to an empty
    // 0..100 bar.
    setRange(0, 0);
  } else {
    setRange(0, 100);
    setValue(0);
  }
}

// Returns the setting it had before this call.
bool BrindleAPI::EnableLuna(bool enable) { return lunaEnabled.exchange(enable); }
