// ServiceControl over systemd units.
#include "platform/systemd.h"

#include "platform/endpoint.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lp {

namespace {

// True if any byte is below 0x20 or is DEL; bytes from 0x80 up pass, so UTF-8 text is allowed but
// a newline, which would end a unit file line early, is not.
bool hasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A service name as part of a file name: "/" and control characters cannot stand in one.
std::string fileSafe(const std::string& name) {
  // For example "a/b\n" becomes "a_b_"; every other byte, spaces included, is kept.
  std::string out = name;
  for (char& c : out)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return out;
}

}  // namespace

// The machine runtime folder is used for system services and the user runtime folder otherwise, so
// "db/main" gives "<folder>/db_main.ctl"; control() takes the scope from where find() saw the unit
// file.
std::string serviceControlSocket(const std::string& serviceName, ServiceScope scope) {
  const paths::Path folder =
      scope == ServiceScope::System ? paths::machineRuntime() : paths::runtime();
  return (folder / (fileSafe(serviceName) + ".ctl")).string();
}

std::string controlCommand(int code) { return "control " + std::to_string(code); }

// Accepts only "control " followed by one to three digits without a leading zero, valued 128 to
// 255: "control 200" gives 200, while "control 0200" (four digits), "control 099" (leading zero)
// and "control 12" (below 128) fail, leaving code untouched.
bool parseControlCommand(const std::string& line, int& code) {
  static const std::string prefix = "control ";
  if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 ||
      line.size() > prefix.size() + 3)
    return false;
  int value = 0;
  for (size_t i = prefix.size(); i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    value = value * 10 + (line[i] - '0');
  }
  // The three-digit limit checked above keeps value from overflowing.
  if (value < 128 || value > 255 || line[prefix.size()] == '0') return false;
  code = value;
  return true;
}

namespace systemd {

namespace {

// Escapes "%" (specifiers), which systemd expands in most settings.
std::string escapeSpecifiers(std::string_view text) {
  // For example "50% done" becomes "50%% done".
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A dependency: a systemd unit named as such, else one of our own services.
std::string dependencyUnit(const std::string& name) {
  // A name passes through unchanged only if it ends in one of these suffixes, has at least one
  // character before it and uses only unit-name characters, as "dbus.service" does; "my
  // app.service" has a space and becomes serviceUnit("my app.service").
  for (std::string_view suffix : {".service", ".socket", ".target", ".mount"}) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      bool plain = true;
      for (unsigned char c : name)
        if (!(std::isalnum(c) || c == ':' || c == '-' || c == '_' || c == '.' || c == '@' ||
              c == '\\'))
          plain = false;
      if (plain) return name;
    }
  }
  return serviceUnit(name);
}

// An extra line must look like a key=value setting; refusing a leading "[" keeps it from opening a
// new section, and refusing control characters keeps it to one line.
bool validExtraLine(const std::string& line) {
  return !line.empty() && !hasControl(line) && line.find('=') != std::string::npos &&
         line.front() != '[';
}

}  // namespace

