/*
 * Helpers for the tray program: parsing its command-line switches, quoting a command into a
 * Desktop Entry Exec value, writing a shortcut file, starting the main program from the registered
 * or default folder, and reporting that another instance holds a named object. The functions share
 * no state, and each can be called on its own.
 */
#include "tray/tray_tools.h"

#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/lock_holders.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace lp {

namespace {

bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // The byte is compared unsigned, so bytes of 0x80 and above never count as control characters.
    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
  });
}

// A string value of a Desktop Entry: the backslash is the one character to escape (control
// characters are refused before).
std::string entryString(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace

// Matching ignores case and needs only a prefix, so "/INSTALLx" also sets install; text between
// switches is ignored.
TraySwitches ScanTraySwitches(const std::string& commandLine) {
  TraySwitches found;
  std::string lower = commandLine;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Switch {
    const char* name;
    bool TraySwitches::*flag;
  };
  const Switch switches[] = {{"/install", &TraySwitches::install},
                             {"/uninstall", &TraySwitches::uninstall},
                             {"/exit", &TraySwitches::exit},
                             {"/createlink", &TraySwitches::createLink},
                             {"/deletelink", &TraySwitches::deleteLink}};
  // Each '/' starts a candidate; an unmatched one advances by one character, a matched one past
  // the switch name.
  size_t at = lower.find('/');
  while (at != std::string::npos) {
    std::string rest = lower.substr(at);
    size_t next = at + 1;
    for (const auto& option : switches) {
      std::string name = option.name;
      if (rest.size() > name.size() - 1 && rest.compare(0, name.size(), name) == 0) {
        const bool linkSwitch =
            option.flag == &TraySwitches::createLink || option.flag == &TraySwitches::deleteLink;
        // Only the first link switch counts: "/createlink /deletelink" sets createLink and leaves
        // deleteLink false.
        if (!linkSwitch || !(found.createLink || found.deleteLink)) found.*option.flag = true;
        next = at + name.size();
        break;
      }
    }
    at = lower.find('/', next);
  }
  return found;
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    // Arguments are joined by single spaces without any quoting.
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

std::string DesktopExecValue(const std::vector<std::string>& arguments) {
  // Each argument in double quotes, where ", `, $ and \ take a backslash; then the string rule
  // doubles every backslash, and "%" stands as "%%".
  std::string quoted;
  for (const std::string& argument : arguments) {
    if (!quoted.empty()) quoted += ' ';
    quoted += '"';
    for (char ch : argument) {
      if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    quoted += '"';
  }
  std::string value;
  // Example: the argument a\b becomes "a\\b" after quoting, then "a\\\\b" after entryString; 50%
  // becomes "50%%".
  for (char ch : entryString(quoted)) {
    value += ch;
    if (ch == '%') value += '%';
  }
  return value;
}

bool CreateShellLink(const std::string& link, const std::string& description,
                     const std::string& target) {
  std::vector<std::string> command{target};
  // A relocated install's program is started with its root, or it would start with the
  // machine's real places.
  const std::string root = lp::paths::relocationRoot().string();
  // With a root of /r, the Exec value becomes "env" "LUMAPORT_ROOT=/r" "target".
  if (!root.empty()) command = {"env", "LUMAPORT_ROOT=" + root, target};
  // A control character would end or split a line of the entry, so the shortcut is refused before
  // any folder or file is made.
  if (link.empty() || hasControl(link) || hasControl(description) || hasControl(target) || hasControl(root))
    return false;
  std::filesystem::path path(link);
  if (!lp::paths::ensureFolder(path.parent_path(), 0755)) return false;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + entryString(description) +
                      "\nComment=" + entryString(description) +
                      "\nExec=" + DesktopExecValue(command) + "\nTerminal=false\n";
  // The entry replaces the file as a whole, with mode 0644; the folder is made with 0755 first.
  return lp::files::writeAtomically(path, entry, 0644);
}

bool StartMainProgram(ProcessRunner& runner) {
  std::string folder;
  auto key = lp::reg::Key::open(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath);
  std::string root;
  // An empty or unreadable ROOTPATH value falls back to the program folder.
  if (key.valid() && key.readString("ROOTPATH", root) == lp::reg::Status::Ok && !root.empty())
    folder = root;
  else
    folder = lp::paths::programFolder().string();
  // Success means only that the runner returned a process, not that the program kept running.
  return runner.start(folder + "/Lumaport3", {}) != nullptr;
}

bool SayAlreadyRuns(std::string_view program, std::string_view name) {
  const std::vector<NameHolder> owners = namedObjectOwners(name);
  const std::string holders = describeHolders(owners);
  // No holder left means the other one ended just now.
  const std::string line = std::string(program) +
                           (holders.empty() ? " was running until a moment ago; this start ends: start it again"
                                            : " already runs, in " + holders + "; this start ends");
  std::fprintf(stderr, "%s\n", line.c_str());
  ::syslog(LOG_NOTICE, "%s", line.c_str());
  // True unless some holder is verified, not of the suite and not ended; with no holders at all it
  // is true.
  return std::none_of(owners.begin(), owners.end(),
                      [](const NameHolder& owner) { return owner.verified && !owner.suite && !owner.ended; });
}

}  // namespace lp
