#include "main_window/converter_dlg.h"

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "close_path.h"
#include "devices/drive_scan.h"
#include "drive_watch.h"
#include "input_watch.h"
#include "placement_keeper.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"
#include "stage_pages.h"
#include "startup/classify.h"
#include "window_doors.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QSessionManager>
#include <QThread>
#include <QUrl>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <mutex>
#include <thread>

namespace {

constexpr int kDialogTemplate = 202;
constexpr int kIconProgram = 128;
constexpr const char* kProfilePath = "/LP_Profile/";
// How often a requested end is tried again while a dialog's loop unwinds or an add ends.
constexpr int kEndRetryMs = 100;

QString stageFile() {
  return QString::fromStdString(
      (lp::paths::programDataFolder() / "Clipwright" / "Data" / "App.xml").string());
}

// Reports the command line's files the program cannot take.
void reportUnsupported(const QStringList& unsupported) {
  if (unsupported.size() == 1) {
    if (auto& show = lp::mainWindowParts().startupDialogs.singleUnsupportedFile) show(unsupported.first());
    return;
  }
  CAddFileMsgDlg report;
  report.SetMode(1);
  for (const QString& path : unsupported) report.m_strFileList += path + QLatin1String("\n");
  if (!report.m_strFileList.isEmpty()) report.DoModal();
}

QString imageFolder() {
  return QString::fromStdString((lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS").string());
}

}  // namespace

CPnConverterDlg::CPnConverterDlg(QWidget* parent)
    : BrindleDialog(kDialogTemplate, parent),
      stage_(std::make_unique<CPnStageCustom>()),
      pages_(std::make_unique<lp::StagePages>(stage_)),
      drives_(std::make_unique<lp::DriveWatch>(this, *pages_, closing_)),
      input_(std::make_unique<lp::InputWatch>(this, *pages_)),
      doors_(std::make_unique<lp::WindowDoors>(this, *pages_, closing_)),
      placement_(std::make_unique<lp::PlacementKeeper>(this)) {
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(ProductCaption());
  if (lp::ResourceBundle* bundle = lp::appResources()) {
    setWindowIcon(QIcon(QPixmap::fromImage(bundle->image(kIconProgram))));
  }
  endRetry_.setInterval(kEndRetryMs);
  connect(&endRetry_, &QTimer::timeout, this, &CPnConverterDlg::tryToEnd);
  // A change the settings store refused while another process held it is said once, in the
  // window, from whichever thread wrote it.
  lp::reg::setUnsavedChangeHandler([this](const std::string& text) {
    QString shown = QString::fromStdString(text) + QLatin1Char('.');
    shown[0] = shown[0].toUpper();
    QMetaObject::invokeMethod(
        this, [this, shown] { BrindleMessageBox(shown, ProductCaption(), lp::MB_ICONEXCLAMATION, this); },
        Qt::QueuedConnection);
  });
}

CPnConverterDlg::~CPnConverterDlg() {
  lp::reg::setUnsavedChangeHandler({});
  abandonStartFiles();
  input_->Remove();
  if (lp::GetMainWindow() == this) lp::SetMainWindow(nullptr);
  SetModalStateHooks({});
  if (doors_->HandOverRunning()) doors_->StopHandOver();
}

void CPnConverterDlg::SetStartFiles(const QStringList& files) { startFiles_ = files; }

QString CPnConverterDlg::textOf(int stringId) const { return lp::resString(stringId); }

lp::VideoPage* CPnConverterDlg::GetMoviePanel() const { return pages_->video(); }

lp::PhotoPage* CPnConverterDlg::GetPhotoPanel() const { return pages_->photo(); }

lp::FeedManagerWindow* CPnConverterDlg::GetFeedManagerWindow() const { return pages_->feed(); }

lp::RoutedPages CPnConverterDlg::Pages() const { return pages_->routed(); }

int CPnConverterDlg::DoModal() {
  const bool ready = [this] {
    EnsureInitialized();
    return stage_ && stage_->GetItemsWnd();
  }();
  // The splash goes 2 s after the set-up, however it ended.
  if (closeSplash) QTimer::singleShot(2000, this, [this] { closeSplash(); });
  if (ready) {
    // Placed again before the show: the set-up made native windows (the loading box is the
    // window's transient), and a window manager that took the window into its care meanwhile
    // gives it the frame as its client.
    placement_->PlaceRestored();
    if (placement_->restored().maximized) {
      showMaximized();
      StartDrivePolling();
    } else {
      show();
    }
    if (startFiles_) sortStartFiles();
  } else {
    show();
  }
  g_MainDialogRunning = true;
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  ownLoopLevel_ = QThread::currentThread()->loopLevel() + 1;
  if (!closed_) loop.exec();
  return lp::IDOK;
}

bool CPnConverterDlg::OnInitDialog() {
  settingUp_ = true;
  lp::SetMainWindow(this);
  loadingBox_ = std::make_unique<CVideoLoadingDlg>();
  loadingBox_->Create();
  // A Cancel while the command line's files are sorted ends the wait at once.
  connect(loadingBox_.get(), &CVideoLoadingDlg::canceled, this, [this] {
    if (!sorting_) return;
    abandonStartFiles();
    ShowLoadingDialog(false);
    QWidget::setEnabled(true);
    loadingBox_->ResetCanceled();
    takingStartFiles_ = false;
    emit startFilesTaken();
  });
  CreateScsiPathThrough();
  drives_->ForgetDrives();
  doors_->OpenEndpoint([this] { Activate(); });
  // The modal counter disables the feed manager window or this window.
  SetModalStateHooks({[](QObject* main, bool modal) {
                        auto* self = dynamic_cast<CPnConverterDlg*>(main);
                        if (!self) self = dynamic_cast<CPnConverterDlg*>(lp::GetMainWindow());
                        lp::FeedManagerWindow* feed = self ? self->GetFeedManagerWindow() : nullptr;
                        if (feed && (!modal || feed->window()->isVisible())) {
                          feed->window()->setEnabled(!modal);
                        }
                      },
                      [](bool modal) {
                        if (auto* host = lp::GetMainWindow()) host->setEnabled(!modal);
                      }});
  CItem::SetPopupMenuUpdateHook([this](const CItem&, std::vector<lp::MenuEntry>& entries) {
    lp::ApplyMenuUpdateRules(entries, Pages(), *this);
  });

  if (!stage_->Create(this, stageFile(), imageFolder()) || !stage_->GetItemsWnd()) {
    const QStringList problems = stage_->GetLoadProblems();
    BrindleMessageBox(textOf(kIdsStageFailed)
                          .arg(stageFile(), problems.isEmpty() ? QString() : problems.first()),
                      ProductCaption(), lp::MB_ICONEXCLAMATION, this);
    settingUp_ = false;
    return false;
  }
  stage_->SetAutoResize(true);
  if (auto* bar = stage_->Search<CPnItemMenuBar>(QStringLiteral("MenuBar"), QStringLiteral("CPnItemMenuBar"))) {
    bar->CreateMenuBar(0);
  }
  if (auto* contents = Pages().contents) contents->ChooseStartPage();
  if (lp::VideoPage* video = GetMoviePanel()) {
    video->InitPanel();
    video->SetOwnerWindow(this);
    // Made now, hidden: FeedTray's results reach the feed page whether or not it is ever shown.
    video->ShowFeedManager(false);
  }
  if (lp::PhotoPage* photo = GetPhotoPanel()) {
    photo->InitPanel();
    photo->SetOwnerWindow(this);
  }
  setMinimumSize(kMainWindowMinimumSize.boundedTo(lp::screenInfo().primaryAvailableGeometry().size()));
  placement_->Restore();
  // Placed before anything makes the native window (the loading box needs it as its parent),
  // so that the title bar starts at the stored frame's top whenever the decoration comes.
  placement_->PlaceRestored();
  drives_->ResetCountdown();
  drives_->StartCountdown();
  doors_->StartHandOver(this);
  input_->Install();
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &CPnConverterDlg::IdleRefresh);
  connect(qApp, &QGuiApplication::commitDataRequest, this, &CPnConverterDlg::OnCommitDataRequest,
          Qt::DirectConnection);
  settingUp_ = false;
  return true;
}

// The worker posts through this while the window waits for it; once the wait ends (the answer
// came, Cancel, the window goes) nothing more is posted.
struct CPnConverterDlg::StartSorting {
  std::mutex mutex;
  CPnConverterDlg* window = nullptr;
  std::atomic<bool> stop{false};
  void post(std::function<void(CPnConverterDlg&)> call) {
    std::lock_guard hold(mutex);
    if (window) lp::postCall(window, [to = window, call = std::move(call)] { call(*to); });
  }
  void abandon() {
    stop = true;
    std::lock_guard hold(mutex);
    window = nullptr;
  }
};

void CPnConverterDlg::sortStartFiles() {
  const QStringList files = *std::exchange(startFiles_, std::nullopt);
  sorting_ = std::make_shared<StartSorting>();
  sorting_->window = this;
  takingStartFiles_ = true;
  ShowLoadingDialog(true);
  QWidget::setEnabled(false);
  // A file may take long to read (a large or hostile one): the window is painted and answers
  // meanwhile; the worker reads each file once, as the video page reads what it lists, and ends
  // with the file it reads after a Cancel.
  lp::startup::ClipReader reader;
  if (lp::VideoPage* video = GetMoviePanel()) reader = video->SourceClipReader();
  std::thread([files, reader, sorting = sorting_] {
    lp::startup::ClassifiedFiles sorted;
    const int result = lp::startup::ClassifyInputFiles(
        files, sorted, &sorting->stop,
        [&](int index) {
          sorting->post([path = files[index]](CPnConverterDlg& window) {
            if (window.loadingBox_) window.loadingBox_->SetFileName(path);
          });
        },
        reader);
    sorting->post([result, sorted](CPnConverterDlg& window) mutable { window.takeStartFiles(result, sorted); });
  }).detach();
}

void CPnConverterDlg::abandonStartFiles() {
  if (sorting_) sorting_->abandon();
  sorting_.reset();
}

void CPnConverterDlg::takeStartFiles(int result, lp::startup::ClassifiedFiles& sorted) {
  if (!sorting_) return;  // cancelled after the answer was posted
  sorting_.reset();
  ShowLoadingDialog(false);
  QWidget::setEnabled(true);
  movies_ = sorted.movies;
  movieReads_ = std::move(sorted.movieReads);
  stills_ = sorted.stills;
  if (result == lp::startup::kClassifySomeRefused) {
    ScopedModalState modal(this);
    BrindleMessageBox(lp::startup::kIdsVideoRefused, ProductCaption(), lp::MB_ICONEXCLAMATION);
  } else if (result == lp::startup::kClassifySomeUnsupported) {
    ScopedModalState modal(this);
    reportUnsupported(sorted.unsupported);
  }
  // Videos given: the video page first; else photos: the photo page.
  if (auto* contents = Pages().contents) {
    if (!movies_.isEmpty()) contents->ShowMoviePage();
    else if (!stills_.isEmpty()) contents->ShowStillPage();
  }
  addCommandLineVideos();
  if (lp::PhotoPage* photo = GetPhotoPanel(); photo && !stills_.isEmpty()) photo->AddSourceFileList(stills_);
  stills_.clear();
  takingStartFiles_ = false;
  emit startFilesTaken();
}

void CPnConverterDlg::addCommandLineVideos() {
  lp::VideoPage* video = GetMoviePanel();
  if (video && !movies_.isEmpty()) {
    ShowLoadingDialog(true);
    QWidget::setEnabled(false);
    for (qsizetype i = 0; i < movies_.size(); ++i) {
      const QString& path = movies_[i];
      if (loadingBox_ && loadingBox_->IsCanceled()) break;
      if (loadingBox_) loadingBox_->SetFileName(path);
      // Read on the sorting's worker: the add reads nothing of it here.
      video->AddSourceFile(path, std::make_shared<ClipFacts>(std::move(movieReads_[size_t(i)])));
      // The loading box stays responsive and its cancel is seen before the next file.
      QCoreApplication::processEvents();
    }
    ShowLoadingDialog(false);
    QWidget::setEnabled(true);
    if (loadingBox_) loadingBox_->ResetCanceled();
  }
  movies_.clear();
  movieReads_.clear();
}

void CPnConverterDlg::ShowLoadingDialog(bool show) {
  if (!loadingBox_) return;
  if (show) {
    winId();
    loadingBox_->winId();
    loadingBox_->windowHandle()->setTransientParent(windowHandle());
    loadingBox_->show();
  } else {
    activateWindow();
    loadingBox_->hide();
  }
  loadingBox_->update();
}

bool CPnConverterDlg::IsMoviePanelSelected() const { return lp::IsMoviePanelSelected(); }

void CPnConverterDlg::StartDrivePolling() { drives_->StartPolling(); }
void CPnConverterDlg::StopDrivePolling() { drives_->StopPolling(); }
bool CPnConverterDlg::IsDrivePolling() const { return drives_->IsPolling(); }
void CPnConverterDlg::PollDrives() { drives_->Poll(); }
void CPnConverterDlg::IdleRefresh() { drives_->IdleRefresh(); }
int CPnConverterDlg::countdownSeconds() const { return drives_->countdown(); }
void CPnConverterDlg::setCountdownSeconds(int seconds) { drives_->setCountdown(seconds); }
bool CPnConverterDlg::TakeUserActivity() { return input_->TakeActivity(); }

void CPnConverterDlg::showEvent(QShowEvent* event) {
  BrindleDialog::showEvent(event);
  // Only the first show starts the wizard or the poll: later shows (a restore, the hide of
  // the close) start nothing.
  if (!shownOnce_) {
    shownOnce_ = true;
    firstShow();
  }
}

void CPnConverterDlg::firstShow() {
  uint32_t firstRun = 1;
  GetFirstRun(&firstRun);
  auto& make = lp::mainWindowParts().makeFirstRunWizard;
  if (firstRun != 0 || !make) {
    StartDrivePolling();
    return;
  }
  // The wizard opens beside the shown window; the poll starts when it closes. The window owns
  // the wizard, so a wizard still open when the window goes is closed with it.
  QTimer::singleShot(0, this, [this] {
    const auto continueAfter = [this](bool finished) {
      SetFirstRun(1);
      if (closing_.load()) return;
      if (finished) {
        if (lp::VideoPage* video = GetMoviePanel()) video->RefreshSettingTexts();
      }
      StartDrivePolling();
    };
    firstRunWizard_ = lp::mainWindowParts().makeFirstRunWizard();
    if (firstRunWizard_)
      firstRunWizard_->Start(continueAfter);
    else
      continueAfter(false);
  });
}

void CPnConverterDlg::onMovieNotice(unsigned msg, int code) {
  if (!stage_) return;
  if (lp::VideoPage* video = GetMoviePanel()) video->OnConvertNotice(msg, code);
}

lp::SendResult CPnConverterDlg::SendAddVideoFile(const QString& path, int timeoutMs, const std::atomic<bool>* stop,
                                                 std::shared_ptr<ClipFacts> read) {
  return doors_->SendPath(path, std::move(read), timeoutMs, stop, &lp::VideoPage::AddDownloadedVideo);
}

lp::SendResult CPnConverterDlg::SendCopyData(const QString& path, int timeoutMs, const std::atomic<bool>* stop,
                                             std::shared_ptr<ClipFacts> read) {
  return doors_->SendPath(path, std::move(read), timeoutMs, stop, &lp::VideoPage::AddSourceFile);
}

void CPnConverterDlg::RemoveDeletedVideo(const QString& path) {
  if (lp::VideoPage* video = GetMoviePanel()) video->RemoveDeletedVideo(path);
}

void CPnConverterDlg::PostShowMessage(int stringId) {
  lp::postCall(this, [this, stringId] { OnShowMessage(stringId); });
}

void CPnConverterDlg::PostShowText(const QString& text) {
  lp::postCall(this, [this, text] { OnShowText(text); });
}

void CPnConverterDlg::PostSettingsChanged() {
  lp::postCall(this, [this] { OnSettingsChanged(); });
}

void CPnConverterDlg::OnShowMessage(int stringId) {
  if (stringId != 0) OnShowText(lp::resString(stringId));
}

void CPnConverterDlg::OnShowText(const QString& text) {
  lp::settings::AutoTransferHold hold;
  ScopedModalState modal(this);
  BrindleMessageBox(text, ProductCaption(), lp::MB_ICONEXCLAMATION);
}

void CPnConverterDlg::OnSettingsChanged() {
  if (lp::VideoPage* video = GetMoviePanel()) {
    drives_->ResetCountdown();
    video->RefreshSettingTexts();
    video->RefreshSourceStates(true);
    if (auto* item = dynamic_cast<QWidget*>(video)) item->update();
  }
  if (lp::PhotoPage* photo = GetPhotoPanel()) {
    photo->RefreshSettingTexts();
    if (auto* item = dynamic_cast<QWidget*>(photo)) item->update();
  }
}

void CPnConverterDlg::Activate() {
  placement_->ShowAgain();
  QWidget* top = QApplication::activeModalWidget();
  if (!top) top = this;
  top->raise();
  top->activateWindow();
}

void CPnConverterDlg::Exit() {
  // A dialog that is open is closed first.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
    modal->close();
    return;
  }
  close();
}

