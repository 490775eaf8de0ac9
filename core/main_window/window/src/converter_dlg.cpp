#include "main_window/converter_dlg.h"

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "brindle/window_fit.h"
#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "help/html_help.h"
#include "platform/endpoint.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "stage_glue/stage_custom.h"
#include "startup/classify.h"
#include "startup/instance.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QSessionManager>
#include <QUrl>
#include <QWindowStateChangeEvent>

namespace {

constexpr int kDialogTemplate = 202;
constexpr int kIconProgram = 128;
constexpr int kTimerDrivePoll = 100;
constexpr QSize kMinimumSize(800, 600);
constexpr const char* kProfilePath = "/LP_Profile/";
constexpr const char* kPanelValue = "FILETYPE_PANEL";

QString caption() { return QString::fromLatin1(kProductCaption); }

QString stageFile() {
  return QString::fromStdString(
      (lp::paths::programDataFolder() / "Clipwright" / "Data" / "App.xml").string());
}

QString imageFolder() {
  return QString::fromStdString((lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS").string());
}

int waitSeconds() {
  uint32_t minutes = 0;
  GetWaitTime(&minutes);
  return static_cast<int>(minutes) * 60;
}

// The window an event is for, when it is a widget of ours.
QWidget* windowOf(QObject* object) {
  return object && object->isWidgetType() ? static_cast<QWidget*>(object)->window() : nullptr;
}

}  // namespace

CPnConverterDlg::CPnConverterDlg(QWidget* parent)
    : BrindleDialog(kDialogTemplate, parent),
      stage_(std::make_unique<CPnStageCustom>()),
      placement_(lp::screenInfo()),
      countdown_(waitSeconds()) {
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(caption());
  if (lp::ResourceBundle* bundle = lp::appResources()) {
    setWindowIcon(QIcon(QPixmap::fromImage(bundle->image(kIconProgram))));
  }
  pollTimer_.setInterval(kTimerDrivePollMs);
  connect(&pollTimer_, &QTimer::timeout, this, &CPnConverterDlg::PollDrives);
  countdownTimer_.setInterval(kTimerCountdownMs);
  connect(&countdownTimer_, &QTimer::timeout, this, [this] {
    lp::VideoPage* video = GetMoviePanel();
    if (video && !g_TransferRunning.load()) video->UpdateAutoTransferCountdown();
  });
}

CPnConverterDlg::~CPnConverterDlg() {
  qApp->removeEventFilter(this);
  if (lp::GetMainWindow() == this) lp::SetMainWindow(nullptr);
  SetModalStateHooks({});
  if (handOver_) {
    lp::ScopedMessageClosing closing;
    handOver_->Stop();
    handOver_->Join();
  }
}

int CPnConverterDlg::ClassifyInputFiles(const QStringList& files, QStringList& unsupported) {
  lp::startup::ClassifiedFiles sorted;
  const int result = lp::startup::ClassifyInputFiles(files, sorted);
  movies_ = sorted.movies;
  stills_ = sorted.stills;
  unsupported = sorted.unsupported;
  return result;
}

QString CPnConverterDlg::textOf(int stringId) const { return lp::resString(stringId); }

lp::VideoPage* CPnConverterDlg::GetMoviePanel() const {
  if (!stage_) return nullptr;
  return dynamic_cast<lp::VideoPage*>(stage_->SearchItem(QStringLiteral("MovieFileViewerPanel"),
                                                         QStringLiteral("CPnItemMovieFileViewerPanel")));
}

lp::PhotoPage* CPnConverterDlg::GetPhotoPanel() const {
  if (!stage_) return nullptr;
  return dynamic_cast<lp::PhotoPage*>(
      stage_->SearchItem(QStringLiteral("FileViewerPanel"), QStringLiteral("CPnItemFileViewerPanel")));
}

lp::FeedManagerWindow* CPnConverterDlg::GetFeedManagerWindow() const {
  lp::VideoPage* video = GetMoviePanel();
  lp::FeedManagerWindow* feed = video ? video->GetFeedManagerWindow() : nullptr;
  return feed && feed->window() ? feed : nullptr;
}

lp::RoutedPages CPnConverterDlg::Pages() const {
  lp::RoutedPages pages;
  pages.video = GetMoviePanel();
  pages.photo = GetPhotoPanel();
  if (stage_) {
    pages.contents = stage_->Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"),
                                                          QStringLiteral("CPnItemContentsPanel"));
    pages.convertedList = dynamic_cast<lp::ConvertedListPanel*>(
        stage_->SearchItem(QStringLiteral("ControlPanel"), QStringLiteral("CPnItemControlPanel")));
  }
  return pages;
}

int CPnConverterDlg::DoModal() {
  const bool ready = [this] {
    EnsureInitialized();
    return stage_ && stage_->GetItemsWnd();
  }();
  // The splash goes 2 s after the set-up, however it ended.
  if (closeSplash) QTimer::singleShot(2000, this, [this] { closeSplash(); });
  setMinimumSize(kMinimumSize.boundedTo(lp::screenInfo().primaryAvailableGeometry().size()));
  if (ready) {
    lp::PlaceWindowFrame(this, restored_.normal);
    if (restored_.maximized) {
      showMaximized();
      StartDrivePolling();
    } else {
      show();
    }
  } else {
    show();
  }
  g_MainDialogRunning = true;
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  if (!closed_) loop.exec();
  return lp::IDOK;
}

bool CPnConverterDlg::OnInitDialog() {
  settingUp_ = true;
  lp::SetMainWindow(this);
  loadingBox_ = new CVideoLoadingDlg(this);
  loadingBox_->Create();
  CreateScsiPathThrough();
  polledBefore_ = false;
  endpoint_ = std::make_unique<lp::CommandEndpoint>(
      lp::startup::instanceEndpointPath(), [this](const std::string& line, uid_t) {
        if (line == lp::startup::kActivateCommand) lp::postCall(this, [this] { Activate(); });
      });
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
                      caption(), lp::MB_ICONEXCLAMATION, this);
    settingUp_ = false;
    return false;
  }
  stage_->SetAutoResize(true);
  if (auto* bar = stage_->Search<CPnItemMenuBar>(QStringLiteral("MenuBar"), QStringLiteral("CPnItemMenuBar"))) {
    bar->CreateMenuBar(0);
  }
  if (!movies_.isEmpty()) {
    g_StartPanel = kStartPanelVideo;
  } else if (!stills_.isEmpty()) {
    g_StartPanel = kStartPanelPhoto;
  }
  if (auto* contents = Pages().contents) contents->ChooseStartPage();
  if (lp::VideoPage* video = GetMoviePanel()) {
    video->InitPanel();
    video->SetOwnerWindow(this);
  }
  if (lp::PhotoPage* photo = GetPhotoPanel()) {
    photo->InitPanel();
    photo->SetOwnerWindow(this);
  }
  restored_ = placement_.RestoreWindowPlacement();
  countdown_ = waitSeconds();
  countdownTimer_.start();
  if (lp::mainWindowParts().makeHandOverThreads) {
    handOver_ = lp::mainWindowParts().makeHandOverThreads();
    if (handOver_) handOver_->Start(this, GetMoviePanel());
  }
  addCommandLineVideos();
  if (lp::PhotoPage* photo = GetPhotoPanel(); photo && !stills_.isEmpty()) {
    photo->AddSourceFileList(stills_);
  }
  stills_.clear();
  qApp->installEventFilter(this);
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &CPnConverterDlg::IdleRefresh);
  connect(qApp, &QGuiApplication::commitDataRequest, this, &CPnConverterDlg::OnCommitDataRequest,
          Qt::DirectConnection);
  settingUp_ = false;
  return true;
}

