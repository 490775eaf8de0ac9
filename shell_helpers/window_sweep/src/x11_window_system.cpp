// The X11 back end of WindowSystem on libxcb (not Xlib, whose default I/O error handler ends the
// host process when the connection breaks). Every property read is outside input: its type and
// format are checked and its length is bounded.
#include "window_sweep/window_system.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace lp::sweep {

namespace {

// Longest WM_CLASS read (both parts); a longer one is not a file manager's.
constexpr uint32_t kMaxClassBytes = 1024;
// Most window ids read from a client list, and most type atoms read from one window.
constexpr uint32_t kMaxListItems = 1u << 20;
constexpr uint32_t kMaxTypeAtoms = 64;
// _NET_CLOSE_WINDOW's source indication: a pager or other direct user action.
constexpr uint32_t kSourcePager = 2;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

// The standard window types; the first of these a window lists decides its type.
constexpr const char* kTypeNames[] = {
    "_NET_WM_WINDOW_TYPE_NORMAL",  "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DIALOG",        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DND",
};
constexpr size_t kTypeCount = std::size(kTypeNames);

enum Atom {
  kClientListStacking,
  kClientList,
  kSupportingWmCheck,
  kWindowType,
  kCloseWindow,
  kFirstType,
  kAtomCount = kFirstType + kTypeCount,
};

const char* atomName(size_t i) {
  switch (i) {
    case kClientListStacking: return "_NET_CLIENT_LIST_STACKING";
    case kClientList: return "_NET_CLIENT_LIST";
    case kSupportingWmCheck: return "_NET_SUPPORTING_WM_CHECK";
    case kWindowType: return "_NET_WM_WINDOW_TYPE";
    case kCloseWindow: return "_NET_CLOSE_WINDOW";
    default: return kTypeNames[i - kFirstType];
  }
}

// The 32-bit items of a reply of the expected type, or nothing when the property is missing or
// of another type or format. A property longer than asked for gives nothing, or with
// firstPartOk the items read.
std::optional<std::vector<uint32_t>> items32(const PropertyReply& reply, xcb_atom_t type,
                                             bool firstPartOk = false) {
  if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
  if (reply->bytes_after != 0 && !firstPartOk) return std::nullopt;
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes < 0 || static_cast<uint32_t>(bytes) != reply->value_len * 4u) return std::nullopt;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(data, data + reply->value_len);
}

// The class part of WM_CLASS: the text after the first zero byte, up to the next one or the end.
// The property need not end with a zero byte.
std::string classPart(const PropertyReply& reply) {
  if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8 || reply->bytes_after != 0)
    return {};
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes <= 0 || static_cast<uint32_t>(bytes) != reply->value_len) return {};
  const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const char* end = data + bytes;
  const char* instanceEnd = static_cast<const char*>(std::memchr(data, '\0', bytes));
  if (!instanceEnd) return {};
  const char* begin = instanceEnd + 1;
  const char* classEnd = std::find(begin, end, '\0');
  return std::string(begin, classEnd);
}

// Whether a property is present at all (WM_TRANSIENT_FOR: any value, of any length, counts).
bool isSet(const PropertyReply& reply) { return reply && reply->type != XCB_ATOM_NONE; }

class X11WindowSystem : public WindowSystem {
 public:
  X11WindowSystem(xcb_connection_t* connection, xcb_window_t root)
      : conn_(connection), root_(root) {
    internAtoms();
  }
  ~X11WindowSystem() override { xcb_disconnect(conn_); }

  bool clientWindows(std::vector<ClientWindow>& topmostFirst) override {
    topmostFirst.clear();
    if (!managerRunning()) return false;
    std::optional<std::vector<uint32_t>> ids = readClientList(kClientListStacking);
    if (ids) {
      std::reverse(ids->begin(), ids->end());  // the stacking list runs bottom to top
      listAtom_ = kClientListStacking;
    } else {
      ids = readClientList(kClientList);
      listAtom_ = kClientList;
    }
    if (!ids) return false;
    readClasses(*ids, topmostFirst);
    return true;
  }