// Every name starts with "lp-". A "/" becomes "-"; letters, digits, ":", "_" and any "." after the
// first byte are kept; every other byte becomes "\x" and two lowercase hex digits. So "a/b c"
// gives "lp-a-b\x20c" and ".x" gives "lp-\x2ex". Unit names and the env file name all come from
// this mapping.
std::string unitBase(const std::string& serviceName) {
  std::string out = "lp-";
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < serviceName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(serviceName[i]);
    if (c == '/') {
      out += '-';
    } else if (std::isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string serviceUnit(const std::string& serviceName) {
  return unitBase(serviceName) + ".service";
}

std::string socketUnit(const std::string& serviceName) {
  return unitBase(serviceName) + ".socket";
}

// Wraps the word in double quotes for ExecStart, escaping quote and backslash and doubling "%" and
// "$" so systemd expands neither a specifier nor a variable; a"b$ becomes "a\"b$$". A word with
// control characters is refused, and quoted is left as it was.
bool quoteExecWord(const std::string& word, std::string& quoted) {
  if (hasControl(word)) return false;
  quoted = "\"";
  for (char c : word) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return true;
}

bool serviceUnitText(const ServiceDefinition& service, const std::string& envFile,
                     std::string& text) {
  // Refuses an empty name, a relative program or environment file path, and control characters in
  // any text that goes on a line; args, extra lines and dependencies are checked next, and text is
  // only assigned once all checks pass.
  if (service.name.empty() || hasControl(service.name) || hasControl(service.displayName) ||
      service.program.empty() || service.program.front() != '/' || envFile.empty() ||
      envFile.front() != '/' || hasControl(envFile))
    return false;
  std::string exec;
  if (!quoteExecWord(service.program, exec)) return false;
  for (const auto& arg : service.args) {
    std::string quoted;
    if (!quoteExecWord(arg, quoted)) return false;
    exec += ' ';
    exec += quoted;
  }
  for (const auto& line : service.extra)
    if (!validExtraLine(line)) return false;
  for (const auto& dep : service.dependsOn)
    if (dep.empty() || hasControl(dep)) return false;

  const std::string& description =
      service.displayName.empty() ? service.name : service.displayName;
  text = "# Service of Lumaport 3; written by its installer and removed with the service.\n";
  text += "[Unit]\nDescription=" + escapeSpecifiers(description) + "\n";
  // Wants= pulls each dependency in and After= orders the service behind it, yet the service still
  // starts if the dependency fails.
  for (const auto& dep : service.dependsOn) {
    const std::string unit = escapeSpecifiers(dependencyUnit(dep));
    text += "Wants=" + unit + "\nAfter=" + unit + "\n";
  }
  // Requires= binds the service to its own socket unit, named from the same service name
  // socketUnitText uses.
  if (service.socketActivated) {
    const std::string unit = escapeSpecifiers(socketUnit(service.name));
    text += "Requires=" + unit + "\nAfter=" + unit + "\n";
  }
  text += "\n[Service]\nType=simple\n";
  text += "ExecStart=" + exec + "\n";
  // "-": a service started without an argument may find no file at all.
  text += "EnvironmentFile=-" + escapeSpecifiers(envFile) + "\n";
  for (const auto& line : service.extra) text += line + "\n";
  text += "\n[Install]\nWantedBy=";
  // Must name the same target as layoutFor's wantedBy for the scope, because enableLink places its
  // links under that target's .wants folder when no manager runs.
  text += service.scope == ServiceScope::System ? "multi-user.target" : "default.target";
  text += "\n";
  return true;
}

bool socketUnitText(const ServiceDefinition& service, std::string& text) {
  // The socket path must be absolute, with no spaces or control characters; a service that is not
  // socket-activated gets false, since it has no socket unit.
  if (!service.socketActivated || service.socketPath.empty() ||
      service.socketPath.front() != '/' || hasControl(service.socketPath) ||
      service.socketPath.find(' ') != std::string::npos || hasControl(service.name) ||
      hasControl(service.displayName))
    return false;
  const std::string& description =
      service.displayName.empty() ? service.name : service.displayName;
  text = "# Listening socket of a Lumaport 3 service; removed with the service.\n";
  text += "[Unit]\nDescription=" + escapeSpecifiers(description) + " socket\n";
  text += "\n[Socket]\nListenStream=" + escapeSpecifiers(service.socketPath) + "\n";
  text += "SocketMode=0660\n";
  // With mode 0660, members of this group can connect to a system service's socket.
  if (service.scope == ServiceScope::System) text += "SocketGroup=lumaport\n";
  text += "Service=" + escapeSpecifiers(serviceUnit(service.name)) + "\n";
  text += "\n[Install]\nWantedBy=sockets.target\n";
  return true;
}

// An empty argument yields empty text and true, so start() writes an empty file that wipes any
// earlier argument. Otherwise the text is one line: x$y becomes the variable named by
// kServiceArgVariable, then ="x\$y".
bool environmentFileText(const std::string& argument, std::string& text) {
  if (hasControl(argument)) return false;
  text.clear();
  if (argument.empty()) return true;
  // Double quotes: systemd takes the value literally but for backslash escapes of these four.
  text = std::string(kServiceArgVariable) + "=\"";
  for (char c : argument) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') text += '\\';
    text += c;
  }
  text += "\"\n";
  return true;
}

// Scans "systemctl show" output line by line for "property=" and returns the rest of the line.
// With "ActiveState=active\nLoadState=loaded" and "LoadState" it gives "loaded". A line
// "LoadStateX=..." does not match, and a missing property gives an empty string, as "LoadState="
// does.
std::string showProperty(const std::string& output, std::string_view property) {
  size_t begin = 0;
  while (begin < output.size()) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + begin, end - begin);
    if (line.size() > property.size() && line.starts_with(property) && line[property.size()] == '=')
      return std::string(line.substr(property.size() + 1));
    begin = end + 1;
  }
  return {};
}

