// Opening the display of a program with windows: an unreachable display is said plainly and
// ends the program with exit code 2 (as a missing one does), instead of Qt's own abort.
#pragma once

#include <QString>

#include <functional>

namespace lp {

// Exit code of a program with windows that has no display to show them on.
inline constexpr int kExitNoDisplay = 2;

// The display the environment names, for messages: DISPLAY, else WAYLAND_DISPLAY, else
// QT_QPA_PLATFORM; empty when none.
QString namedDisplay();

// Runs makeApplication (which builds the program's QApplication) so that a display that cannot
// be opened ends the program: unreachable, with "%1" replaced by namedDisplay(), on stderr and
// exit code kExitNoDisplay. Qt's messages while the display is opened are held back and passed
// on only once it is open, since on failure they only repeat the reason in Qt's words.
void openDisplayOrExit(const std::function<void()>& makeApplication, const QString& unreachable);

}  // namespace lp