void CPnConverterDlg::addCommandLineVideos() {
  lp::VideoPage* video = GetMoviePanel();
  if (video && !movies_.isEmpty()) {
    ShowLoadingDialog(true);
    QWidget::setEnabled(false);
    // Disabling the window disables its child windows too; the box's Cancel must stay usable.
    if (loadingBox_) loadingBox_->setEnabled(true);
    for (const QString& path : std::as_const(movies_)) {
      if (loadingBox_ && loadingBox_->IsCanceled()) break;
      if (loadingBox_) loadingBox_->SetFileName(path);
      video->AddSourceFile(path);
      // The loading box stays responsive and its cancel is seen before the next file.
      QCoreApplication::processEvents();
    }
    ShowLoadingDialog(false);
    QWidget::setEnabled(true);
    if (loadingBox_) loadingBox_->ResetCanceled();
  }
  movies_.clear();
}

void CPnConverterDlg::ShowLoadingDialog(bool show) {
  if (!loadingBox_) return;
  if (show) {
    loadingBox_->show();
  } else {
    activateWindow();
    loadingBox_->hide();
  }
  loadingBox_->update();
}

bool CPnConverterDlg::IsMoviePanelSelected() const {
  // Read-only: the idle refresh asks every second, and opening for writing would sync the
  // store each time. A value that cannot be read counts as 0.
  const lp::reg::Key key = lp::reg::Key::open(lp::reg::Hive::CurrentUser, fileprops::kSettingsKeyPath);
  uint32_t value = 0;
  if (!key.valid() || key.readDword(kPanelValue, value) != lp::reg::Status::Ok) value = 0;
  return value == 0;
}