// LoadState wins, so a masked or missing unit counts as not installed whatever its ActiveState;
// "reloading" counts as running, and any ActiveState not listed gives Unknown.
ServiceState parseShowOutput(const std::string& output) {
  const std::string active = showProperty(output, "ActiveState");
  const std::string load = showProperty(output, "LoadState");
  if (load == "not-found" || load == "masked") return ServiceState::NotInstalled;
  if (active == "active" || active == "reloading") return ServiceState::Running;
  if (active == "activating") return ServiceState::Starting;
  if (active == "deactivating") return ServiceState::Stopping;
  if (active == "inactive" || active == "failed") return ServiceState::Stopped;
  return ServiceState::Unknown;
}

// With no relocation root the layout names the real systemd folders. With one, the folders sit
// under that root and managerAvailable is false, so systemctl() fails with ENOTSUP and enabling is
// done by enableLink's symlinks instead.
Layout layoutFor(ServiceScope scope) {
  Layout l;
  const paths::Path root = paths::relocationRoot();
  if (scope == ServiceScope::System) {
    l.wantedBy = "multi-user.target";
    l.systemctl = {"systemctl"};
    if (root.empty()) {
      l.unitFolder = "/etc/systemd/system";
      // Root-only: what stands in it enters a root service's environment.
      l.envFolder = "/run/lumaport-services";
      l.strictEnvFolder = true;
      // Install fails with EHOSTDOWN when this folder is missing; layouts that leave runningMarker
      // empty skip that check.
      l.runningMarker = "/run/systemd/system";
    } else {
      l.unitFolder = root / "machine/systemd/system";
      l.envFolder = root / "machine/run/services";
      l.managerAvailable = false;
    }
  } else {
    l.wantedBy = "default.target";
    l.systemctl = {"systemctl", "--user"};
    l.envFolder = paths::runtime() / "services";
    l.strictEnvFolder = true;
    if (root.empty()) {
      // XDG_CONFIG_HOME is used only when it is an absolute path; an unset or relative value falls
      // back to .config in the home folder.
      const char* config = std::getenv("XDG_CONFIG_HOME");
      paths::Path base = (config && config[0] == '/') ? paths::Path(config)
                                                      : paths::home() / ".config";
      l.unitFolder = base / "systemd/user";
    } else {
      // Relocated user units ignore XDG_CONFIG_HOME and always sit under the home folder's
      // .config.
      l.unitFolder = paths::home() / ".config/systemd/user";
      l.managerAvailable = false;
    }
  }
  return l;
}

SystemdServiceControl::SystemdServiceControl(ProcessRunner& runner, Layout system, Layout user)
    : runner_(runner), system_(std::move(system)), user_(std::move(user)) {}

// The system folder is checked first, so a name with a unit file in both scopes is treated as a
// system service. A name found in neither returns null with errno ENOENT. scope may be null.
const Layout* SystemdServiceControl::find(const std::string& name, ServiceScope* scope) const {
  const std::string unit = serviceUnit(name);
  std::error_code ec;
  if (std::filesystem::is_regular_file(system_.unitFolder / unit, ec)) {
    if (scope) *scope = ServiceScope::System;
    return &system_;
  }
  if (std::filesystem::is_regular_file(user_.unitFolder / unit, ec)) {
    if (scope) *scope = ServiceScope::User;
    return &user_;
  }
  errno = ENOENT;
  return nullptr;
}

