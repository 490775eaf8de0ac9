// WNDSWEEP's rule: close the topmost normal file-manager window, and wait until it is gone.
#pragma once

#include "window_sweep/window_system.h"

#include <string_view>

namespace lp::sweep {

// How long a close waits for the window to go, as the synchronous send it stands for.
constexpr int kCloseWaitMs = 2000;

// Class part of WM_CLASS of the file managers Debian 12's desktops install (GNOME Files in its
// old and new names, Dolphin, Thunar, PCManFM, PCManFM-Qt, Nemo, Caja), lower case.
inline constexpr std::string_view kFileManagerClasses[] = {
    "org.gnome.nautilus", "nautilus", "dolphin", "thunar", "pcmanfm", "pcmanfm-qt", "nemo", "caja",
};

// Whether a WM_CLASS class part names a file manager of the table (compared without regard to
// case).
bool isFileManagerClass(std::string_view wmClass);

// A file manager's ordinary folder window: a file manager's class and a normal window (type
// NORMAL, or no type and not transient). The desktop some file managers draw under the same
// class and their dialogs never count.
bool isFolderWindow(const ClientWindow& window);

// Closes the topmost folder window and waits (at most kCloseWaitMs) until it is gone.
// 0 when there is none or the request was delivered; -1 when it could not be sent.
int closeFirstFolderWindow(WindowSystem& windows);

}  // namespace lp::sweep
