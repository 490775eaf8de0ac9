/*
 * Process-wide application flags live here as atomics, with one modal-depth counter shared by two
 * entry points. SetModalState and SetMainWindowModal both move that counter, then call their own
 * hook with whether any level is still open. ResetAppStateForTests puts back every flag, the
 * counter and empty hooks.
 */
#include "appstate/app_state.h"

#include <mutex>

std::atomic<int> g_StartPanel{kStartPanelStored};
std::atomic<bool> g_MainDialogRunning{false};
std::atomic<long> g_ModalCount{0};
std::atomic<bool> g_AddingVideos{false};
std::atomic<bool> g_TransferRunning{false};
std::atomic<bool> g_AutoTransferRunning{false};

namespace {

std::mutex hooksMutex;
ModalStateHooks hooks;

// Returns a copy, so callers run a hook without holding the mutex.
ModalStateHooks currentHooks() {
  std::lock_guard lock(hooksMutex);
  return hooks;
}

// Interlocked increment, or decrement that stops at 0.
long changeCount(bool leave) {
  if (!leave) return ++g_ModalCount;
  long value = g_ModalCount.load();
  // A failed exchange reloads value and the loop retries until it stores value - 1 or sees 0. Two
  // leaves at a count of 1 give 0 and 0, never -1.
  while (value > 0 && !g_ModalCount.compare_exchange_weak(value, value - 1)) {
  }
  return value > 0 ? value - 1 : 0;
}

}  // namespace

long SetModalState(QObject* mainWindow, bool leave) {
  const long value = changeCount(leave);
  if (auto h = currentHooks(); h.feedManager) h.feedManager(mainWindow, value != 0);
  return value;
}

long SetMainWindowModal(bool leave) {
  const long value = changeCount(leave);
  if (auto h = currentHooks(); h.mainWindow) h.mainWindow(value != 0);
  return value;
}

void SetModalStateHooks(ModalStateHooks newHooks) {
  std::lock_guard lock(hooksMutex);
  hooks = std::move(newHooks);
}

void ResetAppStateForTests() {
  g_StartPanel = kStartPanelStored;
  g_MainDialogRunning = false;
  g_ModalCount = 0;
  g_AddingVideos = false;
  g_TransferRunning = false;
  g_AutoTransferRunning = false;
  SetModalStateHooks({});
}
