// The desktop's top-level windows as WNDSWEEP sees them, behind an interface so that its rules
// are tested without a display. The real back end talks to an EWMH window manager over X11.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lp::sweep {

using WindowId = uint32_t;

// The window type a client declares in _NET_WM_WINDOW_TYPE.
enum class WindowType {
  None,    // no (readable) type declared
  Normal,  // _NET_WM_WINDOW_TYPE_NORMAL
  Other,   // desktop, dialog, dock, …, or only types we do not know
};

struct ClientWindow {
  WindowId id = 0;
  std::string wmClass;     // the class part of WM_CLASS; empty when missing or unreadable
  WindowType type = WindowType::None;
  bool transient = false;  // WM_TRANSIENT_FOR is set
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The window manager's client windows, topmost first (any workspace, minimised or not), each
  // with its id and class only. False when no window manager publishes a client list.
  virtual bool clientWindows(std::vector<ClientWindow>& topmostFirst) = 0;
  // Fills in the window's type and whether it is transient (asked only for the few windows
  // whose class counts: each read costs the display server a request).
  virtual void describe(ClientWindow& window) = 0;
  // Asks the window manager to close the window as its close button would. False when the
  // request could not be sent.
  virtual bool close(WindowId window) = 0;
  // Returns when the window has been destroyed or has left the client list, or after timeoutMs.
  virtual void waitUntilGone(WindowId window, int timeoutMs) = 0;
};

// The X11 back end on a connection of its own to DISPLAY, closed with the object. Null when
// there is no display or it cannot be reached.
std::unique_ptr<WindowSystem> connectX11WindowSystem();

}  // namespace lp::sweep
