// The window manager's answer to _NET_REQUEST_FRAME_EXTENTS, on a connection of our own: its
// events are ours to wait for, while those of Qt's connection belong to Qt's event reader. The
// property read is outside input: its type, format and length are checked.
#include "platform/frame_extents.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWindow>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lp {

namespace {

// How long the window manager may take to answer. Only one that claims the request and then
// does not answer makes the window wait this long.
constexpr std::chrono::milliseconds kAnswerWait{500};
// Most atoms read from _NET_SUPPORTED, and the widest decoration believed on any side.
constexpr uint32_t kMaxSupportedAtoms = 4096;
constexpr uint32_t kMaxExtent = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, bool onlyIfExists) {
  const Owned<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether the window manager of `root` lists `wanted` among the hints it supports.
bool supports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
  const xcb_atom_t supported = internAtom(c, "_NET_SUPPORTED", true);
  if (supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE) return false;
  const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, kMaxSupportedAtoms), nullptr));
  if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return false;
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes < 0 || uint32_t(bytes) != reply->value_len * 4u) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  return std::find(atoms, atoms + reply->value_len, wanted) != atoms + reply->value_len;
}

// Waits until the window manager sets `property` on `window` (the events of a window whose
// property changes were selected), at most until `deadline`.
bool waitForProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                     std::chrono::steady_clock::time_point deadline) {
  while (xcb_connection_has_error(c) == 0) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      const bool set = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window &&
                       change->atom == property && change->state == XCB_PROPERTY_NEW_VALUE;
      std::free(event);
      if (set) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, int(left.count()));
  }
  return false;
}

std::optional<QMargins> askWindowManager(xcb_connection_t* qt, xcb_window_t window, double ratio) {
  // Qt's requests that made the window reach the server before another connection names it.
  free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
  const Connection own(xcb_connect(nullptr, nullptr));
  xcb_connection_t* c = own.get();
  if (xcb_connection_has_error(c)) return std::nullopt;
  const Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return std::nullopt;  // another display than Qt's
  const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS", true);
  const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS", false);
  if (extents == XCB_ATOM_NONE || !supports(c, geometry->root, request)) return std::nullopt;
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  if (Owned<xcb_generic_error_t> error{
          xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask))})
    return std::nullopt;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = request;
  xcb_send_event(c, 0, geometry->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  if (!waitForProperty(c, window, extents, std::chrono::steady_clock::now() + kAnswerWait)) return std::nullopt;
  const Owned<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->bytes_after != 0)
    return std::nullopt;
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes < 0 || uint32_t(bytes) != reply->value_len * 4u) return std::nullopt;
  return FrameExtentsFromProperty(static_cast<const uint32_t*>(xcb_get_property_value(reply.get())), reply->value_len,
                                  ratio);
}

class WindowManagerExtents : public FrameExtentsSource {
 public:
  bool canAsk() const override { return connection() != nullptr; }

  std::optional<QMargins> frameExtents(QWindow& window) override {
    xcb_connection_t* qt = connection();
    if (!qt) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    return askWindowManager(qt, id, window.devicePixelRatio());
  }

 private:
  static xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
  }
};

std::atomic<FrameExtentsSource*> installedSource{nullptr};

}  // namespace

std::optional<QMargins> FrameExtentsFromProperty(const uint32_t* values, size_t count, double ratio) {
  if (!values || count != 4 || !(ratio > 0)) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    if (values[i] > kMaxExtent) return std::nullopt;
  }
  const auto logical = [ratio](uint32_t v) { return int(std::lround(v / ratio)); };
  return QMargins(logical(values[0]), logical(values[2]), logical(values[1]), logical(values[3]));
}

FrameExtentsSource& frameExtentsSource() {
  static WindowManagerExtents windowManager;
  FrameExtentsSource* source = installedSource.load();
  return source ? *source : windowManager;
}

void setFrameExtentsSource(FrameExtentsSource* source) { installedSource = source; }

}  // namespace lp