// The first element of layout.systemctl is the program, and the rest go before args; the user
// layout with {"start", u} runs systemctl with "--user start u". A runner failure keeps the
// runner's errno, and a non-zero exit code becomes EIO.
bool SystemdServiceControl::systemctl(const Layout& layout, std::vector<std::string> args,
                                      std::string* output) {
  if (!layout.managerAvailable) {
    errno = ENOTSUP;
    return false;
  }
  std::vector<std::string> all(layout.systemctl.begin() + 1, layout.systemctl.end());
  all.insert(all.end(), args.begin(), args.end());
  int code = -1;
  if (!runner_.run(layout.systemctl.front(), all, output, &code)) return false;
  if (code != 0) {
    errno = EIO;
    return false;
  }
  return true;
}

// What "systemctl enable" does for a unit with WantedBy=, for the relocated layout.
bool SystemdServiceControl::enableLink(const Layout& layout, const std::string& unit,
                                       bool enable) {
  // For the user layout the link is <unitFolder>/default.target.wants/<unit>, pointing at the unit
  // file's full path.
  const paths::Path wants = layout.unitFolder / (layout.wantedBy + ".wants");
  const paths::Path link = wants / unit;
  std::error_code ec;
  if (!enable) {
    std::filesystem::remove(link, ec);
    return !ec;
  }
  if (!paths::ensureFolder(wants, 0755)) return false;
  // Any existing symlink counts as enabled, whatever its target; removing a link that does not
  // exist is not an error.
  if (std::filesystem::is_symlink(link, ec)) return true;
  std::filesystem::create_symlink(layout.unitFolder / unit, link, ec);
  return !ec;
}

bool SystemdServiceControl::install(const ServiceDefinition& service) {
  const Layout& layout = service.scope == ServiceScope::System ? system_ : user_;
  // find() looks in both scopes, so a name installed in either one is refused with EEXIST, even
  // when installing into the other.
  if (find(service.name)) {
    errno = EEXIST;
    return false;
  }
  const std::string unit = serviceUnit(service.name);
  const std::string envFile = (layout.envFolder / (unitBase(service.name) + ".env")).string();
  std::string unitText, socketText;
  if (!serviceUnitText(service, envFile, unitText) ||
      (service.socketActivated && !socketUnitText(service, socketText))) {
    errno = EINVAL;
    return false;
  }
  std::error_code ec;
  if (!layout.runningMarker.empty() && !std::filesystem::is_directory(layout.runningMarker, ec)) {
    errno = EHOSTDOWN;  // no service manager runs: it would never load the unit
    return false;
  }
  if (!paths::ensureFolder(layout.unitFolder, 0755)) return false;
  const paths::Path socketFile = layout.unitFolder / socketUnit(service.name);
  // The socket unit is written first; if the service unit then cannot be written, the socket file
  // is removed so no half-installed pair is left.
  if (service.socketActivated && !files::writeAtomically(socketFile, socketText, 0644))
    return false;
  if (!files::writeAtomically(layout.unitFolder / unit, unitText, 0644)) {
    std::filesystem::remove(socketFile, ec);
    return false;
  }
  if (registerUnits(layout, service)) return true;
  // A half-made service would make every later install fail with EEXIST: none is left.
  const int error = errno;
  // remove() may change errno, so the error from registerUnits is saved and restored around it.
  remove(service.name);
  errno = error;
  return false;
}

// Without a manager only the enable link is made, and only for automatic start. With one,
// daemon-reload must run first so systemd sees the new files before enable, and a socket-activated
// service's socket is also enabled and started.
bool SystemdServiceControl::registerUnits(const Layout& layout, const ServiceDefinition& service) {
  const std::string unit = serviceUnit(service.name);
  if (!layout.managerAvailable)
    return service.start != ServiceStart::Automatic || enableLink(layout, unit, true);
  if (!systemctl(layout, {"daemon-reload"})) return false;
  if (service.start == ServiceStart::Automatic && !systemctl(layout, {"enable", unit}))
    return false;
  // Listening from now on, so the first client starts the service.
  return !service.socketActivated || systemctl(layout, {"enable", "--now", socketUnit(service.name)});
}

