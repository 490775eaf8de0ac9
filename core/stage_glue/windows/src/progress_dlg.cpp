/*
 * Shows a progress dialog with animated pictures, a file line, a preview frame, a per-file bar and
 * a batch bar, a percent, a file counter and a remaining time, each registered under an integer id
 * through SetDlgItem and looked up through Item or GetDlgItem. Create must run before use: it
 * makes the dialog a window-modal child of the owner, runs OnInitDialog and holds the sleep locks.
 * DestroyWindow undoes this. Position updates go through the ProgressEstimator member, which
 * answers which bars, percent and remaining text to change. Because SetMode deletes controls the
 * mode does not use, every access first checks that its control still exists.
 */
#include "app_windows/progress_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "appstate/app_state.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace {

// Ids under which the controls are registered; after SetMode removes a control, a lookup by its id
// returns null.
constexpr int kCurrentBar = 1103, kBatchBar = 1104, kPreview = 1105, kFileLine = 1109, kCounter = 1110,
              kPercent = 1111, kFileLabel = 1113, kRemaining = 1114, kPcPicture = 1115, kDotsPicture = 1116,
              kDevicePicture = 1117, kTimeLeftLabel = 1002, kCancelButton = 2;
constexpr int kAnimationMs = 500;
constexpr int kPreviewWidth = 80, kPreviewHeight = 60;
constexpr int kPictureSide = 95;
constexpr int kStringCancel = 15101, kStringTimeLeft = 233, kStringEstimating = 14027;

// Both the percent label and the current bar's format text use this string.
QString percentText(int64_t percent) {
  return lp::FormatNumbers(lp::resString(232), {percent}) + lp::resString(14010);
}

}  // namespace

// Builds the controls from top to bottom but sets no progress state; Create and its OnInitDialog
// set the starting values.
CPnProgressDlg::CPnProgressDlg(lp::ProgressEstimator::Clock clock) : BrindleDialog(kTemplateId), m_Estimate(std::move(clock)) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* pictures = new QHBoxLayout;
  for (int id : {kPcPicture, kDotsPicture, kDevicePicture}) {
    auto* picture = new QLabel(this);
    picture->setFixedSize(kPictureSide, kPictureSide);
    picture->setAlignment(Qt::AlignCenter);
    pictures->addWidget(picture);
    SetDlgItem(id, picture);
  }
  layout->addLayout(pictures);
  auto* label = new QLabel(this);
  auto* fileLine = new QLabel(this);
  fileLine->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  layout->addWidget(fileLine);
  SetDlgItem(kFileLabel, label);
  SetDlgItem(kFileLine, fileLine);
  auto* preview = new QLabel(this);
  // The preview label is twice the decoded frame's size, and DrawPreviewBits scales each frame to
  // fill it.
  preview->setFixedSize(kPreviewWidth * 2, kPreviewHeight * 2);
  preview->setAlignment(Qt::AlignCenter);
  layout->addWidget(preview, 0, Qt::AlignHCenter);
  SetDlgItem(kPreview, preview);
  auto* grid = new QGridLayout;
  auto* current = new BrindleAnimationProgressCtrl(this);
  auto* batch = new BrindleAnimationProgressCtrl(this);
  auto* percent = new QLabel(this);
  auto* counter = new QLabel(this);
  grid->addWidget(current, 0, 0);
  grid->addWidget(percent, 0, 1);
  grid->addWidget(batch, 1, 0);
  grid->addWidget(counter, 1, 1);
  layout->addLayout(grid);
  SetDlgItem(kCurrentBar, current);
  SetDlgItem(kBatchBar, batch);
  SetDlgItem(kPercent, percent);
  SetDlgItem(kCounter, counter);
  auto* timeRow = new QHBoxLayout;
  auto* remaining = new QLabel(this);
  auto* timeLeft = new QLabel(lp::resString(kStringTimeLeft), this);
  timeRow->addWidget(timeLeft);
  timeRow->addWidget(remaining, 1);
  layout->addLayout(timeRow);
  SetDlgItem(kTimeLeftLabel, timeLeft);
  SetDlgItem(kRemaining, remaining);
  auto* cancel = new BrindleButton(lp::resString(kStringCancel), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  SetDlgItem(kCancelButton, cancel);
  // The button and closeEvent both cancel through OnCancel.
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  setMinimumWidth(420);
}

