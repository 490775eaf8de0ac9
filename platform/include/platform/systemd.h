// The systemd back end of ServiceControl: one unit per service, system or user units.
// The unit texts are made by pure functions so that they are checked without a service manager.
#pragma once

#include "platform/process.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lp::systemd {

// Unit base name of a service: "lp-" and the name escaped as systemd-escape does
// ("Lumaport SCSI" gives "lp-Lumaport\x20SCSI"), so every service name maps to one unit.
std::string unitBase(const std::string& serviceName);
std::string serviceUnit(const std::string& serviceName);  // "<base>.service"
std::string socketUnit(const std::string& serviceName);   // "<base>.socket"

// One word of an ExecStart= line, quoted so that systemd hands it over unchanged (no
// splitting, no "$" or "%" expansion). False when the word holds a control character.
bool quoteExecWord(const std::string& word, std::string& quoted);

// Text of the service unit; envFile is the per-start environment file. False when a field
// cannot be written safely (control characters, a relative program path, a malformed line).
bool serviceUnitText(const ServiceDefinition& service, const std::string& envFile,
                     std::string& text);
// Text of the listening socket unit of a socket-activated service (group "lumaport", 0660).
bool socketUnitText(const ServiceDefinition& service, std::string& text);
// Text of the per-start environment file carrying the start argument (empty: no argument).
// False when the argument holds a control character.
bool environmentFileText(const std::string& argument, std::string& text);
// The value of one property in the output of "systemctl show -p …" (empty when absent).
std::string showProperty(const std::string& output, std::string_view property);
// State from the output of "systemctl show -p ActiveState,LoadState".
ServiceState parseShowOutput(const std::string& output);

// Where the units of one scope live and how its manager is reached.
struct Layout {
  std::filesystem::path unitFolder;  // unit files
  std::filesystem::path envFolder;   // per-start environment files
  std::vector<std::string> systemctl;  // "systemctl" [, "--user"]
  std::string wantedBy;              // target an automatic service is wanted by
  // False when relocated below LUMAPORT_ROOT: units are written below the root, enabling is
  // the "<target>.wants" link, and the machine's service manager is never touched (start and
  // stop fail with ENOTSUP).
  bool managerAvailable = true;
  // A folder that exists only while the service manager runs (/run/systemd/system); empty when
  // not checked. Without it nothing is installed: no unit file would ever be loaded.
  std::filesystem::path runningMarker;
  // The environment folder must be owned by us and writable by nobody else, since anything
  // written there enters the service's environment.
  bool strictEnvFolder = false;
};
Layout layoutFor(ServiceScope scope);

// ServiceControl over systemd; every systemctl call goes through runner.
class SystemdServiceControl : public ServiceControl {
 public:
  SystemdServiceControl(ProcessRunner& runner, Layout system, Layout user);

  bool install(const ServiceDefinition& service) override;
  bool remove(const std::string& name) override;
  bool start(const std::string& name, const std::string& argument = {}) override;
  bool stop(const std::string& name) override;
  bool control(const std::string& name, int code) override;
  bool setStartType(const std::string& name, ServiceStart start) override;
  ServiceState query(const std::string& name) override;

  // Whether the service's units are loaded by the service manager and it starts as installed:
  // its own unit or its socket enabled (relocated, where no manager is asked: its unit file is
  // there). False with the reason otherwise.
  bool checkRegistered(const std::string& name, std::string& why);

 private:
  // The layout whose unit folder holds the service's unit; null (ENOENT) when not installed.
  const Layout* find(const std::string& name, ServiceScope* scope = nullptr) const;
  bool systemctl(const Layout& layout, std::vector<std::string> args, std::string* output = nullptr);
  bool enableLink(const Layout& layout, const std::string& unit, bool enable);
  // After the unit files are written: loads them and enables what starts the service.
  bool registerUnits(const Layout& layout, const ServiceDefinition& service);

  ProcessRunner& runner_;
  Layout system_;
  Layout user_;
};

// checkRegistered on the machine's own layouts.
bool checkRegistered(const std::string& name, std::string& why);

}  // namespace lp::systemd
