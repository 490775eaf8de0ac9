// The program's main window CPnConverterDlg: builds its stage (App.xml), hands the command
// line's files to the pages, relays outside notices to the video page, routes the menus and
// closes everything down in order. Its other jobs have collaborators of their own: finding the
// pages (StagePages), the drive poll, countdown and idle refresh (DriveWatch), the input filter
// (InputWatch), the endpoint and hand-over threads (WindowDoors), the placement
// (PlacementKeeper) and the pages' part of the close (close_path.h).
#pragma once

#include "brindle/dialog.h"
#include "clipkit/Movie.h"
#include "main_window/menu_routing.h"
#include "main_window/placement.h"
#include "main_window/seams.h"
#include "menubar/menu_bar.h"

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CPnStageCustom;
#include "app_windows/app_windows.h"
class QSessionManager;
namespace lp::startup {
struct ClassifiedFiles;
}

namespace lp {
class DriveWatch;
class InputWatch;
class PlacementKeeper;
class StagePages;
class WindowDoors;
}  // namespace lp

// Message box caption and the program's texts.
inline constexpr const char* kProductCaption = "Lumaport 3";
inline constexpr int kIdsConverting = 184;
inline constexpr int kIdsDownloadsRunning = 348;
inline constexpr int kIdsStageFailed = 61003;
inline constexpr int kIdsNoWebBrowser = 61005;
inline constexpr int kTimerDrivePollMs = 300;
inline constexpr int kTimerCountdownMs = 1000;
inline constexpr qint64 kIdleRefreshMs = 1000;

inline QString ProductCaption() { return QString::fromLatin1(kProductCaption); }

// The smallest the window gets (a smaller screen lowers it): the size the pages' stage is laid
// out for, so that every control is whole on an 800 x 600 screen; a larger window gives its
// room to the device side and to the lists.
inline constexpr QSize kMainWindowMinimumSize(800, 600);

class CPnConverterDlg : public BrindleDialog,
                        public lp::MainWindowHost,
                        public lp::MainWindowCommands,
                        public CMenuCommandTarget,
                        public MovieNoticeSink {
  Q_OBJECT

 public:
  explicit CPnConverterDlg(QWidget* parent = nullptr);
  ~CPnConverterDlg() override;

  // The command line's files. Once the window shows they are sorted on a worker (the loading
  // box names each and its Cancel ends the wait); the pages then receive them in their order,
  // after the reports of refused and unsupported files. startFilesTaken follows.
  void SetStartFiles(const QStringList& files);
  // The sorted files not yet handed to their page.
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
  void OnShowText(const QString& text);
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
  // A termination signal or the session's end: every open dialog is cancelled and the window
  // closes as File > Exit does, without its questions, once the dialogs' loops have returned
  // and a set-up, the sorting of the command line's files or an add in progress has ended.
  void EndOnRequest();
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
  CVideoLoadingDlg* loadingBox() const override { return loadingBox_.get(); }
  bool isEnabled() const override { return QWidget::isEnabled(); }
  void setEnabled(bool enabled) override { QWidget::setEnabled(enabled); }
  int countdownSeconds() const override;
  void setCountdownSeconds(int seconds) override;
  bool TakeUserActivity() override;
  bool IsMoviePanelSelected() const override;
  lp::SendResult SendAddVideoFile(const QString& path, int timeoutMs, const std::atomic<bool>* stop = nullptr,
                                  std::shared_ptr<ClipFacts> read = nullptr) override;
  void RemoveDeletedVideo(const QString& path) override;
  lp::SendResult SendCopyData(const QString& path, int timeoutMs, const std::atomic<bool>* stop = nullptr,
                              std::shared_ptr<ClipFacts> read = nullptr) override;
  void PostShowMessage(int stringId) override;
  void PostShowText(const QString& text) override;
  void PostSettingsChanged() override;

  // lp::MainWindowCommands
  void Exit() override;
  void ShowAbout() override;
  void OpenProfilePage() override;
  bool ClipboardHasPicture() const override;

  void OnMenuCommand(int id) override;
  void onMovieNotice(unsigned msg, int code) override;

  bool IsDrivePolling() const;
  bool IsClosing() const { return closing_.load(); }

 signals:
  // The command line's files were handed to the pages, or their sorting was cancelled.
  void startFilesTaken();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The close path; false when the close is refused. questions false: the session ends.
  bool closeDown(bool questions);
  // One try of EndOnRequest: cancels what is open and closes when nothing is left under way.
  void tryToEnd();
  // Cancels the open menus and modal dialogs; true when none was open and no loop of theirs
  // still runs, so that the pages under them may go.
  bool cancelDialogs();
  void firstShow();
  // Starts the sorting of the command line's files on a worker.
  void sortStartFiles();
  // The worker's answer: the reports, then the files to their pages in order.
  void takeStartFiles(int result, lp::startup::ClassifiedFiles& sorted);
  // Ends the wait for the worker (Cancel, or the window goes): its answer is dropped.
  void abandonStartFiles();
  void addCommandLineVideos();
  QString textOf(int stringId) const;

  std::unique_ptr<CPnStageCustom> stage_;
  std::atomic<bool> closing_{false};
  // The collaborators look at the stage and the closing flag above.
  std::unique_ptr<lp::StagePages> pages_;
  std::unique_ptr<lp::DriveWatch> drives_;
  std::unique_ptr<lp::InputWatch> input_;
  std::unique_ptr<lp::WindowDoors> doors_;
  std::unique_ptr<lp::PlacementKeeper> placement_;
  // A window of its own, kept above this one (transient parent), not a child: the adding
  // roads disable this window, and a child would lose its Cancel with it.
  std::unique_ptr<CVideoLoadingDlg> loadingBox_;
  std::unique_ptr<lp::FirstRunWizard> firstRunWizard_;
  QStringList movies_;
  // What the sorting's one read of each found, in the movies' order.
  std::vector<ClipFacts> movieReads_;
  QStringList stills_;
  // The command line's files until their sorting starts.
  std::optional<QStringList> startFiles_;
  // The sorting that runs; the worker posts its answer through it while the window waits.
  struct StartSorting;
  std::shared_ptr<StartSorting> sorting_;
  // From the sorting's start until its files are in the pages: the window does not close.
  bool takingStartFiles_ = false;
  // The depth of the window's own event loop while it runs (-1 before).
  int ownLoopLevel_ = -1;
  // Tries EndOnRequest again until the window has closed.
  QTimer endRetry_;
  bool settingUp_ = false;
  bool shownOnce_ = false;
  bool closed_ = false;
};