// Works on the unit find() picks, so system scope wins if both exist. Stop and disable failures
// are ignored, and so is the env file's removal; the result reports only whether the unit files
// were deleted. The final daemon-reload makes the running manager drop the unit.
bool SystemdServiceControl::remove(const std::string& name) {
  const Layout* layout = find(name);
  if (!layout) return false;
  const std::string unit = serviceUnit(name);
  const std::string socket = socketUnit(name);
  std::error_code ec;
  const bool hasSocket = std::filesystem::exists(layout->unitFolder / socket, ec);
  if (layout->managerAvailable) {
    // Stop first, as deleting a service does on Windows; a unit that will not stop is
    // still removed.
    if (hasSocket) systemctl(*layout, {"disable", "--now", socket});
    systemctl(*layout, {"disable", "--now", unit});
  } else {
    enableLink(*layout, unit, false);
  }
  // filesystem::remove returns false for a file already gone, so a missing unit file also makes
  // the result false.
  bool ok = std::filesystem::remove(layout->unitFolder / unit, ec) && !ec;
  if (hasSocket) ok = std::filesystem::remove(layout->unitFolder / socket, ec) && ok;
  std::filesystem::remove(layout->envFolder / (unitBase(name) + ".env"), ec);
  if (layout->managerAvailable) systemctl(*layout, {"daemon-reload"});
  return ok;
}

