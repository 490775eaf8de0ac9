/*
 * Starts a private Xvfb that reports its own display number through a pipe, and runs a small
 * window manager that answers _NET_CLOSE_WINDOW on a thread of its own. The manager's constructor
 * claims substructure redirect on the root and publishes the check window and the client lists.
 * Only then does it start run(), which reads events until the stop pipe is written. The test
 * thread adds windows and reads close requests while the manager thread records them. mutex_
 * guards clients_ and requests_, and publishLists is called with it held. The destructor writes
 * the stop pipe and joins the thread before it disconnects.
 */
#include "x_test_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace lp::test {

namespace {
// How long the constructor waits for each byte of the display number; each poll starts the full
// wait again.
constexpr int kStartWaitMs = 10000;
}

XvfbServer::XvfbServer() {
  int fds[2];
  // Without a pipe no server is started, so display_ stays empty and started() is false.
  if (pipe(fds) != 0) return;  // the write end is inherited by the server
  // The read end is closed on exec, so only the write end reaches Xvfb.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  // -displayfd makes Xvfb choose a free display and write its number, followed by a newline, to
  // the given descriptor; -nolisten tcp keeps it local.
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp",
                                   "-screen", "0", "320x240x24"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive the spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its own output goes nowhere, so that no reader of ours waits for the server's end.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool spawned =
      posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end is closed so that, if the server dies, read sees end of file instead
  // of waiting out the timeout.
  close(fds[1]);
  if (spawned) pid_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads byte by byte until a newline, end of file, a read error or a poll timeout; e.g. the
  // bytes '1', '2', '\n' give the display ":12".
  while (spawned && poll(&p, 1, kStartWaitMs) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // A server that spawned but never wrote its number keeps pid_, so stop still ends it, while
  // started() stays false.
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  // SIGTERM is followed by a blocking wait that reaps the child; pid_ is reset afterwards, so a
  // second stop or the destructor does nothing.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

TestWindowManager::TestWindowManager(const std::string& display, bool publishStacking)
    : publishStacking_(publishStacking) {
  int screenNumber = 0;
  conn_ = xcb_connect(display.c_str(), &screenNumber);
  // On a failed connection ready_ stays false and no thread starts; conn_ is kept and disconnected
  // in the destructor.
  if (xcb_connection_has_error(conn_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  // Only one client at a time can select SubstructureRedirect on the root, so the checked request
  // shows whether another manager already holds it.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_generic_error_t* error = xcb_request_check(
      conn_, xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask));
  if (error) {
    std::free(error);
    return;
  }
  // An off-screen 1x1 input-only window serves as the check window, named by
  // _NET_SUPPORTING_WM_CHECK on both the root and itself.
  const xcb_window_t check = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, check, root_, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
  for (xcb_window_t w : {root_, check})
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
  closeAtom_ = atom("_NET_CLOSE_WINDOW");
  {
    std::lock_guard lock(mutex_);
    // clients_ is still empty here, so the lists are published empty and a client sees a manager
    // with no windows yet.
    publishLists();
  }
  xcb_flush(conn_);
  // run() needs the stop pipe; if it cannot be made, no thread starts and ready() stays false.
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  ready_ = true;
  thread_ = std::thread([this] { run(); });
}

TestWindowManager::~TestWindowManager() {
  if (thread_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] ssize_t written = write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : stopPipe_)
    if (fd >= 0) close(fd);
  if (conn_) xcb_disconnect(conn_);
}

xcb_atom_t TestWindowManager::atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  // Gives XCB_ATOM_NONE when no reply comes, e.g. on a broken connection.
  const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return result;
}

std::string TestWindowManager::wmClass(const std::string& instance, const std::string& className) {
  // Each part ends in a zero byte; e.g. ("thunar", "Thunar") gives the 14 bytes thunar\0Thunar\0.
  return instance + std::string(1, '\0') + className + std::string(1, '\0');
}

xcb_window_t TestWindowManager::addWindow(const std::string& wmClass,
                                          std::optional<std::string> type, bool transient,
                                          bool mapped) {
  const xcb_window_t window = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The bytes are stored exactly as given, with no terminator added, so a test can also pass a
  // class without any zero byte.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  if (type) {
    const xcb_atom_t typeAtom = atom(type->c_str());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &typeAtom);
  }
  if (transient)
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &root_);
  if (mapped) xcb_map_window(conn_, window);
  std::lock_guard lock(mutex_);
  // Appended last, so the newest window is the top of the stacking list, which runs from bottom to
  // top.
  clients_.push_back(window);
  publishLists();
  // A get-input-focus round trip makes the server handle every request above before addWindow
  // returns, so the window and the lists exist when the test calls the library.
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip
  return window;
}

void TestWindowManager::publishLists() {
  // Both lists carry the same order; with publishStacking_ false, a reader has only
  // _NET_CLIENT_LIST.
  const auto count = static_cast<uint32_t>(clients_.size());
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST"),
                      XCB_ATOM_WINDOW, 32, count, clients_.data());
  if (publishStacking_)
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, count, clients_.data());
  xcb_flush(conn_);
}

bool TestWindowManager::alive(xcb_window_t window) {
  std::lock_guard lock(mutex_);
  return std::find(clients_.begin(), clients_.end(), window) != clients_.end();
}

std::vector<TestWindowManager::CloseRequest> TestWindowManager::closeRequests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<TestWindowManager::CloseRequest> TestWindowManager::closeRequestsWhen(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Checks every 10 ms for up to 10 s; returns whatever has arrived by then, which may be fewer
  // than count.
  while (closeRequests().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return closeRequests();
}

void TestWindowManager::handleClose(xcb_window_t window, uint32_t source) {
  std::lock_guard lock(mutex_);
  // Runs on the manager thread with the lock held throughout, so alive and closeRequests on the
  // test thread see the record, the removal and the new lists together.
  requests_.push_back({window, source});
  std::erase(clients_, window);
  xcb_destroy_window(conn_, window);
  publishLists();
}

void TestWindowManager::run() {
  // Waits on both the X connection and the read end of the stop pipe.
  pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (xcb_connection_has_error(conn_) == 0) {
    // Drains the queued events first, because poll on the socket cannot see events that xcb has
    // already read into its own queue.
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      // The top bit of response_type marks an event sent with SendEvent, which is how a
      // _NET_CLOSE_WINDOW message arrives, so the bit is masked off.
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == closeAtom_ && message->format == 32)
          handleClose(message->window, message->data.data32[1]);
      }
      std::free(event);
    }
    // Any byte on the stop pipe or a poll error ends the thread; otherwise the loop goes on while
    // the connection is healthy.
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
  }
}

}  // namespace lp::test