void CPnConverterDlg::StartDrivePolling() { pollTimer_.start(); }
void CPnConverterDlg::StopDrivePolling() { pollTimer_.stop(); }

void CPnConverterDlg::PollDrives() {
  if (g_ModalCount.load() != 0 || g_TransferRunning.load()) return;
  if (!QWidget::isEnabled()) IdleRefresh();
  lp::VideoPage* video = GetMoviePanel();
  lp::PhotoPage* photo = GetPhotoPanel();
  const unsigned mask = GetRemovableDriveMask();
  const bool videoNeeds = video && (mask != driveMask_ || video->IsTargetDriveLost());
  const bool photoNeeds = photo && (mask != driveMask_ || photo->IsTargetDriveLost());
  if (video && photo) {
    const char videoLetter = video->targetDriveLetter();
    const char photoLetter = photo->targetDriveLetter();
    // The page that is shown decides the drive of both.
    if (videoLetter && photoLetter && videoLetter != photoLetter) {
      if (IsMoviePanelSelected()) {
        photo->setTargetDriveLetter(videoLetter);
      } else {
        video->setTargetDriveLetter(photoLetter);
      }
    }
  }
  if (!videoNeeds && !photoNeeds) return;
  StopDrivePolling();
  countdown_ = waitSeconds();
  if (videoNeeds) {
    video->RefreshDriveCombo(polledBefore_);
    video->UpdatePanelImage();
    video->RefreshSourceStates(true);
  }
  if (photoNeeds) {
    photo->RefreshDriveCombo(polledBefore_);
    photo->UpdatePanelImage();
    photo->RefreshSettingTexts();
  }
  StartDrivePolling();
  driveMask_ = mask;
  polledBefore_ = true;
}

void CPnConverterDlg::IdleRefresh() {
  if (g_TransferRunning.load() || !stage_ || closing_.load()) return;
  if (lastIdle_.isValid() && lastIdle_.elapsed() < kIdleRefreshMs) return;
  lastIdle_.start();
  lp::VideoPage* video = GetMoviePanel();
  lp::PhotoPage* photo = GetPhotoPanel();
  if (!video && !photo) return;  // nothing to refresh: spare the settings read
  if (IsMoviePanelSelected()) {
    if (video) {
      video->UpdateButtons();
      video->UpdateAreaVisibility();
      video->UpdateHelpButton();
    }
  } else if (photo) {
    photo->UpdateButtons();
    photo->UpdateAreaVisibility();
    photo->UpdateHelpButton();
  }
}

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
      if (finished) {
        if (lp::VideoPage* video = GetMoviePanel()) video->RefreshSettingTexts();
      }
      SetFirstRun(1);
      if (!closing_.load()) StartDrivePolling();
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