// DestroyWindow returns at once when m_bExists is already false, so an earlier explicit
// DestroyWindow makes this call do nothing.
CPnProgressDlg::~CPnProgressDlg() { DestroyWindow(); }

// A second Create while the dialog exists returns false and changes nothing. The base Create runs
// before m_bExists is set and before OnInitDialog. Sleep is held last, only once creation has gone
// through.
bool CPnProgressDlg::Create(QWidget* owner) {
  if (m_bExists) return false;
  m_pOwner = owner;
  if (owner) {
    setParent(owner, windowFlags() | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
  }
  BrindleDialog::Create();
  m_bExists = true;
  OnInitDialog();
  holdSleep();
  return true;
}

// The sleep callback closes the dialog, and closeEvent turns that close into a cancel. The
// QPointer stops the callback from touching a dialog that has already been deleted.
void CPnProgressDlg::holdSleep() {
  m_pInhibitor = &lp::SleepInhibitor::process();
  m_pInhibitor->take(lp::SleepInhibitor::Lock::IdleBlock, "Converting videos");
  m_pInhibitor->take(lp::SleepInhibitor::Lock::SleepDelay, "Closing the file being written");
  QPointer<CPnProgressDlg> self(this);
  m_pInhibitor->setPrepareForSleep([self](bool starting) {
    if (starting && self && self->IsWindow()) self->close();
  });
}

// The pointer is cleared first, so a second call returns early. The callback is removed so that a
// later sleep cannot close a destroyed dialog.
void CPnProgressDlg::releaseSleep() {
  if (!m_pInhibitor) return;
  lp::SleepInhibitor* inhibitor = m_pInhibitor;
  m_pInhibitor = nullptr;
  inhibitor->setPrepareForSleep({});
  inhibitor->release(lp::SleepInhibitor::Lock::IdleBlock);
  // The owner destroys the window first in its cancel: the suspend waits until the rest of
  // that cancel, which stops and closes the output being written, has run.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [inhibitor] { inhibitor->release(lp::SleepInhibitor::Lock::SleepDelay); },
      Qt::QueuedConnection);
}

// The quality defaults to 2 when the settings key is missing or its value cannot be read. It
// chooses the rate slot that conversion timing reads and learns.
bool CPnProgressDlg::OnInitDialog() {
  m_nMode = 0;
  m_nStepA = m_nStepB = 0;
  m_nCurrentFile = m_nFileTotal = 0;
  int quality = 2;
  uint32_t stored = 0;
  const lp::reg::Key settings = lp::reg::Key::open(lp::reg::Hive::CurrentUser, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Settings");
  if (settings.valid() && settings.readDword("MOVIE_QUALITY", stored) == lp::reg::Status::Ok) quality = static_cast<int>(stored);
  m_Estimate.Reset(quality);
  // This must follow Reset, because Reset replaces the whole estimator, its rate table included,
  // and a load made earlier would be wiped.
  m_Estimate.Rates().Load(lp::ConvRateTable::FilePath());
  if (auto* bar = Item<QProgressBar>(kCurrentBar)) {
    bar->setRange(0, 100);
    bar->setValue(0);
  }
  showPercent(0);
  if (auto* bar = Item<QProgressBar>(kBatchBar)) bar->setValue(0);
  // The last batch's counter and file stay off until this batch's first file starts.
  setText(kCounter, QString());
  setText(kFileLine, QString());
  // Until the estimator has measured long enough for its first estimate.
  setText(kRemaining, lp::resString(kStringEstimating));
  // The flag pairs this SetModalState call with exactly one matching call in DestroyWindow, even
  // when OnInitDialog runs again.
  if (!m_bModalRaised) {
    SetModalState(m_pOwner, false);
    m_bModalRaised = true;
  }
  return true;
}

// Saves the rates learned during the run, stops the animation and re-enables the owner that
// OnCancel disabled. The dialog is only hidden, not deleted. Sleep is released last.
void CPnProgressDlg::DestroyWindow() {
  if (!m_bExists) return;
  m_Estimate.Rates().Save(lp::ConvRateTable::FilePath());
  m_Animation.stop();
  if (m_pOwner) m_pOwner->setEnabled(true);
  if (m_bModalRaised) {
    SetModalState(m_pOwner, true);
    m_bModalRaised = false;
  }
  hide();
  m_bExists = false;
  releaseSleep();
}

// Only marks the cancel and hides the dialog. The disabled button stops a second click, and
// cleanup is left to DestroyWindow.
void CPnProgressDlg::OnCancel() {
  if (auto* cancel = GetDlgItem(kCancelButton)) cancel->setEnabled(false);
  m_nCancelState = 1;
  m_Estimate.OnCancelled();
  hide();
  // Until the owner sees the cancel and destroys the window, its own window stays disabled.
  if (m_pOwner) m_pOwner->setEnabled(false);
}

// The event is always ignored, so the window itself is never closed this way. A close while the
// dialog exists and is not yet cancelled becomes a cancel, and later closes do nothing.
void CPnProgressDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (m_bExists && m_nCancelState == 0) OnCancel();
}

