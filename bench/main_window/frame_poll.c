/* Follows one X window every 2 ms for placement_starts.sh: prints a line per sample,
 *   microseconds map-state client-x client-y width height left right top bottom maximised iconic
 * (the client's absolute position and size, _NET_FRAME_EXTENTS or "- - - -" while not set,
 * _NET_WM_STATE_MAXIMIZED_VERT, WM_STATE Iconic), until the sample has stayed the same for
 * settle ms while the window is mapped, or for at most limit ms.
 *   frame_poll WINDOW SETTLE_MS LIMIT_MS */
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Wall-clock microseconds since the epoch, so samples can be set against times taken by other
   programs. For example, 2 s and 500,000 ns give 2000500. */
static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  /* An absent reply gives XCB_ATOM_NONE. The reply is freed either way. */
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  free(r);
  return a;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  /* Base 0 accepts a decimal or a 0x-prefixed window id. */
  const xcb_window_t w = (xcb_window_t)strtoul(argv[1], NULL, 0);
  /* Milliseconds from the command line become microseconds to match now_us. */
  const long long settle = atoll(argv[2]) * 1000, limit = atoll(argv[3]) * 1000;
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS"), state = atom(c, "_NET_WM_STATE"),
                   maxVert = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT"), wmState = atom(c, "WM_STATE");
  const long long start = now_us();
  long long since = 0;
  char last[200] = "";
  for (;;) {
    /* All six requests are sent before any reply is awaited, so each sample costs one round trip. */
    xcb_get_window_attributes_cookie_t ac = xcb_get_window_attributes(c, w);
    xcb_get_geometry_cookie_t gc = xcb_get_geometry(c, w);
    xcb_translate_coordinates_cookie_t tc = xcb_translate_coordinates(c, w, root, 0, 0);
    xcb_get_property_cookie_t ec = xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_cookie_t sc = xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 32);
    /* WM_STATE properties carry their own atom as type; the first word is the state. */
    xcb_get_property_cookie_t wc = xcb_get_property(c, 0, w, wmState, wmState, 0, 2);
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, ac, NULL);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, gc, NULL);
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(c, tc, NULL);
    xcb_get_property_reply_t* e = xcb_get_property_reply(c, ec, NULL);
    xcb_get_property_reply_t* s = xcb_get_property_reply(c, sc, NULL);
    xcb_get_property_reply_t* ws = xcb_get_property_reply(c, wc, NULL);
    /* Missing attributes, geometry or position are taken to mean the window is gone, which ends
       with exit 0. */
    if (!a || !g || !t) return 0;  /* the window is gone */
    char ext[64] = "- - - -";
    /* 16 bytes means four 32-bit extents: left, right, top, bottom. */
    if (e && xcb_get_property_value_length(e) == 16) {
      const unsigned* v = xcb_get_property_value(e);
      snprintf(ext, sizeof ext, "%u %u %u %u", v[0], v[1], v[2], v[3]);
    }
    int maximized = 0, iconic = 0;
    if (s) {
      const xcb_atom_t* v = xcb_get_property_value(s);
      /* The length is in bytes, so dividing by 4 gives the atom count; any match sets maximised. */
      for (int i = 0; i < xcb_get_property_value_length(s) / 4; ++i) maximized |= v[i] == maxVert;
    }
    /* 3 is IconicState in ICCCM. */
    if (ws && xcb_get_property_value_length(ws) >= 4) iconic = *(const unsigned*)xcb_get_property_value(ws) == 3;
    const char* map = a->map_state == XCB_MAP_STATE_VIEWABLE ? "IsViewable"
                      : a->map_state == XCB_MAP_STATE_UNVIEWABLE ? "IsUnviewable" : "IsUnMapped";
    char line[200];
    snprintf(line, sizeof line, "%s %d %d %u %u %s %d %d", map, t->dst_x, t->dst_y, g->width, g->height, ext,
             maximized, iconic);
    free(a), free(g), free(t), free(e), free(s), free(ws);
    const long long now = now_us();
    printf("%lld %s\n", now, line);
    /* The timestamp is not part of line, so since resets only when the window's state changes. */
    if (strcmp(line, last) != 0) {
      strcpy(last, line);
      since = now;
    }
    /* Settling counts only while the window is viewable; the limit ends the loop in any state. */
    if (strncmp(line, "IsViewable", 10) == 0 && now - since >= settle) break;
    if (now - start >= limit) break;
    nanosleep(&(struct timespec){0, 2000000}, NULL);
  }
  xcb_disconnect(c);
  return 0;
}