lp::SendResult CPnConverterDlg::sendPath(const QString& path, int timeoutMs,
                                         const std::atomic<bool>* stop,
                                         void (lp::VideoPage::*add)(const QString&)) {
  if (closing_.load()) return lp::SendResult::NoReceiver;
  return lp::sendCall(
      this,
      [this, path, add] {
        if (closing_.load() || path.isEmpty()) return;
        if (lp::VideoPage* video = GetMoviePanel()) (video->*add)(path);
      },
      timeoutMs, stop);
}

lp::SendResult CPnConverterDlg::SendAddVideoFile(const QString& path, int timeoutMs,
                                                 const std::atomic<bool>* stop) {
  return sendPath(path, timeoutMs, stop, &lp::VideoPage::AddDownloadedVideo);
}

lp::SendResult CPnConverterDlg::SendCopyData(const QString& path, int timeoutMs,
                                             const std::atomic<bool>* stop) {
  return sendPath(path, timeoutMs, stop, &lp::VideoPage::AddSourceFile);
}

void CPnConverterDlg::PostShowMessage(int stringId) {
  lp::postCall(this, [this, stringId] { OnShowMessage(stringId); });
}

void CPnConverterDlg::PostSettingsChanged() {
  lp::postCall(this, [this] { OnSettingsChanged(); });
}

void CPnConverterDlg::OnShowMessage(int stringId) {
  lp::settings::AutoTransferHold hold;
  ScopedModalState modal(this);
  if (stringId != 0) BrindleMessageBox(stringId, caption(), lp::MB_ICONEXCLAMATION);
}

void CPnConverterDlg::OnSettingsChanged() {
  if (lp::VideoPage* video = GetMoviePanel()) {
    countdown_ = waitSeconds();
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
  if (isMinimized()) {
    if (wasMaximized_) {
      showMaximized();
    } else {
      showNormal();
    }
  }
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
  BrindleMessageBox(textOf(kIdsNoWebBrowser).arg(page), caption(), lp::MB_ICONEXCLAMATION, this);
}

bool CPnConverterDlg::ClipboardHasPicture() const {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasImage();
}

void CPnConverterDlg::OnMenuCommand(int id) { lp::RouteMenuCommand(id, Pages(), *this); }

bool CPnConverterDlg::offerToMenuBar(QObject* watched, QEvent* event) {
  if (!g_MainDialogRunning.load() || !QWidget::isEnabled() || !stage_) return false;
  CPnStage* stage = stage_.get();
  QString name = QStringLiteral("MenuBar");
  lp::FeedManagerWindow* feed = GetFeedManagerWindow();
  QWidget* active = QApplication::activeWindow();
  if (active != this && feed && feed->window() == active) {
    stage = feed->stage();
    name = QStringLiteral("RSSMenuBar");
  }
  if (!stage) return false;
  auto* bar = stage->Search<CPnItemMenuBar>(name, QStringLiteral("CPnItemMenuBar"));
  return bar && bar->TranslateMenuKey(watched, event);
}

bool CPnConverterDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease ||
                     type == QEvent::MouseButtonPress || type == QEvent::MouseMove;
  if (!input || !watched->isWidgetType()) return false;
  // A key travels up the parents while nobody takes it: look at it once.
  const ulong stamp = static_cast<QInputEvent*>(event)->timestamp();
  if (event == lastFiltered_ && stamp == lastFilteredTime_) return false;
  lastFiltered_ = event;
  lastFilteredTime_ = stamp;
  if (offerToMenuBar(watched, event)) return true;
  if (windowOf(watched) != this) return false;
  switch (type) {
    case QEvent::KeyPress: {
      activity_ = true;
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        CMyHtmlHelp help;
        help.DisplayTopic(QLatin1String(kHelpTopicWhat));
        help.HelpContext(kHelpContextWhat);
      }
      return false;
    }
    case QEvent::MouseMove: {
      const QPoint pos = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (pos != lastMouse_) {
        lastMouse_ = pos;
        activity_ = true;
      }
      return false;
    }
    case QEvent::MouseButtonPress:
      lastMouse_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      activity_ = true;
      return false;
    default:
      return false;
  }
}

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
  const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
  const bool wasMax = old & Qt::WindowMaximized;
  if (isMaximized()) {
    placement_.OnMaximized(lp::NormalFrameGeometry(this));
  } else if (isMinimized()) {
    wasMaximized_ = wasMax;
    placement_.OnMinimized(wasMax, lp::NormalFrameGeometry(this));
  } else if (old & (Qt::WindowMaximized | Qt::WindowMinimized)) {
    placement_.OnRestored(wasMax, lp::NormalFrameGeometry(this));
  }
}

