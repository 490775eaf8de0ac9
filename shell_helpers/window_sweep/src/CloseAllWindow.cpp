/*
 * C entry point: opens its own display connection and closes the topmost folder window.
 */
#include "window_sweep/CloseAllWindow.h"

#include "window_sweep/window_sweep.h"

extern "C" __attribute__((visibility("default"))) int CloseAllWindow(void) {
  try {
    std::unique_ptr<lp::sweep::WindowSystem> windows = lp::sweep::connectX11WindowSystem();
    // No reachable display: nothing to close, reported as success.
    if (!windows) return 0;
    return lp::sweep::closeFirstFolderWindow(*windows);
  } catch (...) {
    return -1;  // out of memory: nothing was sent
  }
}
