// The one entry point of libWNDSWEEP.so, for programs that load it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Closes the topmost open file-manager folder window of the X11 session (DISPLAY) and waits, at
// most 2 s, until it is gone. 0 when there is none (or no display, or no EWMH window manager)
// or the close request was delivered; -1 when it could not be sent. Any thread may call it;
// each call uses a connection of its own.
int CloseAllWindow(void);

#ifdef __cplusplus
}
#endif