void CPnConverterDlg::ShowAbout() {
  lp::settings::AutoTransferHold hold;
  ScopedModalState modal(this);
  CVersionDlg about;
  about.DoModal();
}

void CPnConverterDlg::OpenProfilePage() {
  char site[kSettingsTextSize] = {};
  GetSupportSiteAddress(site, sizeof site);
  const QUrl url(QString::fromUtf8(site));
  if (!url.isValid() || url.host().isEmpty()) return;
  const QString page = url.scheme() + QLatin1String("://") + url.host() + QLatin1String(kProfilePath);
  if (OpenWebUrl(page.toStdString())) return;
  lp::settings::AutoTransferHold hold;
  ScopedModalState modal(this);
  BrindleMessageBox(textOf(kIdsNoWebBrowser).arg(page), ProductCaption(), lp::MB_ICONEXCLAMATION, this);
}

bool CPnConverterDlg::ClipboardHasPicture() const {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasImage();
}

void CPnConverterDlg::OnMenuCommand(int id) { lp::RouteMenuCommand(id, Pages(), *this); }

void CPnConverterDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc that no control took never reach QDialog: they would press a default button
  // or close the window.
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->accept();
    return;
  }
  BrindleDialog::keyPressEvent(event);
}

void CPnConverterDlg::changeEvent(QEvent* event) {
  BrindleDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // A dialog of the feed page keeps the feed manager window in front.
    lp::FeedManagerWindow* feed = GetFeedManagerWindow();
    if (feed && feed->IsShowingOwnDialog()) feed->window()->activateWindow();
    return;
  }
  if (event->type() != QEvent::WindowStateChange || closing_.load()) return;
  placement_->OnStateChange(static_cast<QWindowStateChangeEvent*>(event)->oldState());
}