// Lets the same dialog accept a further cancel after the owner has dealt with the previous one.
void CPnProgressDlg::ResetCancelState() {
  if (auto* cancel = GetDlgItem(kCancelButton)) cancel->setEnabled(true);
  m_nCancelState = 0;
}

// The title is chosen by where mode falls against kPhotoDrive and kVideoDevice. Removed controls
// do not come back for the dialog's lifetime.
void CPnProgressDlg::SetMode(int mode) {
  m_nMode = mode;
  setWindowTitle(lp::resString(mode <= kPhotoDrive ? 236 : mode <= kVideoDevice ? 237 : 238));
  auto remove = [this](int id) {
    if (QWidget* control = GetDlgItem(id)) {
      // The id is unregistered before the widget is queued for deletion, so every lookup misses at
      // once while the event loop deletes the widget later.
      SetDlgItem(id, nullptr);
      control->deleteLater();
      control->hide();
    }
  };
  if (mode == kPhotoCard || mode == kPhotoDrive) {
    for (int id : {kPreview, kPercent, kCounter, kCurrentBar, kRemaining, kTimeLeftLabel}) remove(id);
  } else if (mode == kVideoPc) {
    for (int id : {kDotsPicture, kDevicePicture}) remove(id);
  }
}

// The estimator decides the batch range; it is capped at the largest int value because
// QProgressBar takes int.
void CPnProgressDlg::SetTotalLength(int64_t total) {
  m_Estimate.SetTotalLength(total);
  if (auto* bar = Item<QProgressBar>(kBatchBar)) {
    bar->setRange(0, static_cast<int>(std::min<int64_t>(m_Estimate.BatchBarRange(), INT32_MAX)));
    bar->setValue(0);
  }
}

void CPnProgressDlg::SetFileList(const QStringList& paths) {
  // Each file gets 100 units, matching SetPercent's fileIndex * 100 + percent; three files give
  // 0..300. The count is capped so the multiplication by 100 cannot overflow int.
  if (auto* bar = Item<QProgressBar>(kBatchBar)) bar->setRange(0, static_cast<int>(std::min<qsizetype>(paths.size(), INT32_MAX / 100)) * 100);
}

// Only builds and stores the line; ShowNextFileName or the next animation tick puts it on screen.
void CPnProgressDlg::SetFileName(const QString& name) {
  const bool pc = m_nMode == kVideoPc;
  const QString format = lp::resString(pc ? 230 : 229);
  QString shown = name;
  if (auto* line = Item<QLabel>(kFileLine)) {
    const QFontMetrics metrics(line->font());
    // The space left for the name is the dialog width minus the width of the format text.
    const int available = width() - metrics.horizontalAdvance(format);
    // Cut on a character boundary: surrogate pairs stay whole.
    qsizetype i = 1;
    while (i < name.size()) {
      if (name[i - 1].isHighSurrogate()) ++i;
      if (metrics.horizontalAdvance(name.left(i)) >= available) break;
      ++i;
    }
    if (i < name.size()) shown = name.left(i) + QStringLiteral("...");
  }
  m_strFileLine = lp::FormatText(format, shown);
  setText(kFileLabel, lp::resString(pc ? 14012 : 14011));
}

