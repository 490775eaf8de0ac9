// The program's main window CPnConverterDlg: builds its stage (App.xml), hands the command
// line's files to the pages, relays outside notices to the video page, routes the menus, polls
// the removable drives, keeps its placement and closes everything down in order.
#pragma once

#include "brindle/dialog.h"
#include "clipkit/Movie.h"
#include "main_window/menu_routing.h"
#include "main_window/placement.h"
#include "main_window/seams.h"
#include "menubar/menu_bar.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class CPnStageCustom;
#include "app_windows/app_windows.h"
class QSessionManager;

namespace lp {
class CommandEndpoint;
}

// Message box caption and the program's texts.
inline constexpr const char* kProductCaption = "Lumaport 3";
inline constexpr int kIdsConverting = 184;
inline constexpr int kIdsDownloadsRunning = 348;
inline constexpr int kIdsStageFailed = 61003;
inline constexpr int kIdsNoWebBrowser = 61005;
inline constexpr int kTimerDrivePollMs = 300;
inline constexpr int kTimerCountdownMs = 1000;
inline constexpr qint64 kIdleRefreshMs = 1000;

class CPnConverterDlg : public BrindleDialog,
                        public lp::MainWindowHost,
                        public lp::MainWindowCommands,
                        public CMenuCommandTarget,
                        public MovieNoticeSink {
  Q_OBJECT

 public:
  explicit CPnConverterDlg(QWidget* parent = nullptr);
  ~CPnConverterDlg() override;

  // Sorts start-up's files into the window's movie and still lists; 0, 4 or 5 as
  // lp::startup::ClassifyInputFiles.
  int ClassifyInputFiles(const QStringList& files, QStringList& unsupported);
  const QStringList& MovieList() const { return movies_; }
  const QStringList& StillList() const { return stills_; }

  // Shows the window (not modal: other windows stay usable) and runs until it closes.
  int DoModal();
  bool OnInitDialog() override;
  // Enter and Esc never close the main window.
  void OnOK() override {}
  void OnCancel() override {}

  // Called once, 2 s after the set-up (also after an early return): closes the splash.
  std::function<void()> closeSplash;

  CPnStageCustom* GetStage() const { return stage_.get(); }
  lp::VideoPage* GetMoviePanel() const;
  lp::PhotoPage* GetPhotoPanel() const;
  lp::FeedManagerWindow* GetFeedManagerWindow() const;
  lp::RoutedPages Pages() const;

  // The 0x1502 and 0x793 handlers (also reached through PostShowMessage/PostSettingsChanged).
  void OnShowMessage(int stringId);
  void OnSettingsChanged();
  // Brings the window forward: restores it when minimised and raises the topmost modal
  // dialog, else the window ("activate" from a second start).
  void Activate();
  // One pass of timer 100.
  void PollDrives();
  // The idle refresh; runs at most once a second.
  void IdleRefresh();
  // The session manager asks whether the session may end.
  void OnCommitDataRequest(QSessionManager& manager);
  // WM_QUERYENDSESSION: true when the session may end; while a page converts the user is
  // asked (string 184), Cancel keeps the session.
  bool QueryEndSession();

  // lp::MainWindowHost
  QWidget* window() const override { return const_cast<CPnConverterDlg*>(this); }
  CPnStageCustom* stage() const override { return stage_.get(); }
  MovieNoticeSink* movieNoticeSink() override { return this; }
  void StartDrivePolling() override;
  void StopDrivePolling() override;
  void ShowLoadingDialog(bool show) override;
  CVideoLoadingDlg* loadingBox() const override { return loadingBox_; }
  bool isEnabled() const override { return QWidget::isEnabled(); }
  void setEnabled(bool enabled) override { QWidget::setEnabled(enabled); }
  int countdownSeconds() const override { return countdown_; }
  void setCountdownSeconds(int seconds) override { countdown_ = seconds; }
  bool TakeUserActivity() override { return activity_.exchange(false); }
  bool IsMoviePanelSelected() const override;
  lp::SendResult SendAddVideoFile(const QString& path, int timeoutMs,
                                  const std::atomic<bool>* stop = nullptr) override;
  lp::SendResult SendCopyData(const QString& path, int timeoutMs,
                              const std::atomic<bool>* stop = nullptr) override;
  void PostShowMessage(int stringId) override;
  void PostSettingsChanged() override;

  // lp::MainWindowCommands
  void Exit() override;
  void ShowAbout() override;
  void OpenProfilePage() override;
  bool ClipboardHasPicture() const override;

  void OnMenuCommand(int id) override;
  void onMovieNotice(unsigned msg, int code) override;

  bool IsDrivePolling() const { return pollTimer_.isActive(); }
  bool IsClosing() const { return closing_.load(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The close path; false when the close is refused. questions false: the session ends.
  bool closeDown(bool questions);
  void firstShow();
  void addCommandLineVideos();
  QString textOf(int stringId) const;
  bool offerToMenuBar(QObject* watched, QEvent* event);
  // A hand-over of one path to a member of the video page, run on the UI thread.
  lp::SendResult sendPath(const QString& path, int timeoutMs, const std::atomic<bool>* stop,
                          void (lp::VideoPage::*add)(const QString&));

  std::unique_ptr<CPnStageCustom> stage_;
  QPointer<CVideoLoadingDlg> loadingBox_;
  std::unique_ptr<lp::CommandEndpoint> endpoint_;
  std::unique_ptr<lp::HandOverThreads> handOver_;
  std::unique_ptr<lp::FirstRunWizard> firstRunWizard_;
  lp::WindowPlacement placement_;
  lp::RestoredPlacement restored_;
  QStringList movies_;
  QStringList stills_;
  QTimer pollTimer_;
  QTimer countdownTimer_;
  QElapsedTimer lastIdle_;
  unsigned driveMask_ = 0;
  bool polledBefore_ = false;
  int countdown_ = 0;
  std::atomic<bool> activity_{false};
  std::atomic<bool> closing_{false};
  bool settingUp_ = false;
  bool shownOnce_ = false;
  bool closed_ = false;
  bool wasMaximized_ = false;
  QPoint lastMouse_;
  const QEvent* lastFiltered_ = nullptr;
  ulong lastFilteredTime_ = 0;
};
