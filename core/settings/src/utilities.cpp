/*
 * Starts and controls the recording monitor service through a caller's lp::ServiceControl, reports
 * a failed control through a replaceable signal, and reads the utilities root folder. Programs are
 * launched only from that root folder, with arguments split at blanks, either normally or elevated
 * with a bounded wait. AutoTransferHold keeps a process-wide count whose nonzero value answers
 * held().
 */
#include "settings/utilities.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fileprops/FileInfo.h"
#include "platform/named_object.h"
#include "platform/registry.h"
#include "text_value.h"

namespace {

// Guards failureBeep, which setRecMonitorFailureSignal may replace from any thread.
std::mutex beepMutex;
std::function<void()> failureBeep;

// Splits at spaces and tabs with no quoting. For example, -a  "x y" gives three words: -a, "x and
// y".
std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

}  // namespace

bool IsOldRecMonitorRunning() {
  return lp::NamedMutex::exists(
      "Orvane Lumaport 1.5 Korvo Zone recording monitor service runnning Mutex");
}

bool StartRecMonitorService(const char* argument, lp::ServiceControl& services) {
  return services.start(kRecMonitorServiceName, argument ? std::string(argument) : std::string());
}

bool ControlRecMonitorService(int code, lp::ServiceControl& services) {
  if (services.control(kRecMonitorServiceName, code)) return true;
  std::function<void()> beep;
  {
    std::lock_guard<std::mutex> lock(beepMutex);
    // The callback is copied under the lock and run outside it. This way a beep that calls
    // setRecMonitorFailureSignal cannot deadlock on the non-recursive mutex.
    beep = failureBeep;
  }
  if (beep) beep();
  return false;
}

bool SetRecMonitorStartType(bool automatic, lp::ServiceControl& services) {
  return services.setStartType(kRecMonitorServiceName, automatic ? lp::ServiceStart::Automatic
                                                                 : lp::ServiceStart::OnDemand);
}

bool ReadRootPath(char* buffer, size_t size) {
  const lp::reg::Key key =
      lp::reg::Key::open(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  // plainOnly accepts only REG_SZ, so an expandable path is rejected.
  return lp::settings::readTextValue(key, "ROOTPATH", buffer, size, true);
}

namespace {

// "<ROOTPATH>/<fileName>" and its arguments; false when ROOTPATH cannot be read, the name is
// not a plain file name or the path would not fit in 260 characters.
bool utilityCommand(const char* fileName, const char* parameters, std::string& program,
                    std::vector<std::string>& args, std::string& folder) {
  constexpr size_t kPathLimit = 260;
  char root[kPathLimit];
  if (fileName == nullptr || !ReadRootPath(root, sizeof root)) return false;
  const std::string_view name(fileName);
  // Only a program of the utilities folder itself may be started.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return false;
  }
  const size_t rootLength = std::strlen(root);
  // With a 250-character root and a 7-character name, 250 + 7 + 3 = 260 reaches the limit and is
  // refused.
  if (rootLength + name.size() + 3 >= kPathLimit) return false;
  folder = root;
  program = folder + "/" + std::string(name);
  args = splitAtBlanks(parameters ? parameters : "");
  return true;
}

}  // namespace

bool RunUtilityProgram(const char* fileName, const char* parameters, lp::ProcessRunner& runner) {
  return StartUtilityProgram(fileName, parameters, runner) != nullptr;
}

std::unique_ptr<lp::ChildProcess> StartUtilityProgram(const char* fileName,
                                                      const char* parameters,
                                                      lp::ProcessRunner& runner) {
  std::string program, folder;
  std::vector<std::string> args;
  if (!utilityCommand(fileName, parameters, program, args, folder)) return nullptr;
  return runner.start(program, args, folder);
}

bool RunUtilityElevated(const char* fileName, const char* parameters, bool asAdministrator,
                        lp::ProcessRunner& runner) {
  constexpr int kWaitMs = 120000;
  // pkexec's answers for a refused or failed authorisation.
  constexpr int kNotAuthorised = 126;
  constexpr int kNoAuthority = 127;
  std::string program, folder;
  std::vector<std::string> args;
  if (!utilityCommand(fileName, parameters, program, args, folder)) return false;
  // The two start paths are chosen by asAdministrator as written. Only the elevated path drops the
  // working folder.
  const auto child = asAdministrator ? runner.start(program, args, folder)
                                     : runner.startElevated(program, args);
  int exitCode = 0;
  // No child process, or no exit within two minutes, answers false. Any exit code other than the
  // two authorisation codes answers true, nonzero results included.
  if (!child || !child->wait(kWaitMs, &exitCode)) return false;
  return exitCode != kNotAuthorised && exitCode != kNoAuthority;
}

namespace lp::settings {

void setRecMonitorFailureSignal(std::function<void()> beep) {
  std::lock_guard<std::mutex> lock(beepMutex);
  failureBeep = std::move(beep);
}

// One counter for the whole process: each live AutoTransferHold adds one, and held() is true while
// any exists.
std::atomic<int> AutoTransferHold::count_{0};

AutoTransferHold::AutoTransferHold() { count_.fetch_add(1); }
AutoTransferHold::~AutoTransferHold() { count_.fetch_sub(1); }
bool AutoTransferHold::held() { return count_.load() > 0; }

}  // namespace lp::settings