// In the photo modes the file line carries the counter, so the counter path rebuilds it.
void CPnProgressDlg::ShowNextFileName() {
  if (isPhotoMode()) showCounter();
  else setText(kFileLine, m_strFileLine);
  m_Estimate.AnnounceFile();
}

void CPnProgressDlg::SetCurrentFileNumber(int number) {
  m_nCurrentFile = number;
  showCounter();
}

bool CPnProgressDlg::isPhotoMode() const { return m_nMode == kPhotoCard || m_nMode == kPhotoDrive; }

void CPnProgressDlg::showCounter() {
  const QString counter = lp::FormatNumbers(lp::resString(231), {m_nCurrentFile, m_nFileTotal});
  // The photo layouts have no counter of their own: it leads their file line.
  if (isPhotoMode()) setText(kFileLine, QStringLiteral("(%1) %2").arg(counter, m_strFileLine));
  else setText(kCounter, counter);
}

// The estimator adds the previous file's length to its finished totals before the bar takes the
// new file's range.
void CPnProgressDlg::BeginFileProgress(int32_t length, bool convert) {
  m_Estimate.BeginFileProgress(length, convert);
  if (auto* bar = Item<QProgressBar>(kCurrentBar))
    bar->setRange(0, static_cast<int>(m_Estimate.CurrentBarRange()));
}

// Each part of the update is optional and is applied only when set. Whether the current bar still
// exists is passed on, because the photo modes remove it.
void CPnProgressDlg::UpdateRemainingTime(int64_t position) {
  auto* current = Item<QProgressBar>(kCurrentBar);
  const lp::ProgressEstimator::Update u = m_Estimate.UpdateRemainingTime(position, current != nullptr);
  // Values are clamped because QProgressBar ignores a value outside its range; an overshoot then
  // shows a full bar instead of a stale one.
  if (current && u.currentBar) current->setValue(static_cast<int>(std::min<int64_t>(*u.currentBar, current->maximum())));
  if (auto* batch = Item<QProgressBar>(kBatchBar); batch && u.batchBar)
    batch->setValue(static_cast<int>(std::min<int64_t>(*u.batchBar, batch->maximum())));
  if (u.showPercent) showPercent(u.percent);
  if (u.remainingMs) {
    const lp::RemainingParts parts = lp::SplitRemaining(*u.remainingMs);
    QString text;
    switch (parts.kind) {
      case lp::RemainingParts::Kind::Minutes: text = lp::FormatNumbers(lp::resString(14024), {parts.first}); break;
      case lp::RemainingParts::Kind::MinutesAndSeconds:
        text = lp::FormatNumbers(lp::resString(14024), {parts.first}) + QLatin1Char(' ') +
               lp::FormatNumbers(lp::resString(14025), {parts.second});
        break;
      case lp::RemainingParts::Kind::Seconds: text = lp::FormatNumbers(lp::resString(14025), {parts.first}); break;
    }
    setText(kRemaining, text);
  }
}

// Sets the bars directly, bypassing the estimator. The batch value assumes SetFileList's 100 units
// per file: file index 2 at 40 percent gives 240.
void CPnProgressDlg::SetPercent(int fileIndex, int percent) {
  if (auto* bar = Item<QProgressBar>(kCurrentBar)) bar->setValue(percent);
  if (!isPhotoMode()) showPercent(percent);
  if (auto* bar = Item<QProgressBar>(kBatchBar)) bar->setValue(fileIndex * 100 + percent);
}

void CPnProgressDlg::showPercent(int64_t percent) {
  const QString text = percentText(percent);
  setText(kPercent, text);
  // The bar's own text tells the same number: its fill is rounded from other units.
  if (auto* bar = Item<QProgressBar>(kCurrentBar)) bar->setFormat(text);
}

// Both bars are filled whatever their last values were.
void CPnProgressDlg::ShowCompleted() {
  for (int id : {kCurrentBar, kBatchBar})
    if (auto* bar = Item<QProgressBar>(id)) bar->setValue(bar->maximum());
}

