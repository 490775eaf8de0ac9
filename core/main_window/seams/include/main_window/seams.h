// What the pages, dialogs and worker threads of the main program reach of the main window, and
// what the main window asks of them, without either side linking the other's library. QtCore
// and QtGui only: widgets, stages and dialogs are forward declarations here.
//
// The main window implements MainWindowHost and finds each page in its stage (by item name and
// class name) and asks it for its interface below with dynamic_cast; a page or part that is not
// there is skipped.
#pragma once

#include "platform/ui_call.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QWidget;
class CPnStageCustom;
class CVideoLoadingDlg;
class MovieNoticeSink;
struct ClipFacts;
namespace clipkit {
class SourceFile;
}

namespace lp {

class FeedManagerWindow;

// Message ids the main window receives, kept under their names.
inline constexpr unsigned kMsgEndOfTranscode = 0x1400;     // WM_END_OF_TRANSCODE (end code)
inline constexpr unsigned kMsgDrpError = 0x1401;           // WM_DRP_ERROR (error code)
inline constexpr unsigned kMsgAddVideoFile = 0xC3E;        // WM_LP_ADD_VIDEO_FILE
inline constexpr unsigned kMsgShowMessage = 0x1502;        // WM_LP_SHOW_MESSAGE
inline constexpr unsigned kMsgSettingsChanged = 0x793;     // WM_LP_SETTINGS_CHANGED
inline constexpr unsigned kMsgFeedsReload = 0x465;         // WM_LP_FEEDS_RELOAD (feed window)

// The main window as the rest of the program sees it. UI-thread members unless marked.
class MainWindowHost {
 public:
  virtual ~MainWindowHost() = default;

  // The top-level window (owner of modal dialogs) and its stage (null once closed).
  virtual QWidget* window() const = 0;
  virtual CPnStageCustom* stage() const = 0;
  // The window as the owner of the pages' Movie blocks: notices 0x1400/0x1401 reach the video
  // page's OnConvertNotice on the UI thread.
  virtual MovieNoticeSink* movieNoticeSink() = 0;

  // Timer 100, the drive poll (300 ms). Callers stop it around modal actions.
  virtual void StartDrivePolling() = 0;
  virtual void StopDrivePolling() = 0;

  // The loading box shown while command-line videos are added; null before the window exists.
  virtual void ShowLoadingDialog(bool show) = 0;
  virtual CVideoLoadingDlg* loadingBox() const = 0;

  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;

  // The automatic-transfer countdown (WAIT_TIME x 60 when reset).
  virtual int countdownSeconds() const = 0;
  virtual void setCountdownSeconds(int seconds) = 0;
  // Answers whether the user pressed a key or moved or clicked the mouse since the last call,
  // and clears that.
  virtual bool TakeUserActivity() = 0;

  // FILETYPE_PANEL is 0: the video page is the one shown.
  virtual bool IsMoviePanelSelected() const = 0;

  // From any thread. A hand-over of one video path (0xC3E: AddDownloadedVideo; WM_COPYDATA:
  // AddSourceFile) with what the sender read of it (none: the page reads it), run on the UI
  // thread with the sender's time-out and stop flag. Not delivered (NoReceiver) once the window
  // is closing.
  virtual SendResult SendAddVideoFile(const QString& path, int timeoutMs, const std::atomic<bool>* stop = nullptr,
                                      std::shared_ptr<ClipFacts> read = nullptr) = 0;
  virtual SendResult SendCopyData(const QString& path, int timeoutMs, const std::atomic<bool>* stop = nullptr,
                                  std::shared_ptr<ClipFacts> read = nullptr) = 0;
  // The feed window deleted the file at path: the video list's row of exactly that name goes.
  virtual void RemoveDeletedVideo(const QString& path) = 0;
  // From any thread: 0x1502 (a resource string shown in a message box; 0 shows nothing) and
  // 0x793 (the settings dialog changed the settings).
  virtual void PostShowMessage(int stringId) = 0;
  // From any thread: a message of our own, already composed (it names a file), shown as
  // PostShowMessage shows a resource string.
  virtual void PostShowText(const QString& text) = 0;
  virtual void PostSettingsChanged() = 0;
};

// The main window, from any thread; null while there is none (before it is set up and after it
// closed). The window registers itself with SetMainWindow.
MainWindowHost* GetMainWindow();
void SetMainWindow(MainWindowHost* host);

// What the video and photo pages share: set-up, drives, idle refresh and the list commands the
// menu routes to whichever page is shown. Both page interfaces derive from it virtually, so the
// panel base both pages share (`CPnItemFileViewerBase`) answers it once for either.
class ListPage {
 public:
  virtual ~ListPage() = default;