  void describe(ClientWindow& window) override {
    auto type = ask(window.id, atoms_[kWindowType], XCB_ATOM_ATOM, kMaxTypeAtoms);
    auto transient = ask(window.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    window.type = typeOf(property(type));
    window.transient = isSet(property(transient));
  }

  bool close(WindowId window) override {
    // Listen before asking, so that the window's end cannot pass unseen.
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &rootMask);
    const uint32_t windowMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t watch =
        xcb_change_window_attributes_checked(conn_, window, XCB_CW_EVENT_MASK, &windowMask);
    if (xcb_generic_error_t* error = xcb_request_check(conn_, watch)) {
      std::free(error);  // the window is already gone: nothing left to close
      gone_ = window;
      return true;
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_[kCloseWindow];
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = kSourcePager;
    xcb_void_cookie_t sent = xcb_send_event_checked(
        conn_, 0, root_,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    if (xcb_generic_error_t* error = xcb_request_check(conn_, sent)) {
      std::free(error);
      return false;
    }
    return xcb_connection_has_error(conn_) == 0;
  }

  void waitUntilGone(WindowId window, int timeoutMs) override {
    if (gone_ == window) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (xcb_connection_has_error(conn_) == 0) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const bool gone = ends(event, window);
        std::free(event);
        if (gone) return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  void internAtoms() {
    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (size_t i = 0; i < kAtomCount; ++i) {
      // Only _NET_CLOSE_WINDOW is made when missing: the others, if missing, name nothing.
      const char* name = atomName(i);
      cookies[i] = xcb_intern_atom(conn_, i == kCloseWindow ? 0 : 1,
                                   static_cast<uint16_t>(std::strlen(name)), name);
    }
    for (size_t i = 0; i < kAtomCount; ++i) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookies[i], nullptr);
      atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(reply);
    }
  }

  PropertyReply property(xcb_get_property_cookie_t cookie) {
    return PropertyReply(xcb_get_property_reply(conn_, cookie, nullptr));
  }

  xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                uint32_t longs) {
    return xcb_get_property(conn_, 0, window, name, type, 0, longs);
  }

  // A window manager is running when the root names a check window that names itself.
  bool managerRunning() {
    if (atoms_[kSupportingWmCheck] == XCB_ATOM_NONE) return false;
    auto onRoot = items32(property(ask(root_, atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 1)),
                          XCB_ATOM_WINDOW);
    if (!onRoot || onRoot->size() != 1) return false;
    const xcb_window_t check = (*onRoot)[0];
    auto onCheck = items32(property(ask(check, atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 1)),
                           XCB_ATOM_WINDOW);
    return onCheck && onCheck->size() == 1 && (*onCheck)[0] == check;
  }

  std::optional<std::vector<uint32_t>> readClientList(size_t which) {
    if (atoms_[which] == XCB_ATOM_NONE) return std::nullopt;
    return items32(property(ask(root_, atoms_[which], XCB_ATOM_WINDOW, kMaxListItems)),
                   XCB_ATOM_WINDOW);
  }

  // Reads the class of every window in one pipelined round.
  void readClasses(const std::vector<uint32_t>& ids, std::vector<ClientWindow>& out) {
    std::vector<xcb_get_property_cookie_t> pending;
    pending.reserve(ids.size());
    for (uint32_t id : ids)
      pending.push_back(ask(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxClassBytes / 4));
    out.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      ClientWindow window;
      window.id = ids[i];
      window.wmClass = classPart(property(pending[i]));
      out.push_back(std::move(window));
    }
  }

  // No property: None. Anything but a list of known atoms led by NORMAL: Other, so that a
  // malformed type never passes for a normal window.
  WindowType typeOf(const PropertyReply& reply) const {
    if (!reply || reply->type == XCB_ATOM_NONE) return WindowType::None;
    auto types = items32(reply, XCB_ATOM_ATOM, /*firstPartOk=*/true);
    if (!types) return WindowType::Other;
    if (types->empty()) return WindowType::None;
    for (uint32_t atom : *types) {
      for (size_t t = kFirstType; t < kAtomCount; ++t) {
        if (atoms_[t] != XCB_ATOM_NONE && atoms_[t] == atom)
          return t == kFirstType ? WindowType::Normal : WindowType::Other;
      }
    }
    return WindowType::Other;
  }

  // Whether an event tells that the window was destroyed or left the client list.
  bool ends(const xcb_generic_event_t* event, WindowId window) {
    switch (event->response_type & 0x7f) {
      case XCB_DESTROY_NOTIFY:
        return reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
      case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window != root_ || change->atom != atoms_[listAtom_]) return false;
        auto ids = readClientList(listAtom_);
        return !ids || std::find(ids->begin(), ids->end(), window) == ids->end();
      }
      default:
        return false;
    }
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_atom_t atoms_[kAtomCount] = {};
  size_t listAtom_ = kClientListStacking;
  std::optional<WindowId> gone_;
};

}  // namespace

std::unique_ptr<WindowSystem> connectX11WindowSystem() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11WindowSystem>(connection, screens.data->root);
}

}  // namespace lp::sweep