// A running, starting or stopping service gets EBUSY. Only Stopped goes on; Unknown or
// NotInstalled fails without setting errno here.
bool SystemdServiceControl::start(const std::string& name, const std::string& argument) {
  const Layout* layout = find(name);
  if (!layout) return false;
  if (!layout->managerAvailable) {
    errno = ENOTSUP;
    return false;
  }
  const ServiceState state = query(name);
  if (state == ServiceState::Running || state == ServiceState::Starting ||
      state == ServiceState::Stopping) {
    errno = EBUSY;  // ERROR_SERVICE_ALREADY_RUNNING
    return false;
  }
  if (state != ServiceState::Stopped) return false;
  std::string envText;
  if (!environmentFileText(argument, envText)) {
    errno = EINVAL;
    return false;
  }
  // Written on every start, so an earlier argument never reaches a later start.
  const bool userScope = layout == &user_;
  // User env folders are made 0700 and system ones 0755. A strict folder is then checked with
  // lstat, so a symlink, a folder owned by another user, or one writable by group or others gives
  // EPERM before anything is written.
  if (!paths::ensureFolder(layout->envFolder, userScope ? 0700 : 0755)) return false;
  if (layout->strictEnvFolder) {
    struct stat st {};
    if (lstat(layout->envFolder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
      errno = EPERM;
      return false;
    }
  }
  if (!files::writeAtomically(layout->envFolder / (unitBase(name) + ".env"), envText, 0644))
    return false;
  // The env file is written before systemctl start because the unit reads EnvironmentFile when it
  // starts.
  return systemctl(*layout, {"start", serviceUnit(name)});
}

bool SystemdServiceControl::stop(const std::string& name) {
  const Layout* layout = find(name);
  if (!layout) return false;
  return systemctl(*layout, {"stop", serviceUnit(name)});
}

bool SystemdServiceControl::control(const std::string& name, int code) {
  ServiceScope scope;
  // The range matches parseControlCommand's, so any code sent here parses at the other end; 200 is
  // sent as "control 200".
  if (code < 128 || code > 255) {
    errno = EINVAL;
    return false;
  }
  if (!find(name, &scope)) return false;
  return sendCommand(serviceControlSocket(name, scope), controlCommand(code));
}

bool SystemdServiceControl::setStartType(const std::string& name, ServiceStart start) {
  const Layout* layout = find(name);
  if (!layout) return false;
  const std::string unit = serviceUnit(name);
  const bool enable = start == ServiceStart::Automatic;
  // Automatic enables the unit; any other start type disables it.
  if (!layout->managerAvailable) return enableLink(*layout, unit, enable);
  return systemctl(*layout, {enable ? "enable" : "disable", unit});
}

ServiceState SystemdServiceControl::query(const std::string& name) {
  const Layout* layout = find(name);
  if (!layout) return ServiceState::NotInstalled;
  // With no manager nothing can be running, so an installed service is reported stopped.
  if (!layout->managerAvailable) return ServiceState::Stopped;
  std::string output;
  if (!systemctl(*layout, {"show", "-p", "ActiveState,LoadState", serviceUnit(name)}, &output))
    return ServiceState::Unknown;
  return parseShowOutput(output);
}

// Reports why a service is not usable: a missing unit file (noting a missing system
// runningMarker), a unit the manager cannot be asked about or has not loaded, or neither the
// service nor its socket enabled. why is set only when false is returned.
bool SystemdServiceControl::checkRegistered(const std::string& name, std::string& why) {
  const Layout* layout = find(name);
  std::error_code ec;
  if (!layout) {
    why = "its unit file " + serviceUnit(name) + " is missing";
    if (!system_.runningMarker.empty() && !std::filesystem::is_directory(system_.runningMarker, ec))
      why += " (no service manager runs here: " + system_.runningMarker.string() + " is missing)";
    return false;
  }
  const std::string unit = serviceUnit(name);
  const std::string socket = socketUnit(name);
  const bool hasSocket = std::filesystem::is_regular_file(layout->unitFolder / socket, ec);
  if (!layout->managerAvailable) return true;  // relocated: no manager to ask
  bool enabled = false;
  // The service, and its socket when there is one, must both be loaded, but one of them being
  // enabled is enough; a disabled service with an enabled socket passes.
  for (const std::string& u : hasSocket ? std::vector<std::string>{unit, socket} : std::vector<std::string>{unit}) {
    std::string output;
    if (!systemctl(*layout, {"show", "-p", "LoadState,UnitFileState", u}, &output)) {
      why = "the service manager cannot be asked about " + u + " (" + std::strerror(errno) + ")";
      return false;
    }
    if (showProperty(output, "LoadState") != "loaded") {
      why = "the service manager has not loaded " + u;
      return false;
    }
    enabled = enabled || showProperty(output, "UnitFileState") == "enabled";
  }
  if (!enabled) why = unit + " is not enabled" + (hasSocket ? ", nor " + socket : std::string());
  return enabled;
}

// Builds a controller from the current system and user layouts for this one check.
bool checkRegistered(const std::string& name, std::string& why) {
  SystemdServiceControl control(systemProcessRunner(), layoutFor(ServiceScope::System),
                                layoutFor(ServiceScope::User));
  return control.checkRegistered(name, why);
}

}  // namespace systemd

namespace {

// Takes the layouts afresh on every call, so a change of LUMAPORT_ROOT is followed.
class SystemServiceControl : public ServiceControl {
 public:
  bool install(const ServiceDefinition& service) override { return now().install(service); }
  bool remove(const std::string& name) override { return now().remove(name); }
  bool start(const std::string& name, const std::string& argument) override {
    return now().start(name, argument);
  }
  bool stop(const std::string& name) override { return now().stop(name); }
  bool control(const std::string& name, int code) override { return now().control(name, code); }
  bool setStartType(const std::string& name, ServiceStart start) override {
    return now().setStartType(name, start);
  }
  ServiceState query(const std::string& name) override { return now().query(name); }

 private:
  // Returned by value and used for a single call, so every call sees the layouts as they are now.
  static systemd::SystemdServiceControl now() {
    return systemd::SystemdServiceControl(systemProcessRunner(),
                                          systemd::layoutFor(ServiceScope::System),
                                          systemd::layoutFor(ServiceScope::User));
  }
};

}  // namespace

// One instance for the whole process, made on first use.
ServiceControl& systemServiceControl() {
  static SystemServiceControl control;
  return control;
}

}  // namespace lp