void CPnConverterDlg::closeEvent(QCloseEvent* event) {
  if (closed_ || closeDown(true)) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool CPnConverterDlg::QueryEndSession() {
  lp::VideoPage* video = GetMoviePanel();
  lp::PhotoPage* photo = GetPhotoPanel();
  if (!(video && video->IsConverting()) && !(photo && photo->IsConverting())) return true;
  ScopedModalState modal(this);
  return BrindleMessageBox(kIdsConverting, caption(), lp::MB_OKCANCEL | lp::MB_ICONEXCLAMATION) !=
         lp::IDCANCEL;
}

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
  if (closeDown(false)) {
    hide();
    EndDialog(lp::IDOK);
  }
}

bool CPnConverterDlg::closeDown(bool questions) {
  if (closed_) return true;
  if (g_AddingVideos.load() || settingUp_) return false;
  lp::VideoPage* video = GetMoviePanel();
  lp::PhotoPage* photo = GetPhotoPanel();
  lp::FeedManagerWindow* feed = video ? video->GetFeedManagerWindow() : nullptr;
  if (feed && feed->window() && feed->window()->isVisible()) {
    if (feed->IsAddChannelDialogOpen() && questions) return false;
    if (feed->HasDownloadingItems()) {
      if (questions) {
        ScopedModalState modal(this);
        if (BrindleMessageBox(kIdsDownloadsRunning, caption(),
                              lp::MB_YESNO | lp::MB_ICONEXCLAMATION, this) != lp::IDYES) {
          return false;
        }
      }
      feed->ResetDownloadingItems();
    }
    feed->window()->close();
  } else if (feed) {
    feed->SaveChannelInfoIfRewriteFlag();
  }
  // A running batch ends by its cancel road before its lists are saved.
  if (video && video->IsConverting()) video->CancelBatch();
  if (photo && photo->HasSources()) photo->SaveSourceList();
  if (video && video->HasSources()) video->SaveMovieSourceList();
  endpoint_.reset();
  closing_ = true;
  StopDrivePolling();
  countdownTimer_.stop();
  {
    // Workers waiting for a box, or asking for one now, are answered, so both joins end
    // before the pages they call go.
    lp::ScopedMessageClosing boxesClosed;
    if (handOver_) {
      handOver_->Stop();
      handOver_->Join();
    }
  }
  handOver_.reset();
  const bool keepMaximized = isMaximized() || (isMinimized() && wasMaximized_);
  const uint32_t state = isMaximized()   ? lp::kShowMaximized
                         : isMinimized() ? lp::kShowMinimized
                                         : lp::kShowNormal;
  placement_.OnDestroy(keepMaximized, state, lp::NormalFrameGeometry(this));
  CItem::SetPopupMenuUpdateHook({});
  qApp->removeEventFilter(this);
  SetModalStateHooks({});
  lp::SetMainWindow(nullptr);
  stage_.reset();
  closed_ = true;
  EndDialog(lp::IDOK);
  ReleaseScsiPathThrough();
  return true;
}
