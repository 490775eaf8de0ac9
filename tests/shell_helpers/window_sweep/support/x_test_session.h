// A private X server and a small EWMH window manager of the test's own, for the tests and the
// benchmark of WNDSWEEP.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lp::test {

// Xvfb on a free display number (-displayfd), without TCP. Ended with the object.
class XvfbServer {
 public:
  XvfbServer();  // started() tells whether it came up
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool started() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  void stop();  // ends the server now

 private:
  int pid_ = -1;
  std::string display_;
};

// The window manager: holds SubstructureRedirect on the root, publishes
// _NET_SUPPORTING_WM_CHECK, _NET_CLIENT_LIST and (unless told not to) _NET_CLIENT_LIST_STACKING
// over windows it makes itself, and on each _NET_CLOSE_WINDOW records the request, destroys
// that window and updates the lists.
class TestWindowManager {
 public:
  struct CloseRequest {
    xcb_window_t window;
    uint32_t source;  // the source indication
  };

  explicit TestWindowManager(const std::string& display, bool publishStacking = true);
  ~TestWindowManager();
  TestWindowManager(const TestWindowManager&) = delete;
  TestWindowManager& operator=(const TestWindowManager&) = delete;
  bool ready() const { return ready_; }

  // A client window on top of the others: WM_CLASS exactly these bytes, _NET_WM_WINDOW_TYPE the
  // named atom ("_NET_WM_WINDOW_TYPE_NORMAL") when given, WM_TRANSIENT_FOR the root when
  // transient; mapped unless told not to (a minimised window or one on another workspace).
  xcb_window_t addWindow(const std::string& wmClass, std::optional<std::string> type = {},
                         bool transient = false, bool mapped = true);
  // Class bytes "<instance>\0<class>\0", as clients write them.
  static std::string wmClass(const std::string& instance, const std::string& className);

  bool alive(xcb_window_t window);
  std::vector<CloseRequest> closeRequests();
  // The requests once at least `count` have arrived, or after 10 s (a loaded machine may answer
  // later than the library waits).
  std::vector<CloseRequest> closeRequestsWhen(size_t count);

 private:
  void run();
  void handleClose(xcb_window_t window, uint32_t source);
  void publishLists();  // with mutex_ held
  xcb_atom_t atom(const char* name);

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  bool ready_ = false;
  bool publishStacking_;
  xcb_atom_t closeAtom_ = 0;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<xcb_window_t> clients_;  // bottom to top
  std::vector<CloseRequest> requests_;
  std::thread thread_;
};

}  // namespace lp::test