void CPnConverterDlg::closeEvent(QCloseEvent* event) {
  if (closed_ || closeDown(true)) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool CPnConverterDlg::QueryEndSession() { return lp::MayEndSession(*pages_, this); }

void CPnConverterDlg::OnCommitDataRequest(QSessionManager& manager) {
  if (manager.allowsInteraction()) {
    const bool allowed = QueryEndSession();
    manager.release();
    if (!allowed) {
      manager.cancel();
      return;
    }
  }
  // The session ends: the close path runs without its questions.
  EndOnRequest();
}

void CPnConverterDlg::EndOnRequest() {
  if (closed_ || endRetry_.isActive()) return;
  tryToEnd();
  // A dialog's loop unwinds only as control returns to it, and a set-up or an add ends in its
  // own time: until then the close is tried again.
  if (!closed_) endRetry_.start();
}

void CPnConverterDlg::tryToEnd() {
  // The command line's files being sorted are waited for (each read is bounded), so that they
  // reach the lists the close saves; an add in progress stops before its next file.
  if (!sorting_ && loadingBox_ && loadingBox_->isVisible() && !loadingBox_->IsCanceled()) loadingBox_->OnCancel();
  if (cancelDialogs() && closeDown(false)) endRetry_.stop();
}

bool CPnConverterDlg::cancelDialogs() {
  bool noneOpen = true;
  // One popup a try: a menu's submenu closes with the next.
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    noneOpen = false;
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (!dialog || dialog == this || !dialog->isVisible() || !dialog->isModal()) continue;
    dialog->reject();
    noneOpen = false;
  }
  return noneOpen && ownLoopLevel_ >= 0 && QThread::currentThread()->loopLevel() <= ownLoopLevel_;
}

bool CPnConverterDlg::closeDown(bool questions) {
  if (closed_) return true;
  if (g_AddingVideos.load() || settingUp_ || takingStartFiles_) return false;
  if (!lp::ClosePages(*pages_, this, questions)) return false;
  doors_->CloseEndpoint();
  closing_ = true;
  if (firstRunWizard_) firstRunWizard_->EndWithProgram();
  StopDrivePolling();
  drives_->StopCountdown();
  // Both joins end before the pages the threads call go.
  doors_->StopHandOver();
  placement_->OnClose();
  CItem::SetPopupMenuUpdateHook({});
  input_->Remove();
  SetModalStateHooks({});
  lp::SetMainWindow(nullptr);
  stage_.reset();
  closed_ = true;
  EndDialog(lp::IDOK);
  ReleaseScsiPathThrough();
  return true;
}
