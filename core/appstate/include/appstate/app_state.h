// The application state that start-up, the main window, the pages and the drive scan share.
// The flags may be read from worker threads, so they are atomics; the modal counter never
// goes below 0.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>

// The page the main window shows first: 1 video page, 2 photo page, 3 the stored page.
inline constexpr int kStartPanelVideo = 1;
inline constexpr int kStartPanelPhoto = 2;
inline constexpr int kStartPanelStored = 3;

extern std::atomic<int> g_StartPanel;           // 3 at load
extern std::atomic<bool> g_MainDialogRunning;   // set when the main window's loop starts
extern std::atomic<long> g_ModalCount;          // the modal counter, never below 0
extern std::atomic<bool> g_AddingVideos;        // the video page is adding files
extern std::atomic<bool> g_TransferRunning;     // a conversion batch writes to a device
extern std::atomic<bool> g_AutoTransferRunning; // the countdown started the batch running now

// Enter (leave false) or leave (leave true) the modal state; returns the counter after the
// change. The feed manager window follows the counter through the hook below; the main
// window itself is not disabled. mainWindow is the window the caller runs modally over
// (may be null); it is handed to the hook.
long SetModalState(QObject* mainWindow, bool leave);
// The same counter, then the main window is enabled when it is 0 and disabled otherwise.
long SetMainWindowModal(bool leave);

// What follows the counter on screen. The window layer installs these; without them only the
// counter changes. Called on the caller's thread, after the counter changed.
struct ModalStateHooks {
  // Disable (modal true) or enable the feed manager window, when there is one.
  std::function<void(QObject* mainWindow, bool modal)> feedManager;
  // Disable (modal true) or enable the main window.
  std::function<void(bool modal)> mainWindow;
};
void SetModalStateHooks(ModalStateHooks hooks);

// True while any modal dialog or message box of the pages runs.
inline bool IsModalStateRaised() { return g_ModalCount.load() > 0; }

// Enters the modal state for its lifetime (SetModalState before and after).
class ScopedModalState {
 public:
  explicit ScopedModalState(QObject* mainWindow) : mainWindow_(mainWindow) {
    SetModalState(mainWindow_, false);
  }
  ~ScopedModalState() { SetModalState(mainWindow_, true); }
  ScopedModalState(const ScopedModalState&) = delete;
  ScopedModalState& operator=(const ScopedModalState&) = delete;

 private:
  QObject* mainWindow_;
};

// Resets every flag to its value at load; for tests.
void ResetAppStateForTests();
