// What the tray programs do around their window: read their switches, write and remove their
// start-up shortcut (an XDG autostart Desktop Entry), say that one already runs, and start the
// main program.
#pragma once

#include "platform/process.h"

#include <string>
#include <string_view>
#include <vector>

namespace lp {

// The switches of a tray program's command line. Every "/" starts a candidate; the text from
// there to the end, lower-cased, matches a switch when it is longer than the switch minus one
// character and starts with it (so "/INSTALLER" counts as "/install").
struct TraySwitches {
  bool install = false;
  bool uninstall = false;
  bool exit = false;
  // LpMceTray's "/createlink" and "/deletelink" act as soon as the scan meets them and end the
  // program: only the first of them is set.
  bool createLink = false;
  bool deleteLink = false;
};
TraySwitches ScanTraySwitches(const std::string& commandLine);
// The program's arguments joined by blanks, as the command line the scan reads.
std::string JoinArguments(const std::vector<std::string>& args);

// Writes a Desktop Entry at link (its folder made when missing) that starts target: Name and
// Comment are the description, Exec the target quoted by the Desktop Entry rules ("%" as
// "%%"), through "env LUMAPORT_ROOT=<root>" when the suite is relocated. Replaced atomically.
// False when a text holds a control character or the file cannot be written.
bool CreateShellLink(const std::string& link, const std::string& description,
                     const std::string& target);
// The Exec value that runs these arguments (the program first).
std::string DesktopExecValue(const std::vector<std::string>& arguments);

// Says on stderr and in the system log that program already runs, in which process of which
// account (the owners of name, its one-per-machine lock), and that this start ends. False when
// the owner is a program known not to be one of the suite's: the start was refused, not needless.
bool SayAlreadyRuns(std::string_view program, std::string_view name);

// Starts "<ROOTPATH of the product key>/Lumaport3", or Lumaport3 beside this program when
// ROOTPATH cannot be read; not waited for. False when it could not be started.
bool StartMainProgram(ProcessRunner& runner);

}  // namespace lp