// Expects an 80×60 frame of 3-byte BGR pixels with no row padding: a 240-byte stride and 14400
// bytes in all. The width and height arguments are ignored. A null or too-short buffer hides the
// preview.
void CPnProgressDlg::DrawPreviewBits(const uint8_t* bits, int byteSize, int, int) {
  auto* preview = Item<QLabel>(kPreview);
  if (!preview) return;
  constexpr int kStride = kPreviewWidth * 3;
  if (!bits || byteSize < kStride * kPreviewHeight) {
    preview->hide();
    return;
  }
  // The rows arrive bottom-up, so the image is flipped vertically. mirrored() returns a copy, so
  // the pixmap does not point into bits after the call returns.
  const QImage frame = QImage(bits, kPreviewWidth, kPreviewHeight, kStride, QImage::Format_BGR888).mirrored();
  preview->setPixmap(QPixmap::fromImage(frame.scaled(preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  preview->show();
}

void CPnProgressDlg::StartAnimation() { m_Animation.start(kAnimationMs, this); }

void CPnProgressDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_Animation.timerId()) animationStep();
  else BrindleDialog::timerEvent(event);
}

// Each tick redraws the file line and the counter, then moves the pictures on.
void CPnProgressDlg::animationStep() {
  if (!isPhotoMode()) setText(kFileLine, m_strFileLine);
  showCounter();
  const QString pc = QStringLiteral("PROGRESS/PC/Progress_%1.bmp");
  if (m_nMode == kVideoPc) {
    setPicture(kPcPicture, pc.arg(m_nStepB + 1));
    // The PC-only layout cycles its PC picture through frames 1..4 using m_nStepB.
    m_nStepB = (m_nStepB + 1) % 4;
    return;
  }
  setPicture(kPcPicture, pc.arg(m_nStepA + 1));
  m_nStepA = (m_nStepA + 1) % 4;
  const bool card = m_nMode == kPhotoCard || m_nMode == kVideoCard;
  setPicture(kDevicePicture, card ? QStringLiteral("PROGRESS/CT/CT_1.bmp") : QStringLiteral("PROGRESS/HD/HD_1.bmp"));
  // m_nStepB runs 0..7, so the dot frames shown are 01, 02, 03, 04, 05, then 05 three more times
  // before the cycle restarts.
  setPicture(kDotsPicture, QStringLiteral("PROGRESS/TRANS/DL_dot_%1.bmp").arg(std::min(m_nStepB + 1, 5), 2, 10, QLatin1Char('0')));
  m_nStepB = (m_nStepB + 1) % 8;
}

// Paths are relative to the image folder under the program data folder, and pictures are scaled to
// the label's fixed size.
void CPnProgressDlg::setPicture(int id, const QString& relativePath) {
  auto* control = Item<QLabel>(id);
  if (!control) return;
  const QString path = QString::fromStdString((lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS").string()) +
                       QLatin1Char('/') + relativePath;
  const QImage image(path);
  if (image.isNull()) return;  // a missing picture keeps the previous one
  control->setPixmap(QPixmap::fromImage(image.scaled(control->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CPnProgressDlg::setText(int id, const QString& text) {
  if (auto* label = Item<QLabel>(id)) label->setText(text);
}

// The read-back accessors return an empty string or -1 when SetMode has removed the control.
QString CPnProgressDlg::FileLineText() const { return Item<QLabel>(kFileLine) ? Item<QLabel>(kFileLine)->text() : QString(); }
QString CPnProgressDlg::CounterText() const { return Item<QLabel>(kCounter) ? Item<QLabel>(kCounter)->text() : QString(); }
QString CPnProgressDlg::PercentText() const { return Item<QLabel>(kPercent) ? Item<QLabel>(kPercent)->text() : QString(); }
QString CPnProgressDlg::RemainingText() const { return Item<QLabel>(kRemaining) ? Item<QLabel>(kRemaining)->text() : QString(); }
int CPnProgressDlg::CurrentBarValue() const { return Item<QProgressBar>(kCurrentBar) ? Item<QProgressBar>(kCurrentBar)->value() : -1; }
int CPnProgressDlg::BatchBarValue() const { return Item<QProgressBar>(kBatchBar) ? Item<QProgressBar>(kBatchBar)->value() : -1; }
int CPnProgressDlg::BatchBarMaximum() const { return Item<QProgressBar>(kBatchBar) ? Item<QProgressBar>(kBatchBar)->maximum() : -1; }
bool CPnProgressDlg::IsPreviewShown() const { return Item<QLabel>(kPreview) && !Item<QLabel>(kPreview)->isHidden(); }