  virtual void InitPanel() = 0;
  virtual void SetOwnerWindow(MainWindowHost* host) = 0;
  virtual void ChooseSourceFiles() = 0;
  virtual bool IsConverting() const = 0;
  virtual char targetDriveLetter() const = 0;
  virtual void setTargetDriveLetter(char letter) = 0;
  virtual bool IsTargetDriveLost() const = 0;
  virtual void RefreshDriveCombo(bool polledBefore) = 0;
  virtual void UpdatePanelImage() = 0;
  virtual void RefreshSettingTexts() = 0;
  virtual void UpdateButtons() = 0;
  virtual void UpdateAreaVisibility() = 0;
  virtual void UpdateHelpButton() = 0;
  virtual bool IsSendButtonEnabled() const = 0;
  virtual void ShowSettings() = 0;
  virtual void ShowHelp() = 0;
  virtual void PreviewSelectedSources() = 0;
  virtual void PreviewSelectedTargets() = 0;
  virtual void RemoveSelectedSources() = 0;
  virtual void DeleteSelectedTargets() = 0;
  virtual void ShowFileProperties(const QString& path) = 0;
  virtual QString GetSelectedSourceName() const = 0;
  virtual QString GetSelectedTargetName() const = 0;
  virtual void SelectAllSources(bool select) = 0;
  virtual void SelectAllTargets() = 0;
  virtual void SetReportMode(bool source) = 0;
  virtual void SetLargeIconMode(bool source) = 0;
  virtual bool IsLargeIconMode(bool source) const = 0;
  virtual bool HasSources() const = 0;
  virtual bool HasTargets() const = 0;
  virtual bool HasSelectedSources() const = 0;
  virtual bool HasSelectedTargets() const = 0;
  virtual bool IsSingleSourceSelected() const = 0;
  virtual bool IsSingleTargetSelected() const = 0;
  virtual bool CanOpenSelectedSource() const = 0;
  virtual bool HasValidSelectedTarget() const = 0;
};

// The video page ("MovieFileViewerPanel", "CPnItemMovieFileViewerPanel").
class VideoPage : public virtual ListPage {
 public:
  virtual ~VideoPage() = default;

  // Roads into the source list. read: what a worker read of the file (none: the page reads it).
  virtual void AddSourceFile(const QString& path, const std::shared_ptr<ClipFacts>& read = nullptr) = 0;
  virtual void AddDownloadedVideo(const QString& path, const std::shared_ptr<ClipFacts>& read = nullptr) = 0;
  // How the page reads a clip, for a worker that reads one for it (the command line's files):
  // every answer and the list's picture, as the adding roads read them.
  virtual std::function<ClipFacts(const clipkit::SourceFile&)> SourceClipReader() const = 0;
  virtual void AddConvertedVideos() = 0;
  // And out of it: the row named exactly path, whose file another window deleted.
  virtual void RemoveDeletedVideo(const QString& path) = 0;

  // Conversion notices (0x1400 end code, 0x1401 error code) relayed by the main window.
  virtual void OnConvertNotice(unsigned msg, int code) = 0;
  // Ends a running batch by the cancel road.
  virtual void CancelBatch() = 0;
  // Timer 1: one second of the automatic-transfer countdown.
  virtual void UpdateAutoTransferCountdown() = 0;
  virtual void SaveMovieSourceList() = 0;

  // Rewrites the State column (force: every element).
  virtual void RefreshSourceStates(bool force) = 0;

  // The feed manager window the page owns (null until prepared).
  virtual FeedManagerWindow* GetFeedManagerWindow() const = 0;
  virtual void ShowFeedManager(bool show) = 0;
  virtual bool IsFeedManagerVisible() const = 0;
  virtual void ShowSetupWizard() = 0;

  // Menu commands and their states.
  virtual bool CanRenameSelectedSource() const = 0;
  virtual void BeginRenameSource(const QString& name, int index) = 0;
  virtual int GetSelectedSourceIndex() const = 0;
  virtual void StartExportData() = 0;
  virtual void StartSaveToFolder() = 0;
  virtual bool CanOpenSelectedTarget() const = 0;
  virtual bool CanPreviewSelectedSource() const = 0;
};

// The photo page ("FileViewerPanel", "CPnItemFileViewerPanel").
class PhotoPage : public virtual ListPage {
 public:
  virtual ~PhotoPage() = default;

  // Adds command-line photos; the caller empties its list afterwards.
  virtual void AddSourceFileList(const QStringList& paths) = 0;
  virtual void SaveSourceList() = 0;

  virtual void AddClipboardPicture() = 0;
  virtual void ConvertSelectedStills() = 0;
  virtual void RotateSelected90() = 0;
  virtual void RotateSelected270() = 0;
};

// The converted-video list panel ("ControlPanel", "CPnItemControlPanel").
class ConvertedListPanel {
 public:
  virtual ~ConvertedListPanel() = default;
  virtual bool IsSingleFileSelected() const = 0;
};

// The feed manager window the video page owns.
class FeedManagerWindow {
 public:
  virtual ~FeedManagerWindow() = default;
  virtual QWidget* window() const = 0;
  // Its stage, with "RSSMenuBar" and "RSSViewerPanel".
  virtual CPnStageCustom* stage() const = 0;
  virtual bool IsAddChannelDialogOpen() const = 0;
  // Collects the downloading items into the feed panel's work list; true when there are any.
  virtual bool HasDownloadingItems() = 0;
  // Sets every item of that work list back to state 0.
  virtual void ResetDownloadingItems() = 0;
  // The feed panel shows one of its own modal dialogs.
  virtual bool IsShowingOwnDialog() const = 0;
  // Writes channelInfo.xml and clears the rewrite flag when the store was loaded from a
  // channel list of another version.
  virtual void SaveChannelInfoIfRewriteFlag() = 0;
  // A batch converted a downloaded item into output: the store records it (a window without a
  // store records nothing).
  virtual void SetFeedItemConvertPath(const QString& source, const QString& output) {}
};

// The first-run setup wizard: a window of its own, not modal to the main window, which stays
// usable while it is open.
class FirstRunWizard {
 public:
  virtual ~FirstRunWizard() = default;
  // Shows the wizard; done runs on the UI thread when it closes, true when it was finished
  // (OK). Destroying the object closes a wizard still open without calling done.
  virtual void Start(std::function<void(bool finished)> done) = 0;
  // The program ends: a wizard open with its settings written finishes (done(true)), as
  // closing its window does; one without them stays for the next start.
  virtual void EndWithProgram() = 0;
};

// The two hand-over polling threads of the main window.
class HandOverThreads {
 public:
  virtual ~HandOverThreads() = default;
  // Starts the recorded-file thread, then the feed-import thread (page may be null).
  virtual void Start(MainWindowHost* host, VideoPage* page) = 0;
  // Asks both to stop; Join then waits for them (for the feed-import thread at most a second,
  // after which it no longer uses the window).
  virtual void Stop() = 0;
  virtual void Join() = 0;
};

// Dialogs start-up may show before or instead of the main window. An empty entry is skipped.
struct StartupDialogs {
  // CPnMovieShortCut, list mode 0, with the "/g" argument; run modally.
  std::function<void(const QString& argument)> movieShortCut;
  // CSingleUnSupportFileDlg with one path; run modally.
  std::function<void(const QString& path)> singleUnsupportedFile;
};

// The parts the libraries above the main window make. The program fills them before the window
// is built; tests fill them with fakes. An empty entry is skipped.
struct MainWindowParts {
  StartupDialogs startupDialogs;
  std::function<std::unique_ptr<FirstRunWizard>()> makeFirstRunWizard;
  std::function<std::unique_ptr<HandOverThreads>()> makeHandOverThreads;
};
MainWindowParts& mainWindowParts();

// The screens, for placement and window sizes.
class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  virtual QRect primaryGeometry() const = 0;
  // The primary screen without panels and docks (the work area).
  virtual QRect primaryAvailableGeometry() const = 0;
  virtual QList<QRect> screenGeometries() const = 0;
  // What the panels take off the primary screen's height.
  int taskbarHeight() const {
    return primaryGeometry().height() - primaryAvailableGeometry().height();
  }
};
// The real screens (QGuiApplication's) unless a test set others; SetScreenInfo(nullptr)
// returns to the real ones.
const ScreenInfo& screenInfo();
void SetScreenInfo(const ScreenInfo* info);

}  // namespace lp
