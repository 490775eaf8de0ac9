/*
 * Test doubles that record what the code under test asks of processes, the desktop and the service
 * manager. RecordingProcessRunner logs each call through answer and replies with the responder's
 * result or the fixed result, handing out FakeChild objects with rising pids. FakeServiceControl
 * keeps a map of services, checks each operation against it and records the call with its outcome.
 * RecordingDesktopOpener logs documents and addresses and refuses any address that isWebUrl
 * rejects.
 */
#include "fakes.h"

#include <algorithm>

#include <cerrno>

namespace lp::test {

namespace {

// A child whose wait reports its fixed exit code at once, or returns false every time when ends is
// false; the timeout argument is ignored.
class FakeChild : public ChildProcess {
 public:
  FakeChild(int pid, bool ends, int code) : pid_(pid), ends_(ends), code_(code) {}
  bool wait(int, int* exitCode) override {
    if (!ends_) return false;
    if (exitCode) *exitCode = code_;
    return true;
  }
  int pid() const override { return pid_; }

 private:
  int pid_;
  bool ends_;
  int code_;
};

}  // namespace

RecordingProcessRunner::Result RecordingProcessRunner::answer(const Call& call) {
  calls.push_back(call);
  // A responder, when set, decides each call; otherwise every call gets the same result.
  return responder ? responder(call) : result;
}

std::unique_ptr<ChildProcess> RecordingProcessRunner::start(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const std::string& workingFolder,
                                                            bool lowPriority) {
  // The two trailing flags tell the entry points apart: start sets neither, startElevated the
  // first and run the second.
  Result r = answer({program, args, workingFolder, lowPriority, false, false});
  if (!r.started) {
    // A refused start looks like a missing program: null, with errno set to ENOENT.
    errno = ENOENT;
    return nullptr;
  }
  return std::make_unique<FakeChild>(nextPid_++, r.ends, r.exitCode);
}

std::unique_ptr<ChildProcess> RecordingProcessRunner::startElevated(
    const std::string& program, const std::vector<std::string>& args) {
  Result r = answer({program, args, {}, false, true, false});
  if (!r.started) {
    errno = ENOENT;
    return nullptr;
  }
  return std::make_unique<FakeChild>(nextPid_++, r.ends, r.exitCode);
}

bool RecordingProcessRunner::run(const std::string& program,
                                 const std::vector<std::string>& args, std::string* output,
                                 int* exitCode, int) {
  Result r = answer({program, args, {}, false, false, true});
  // A program that started but does not end is reported as a timeout, with ETIMEDOUT and false,
  // and output and exitCode are left untouched.
  if (!r.started || !r.ends) {
    errno = r.started ? ETIMEDOUT : ENOENT;
    return false;
  }
  if (output) *output = r.output;
  if (exitCode) *exitCode = r.exitCode;
  return true;
}

bool RecordingDesktopOpener::openDocument(const std::string& path) {
  documents.push_back(path);
  return succeeds;
}

std::optional<bool> RecordingDesktopOpener::hasDefaultApplication(const std::string& path) {
  // A path in pending has no answer yet (nullopt); of the other paths, only those in
  // withApplication have an application.
  if (std::find(pending.begin(), pending.end(), path) != pending.end()) return std::nullopt;
  return std::find(withApplication.begin(), withApplication.end(), path) != withApplication.end();
}

bool RecordingDesktopOpener::openUrl(const std::string& url) {
  // Refused addresses are logged apart and never reach urls.
  if (!isWebUrl(url)) {
    refused.push_back(url);
    return false;
  }
  urls.push_back(url);
  return succeeds;
}

namespace {
// Builds a Call with defaults for the operations that have no code or start type.
FakeServiceControl::Call makeCall(const char* op, const std::string& name,
                                  const std::string& argument = {}, int code = 0,
                                  ServiceStart start = ServiceStart::OnDemand) {
  FakeServiceControl::Call call;
  call.op = op;
  call.name = name;
  call.argument = argument;
  call.code = code;
  call.start = start;
  return call;
}
}  // namespace

// Every operation passes through here, so calls holds failed operations too, each with its result.
bool FakeServiceControl::record(Call call, bool result) {
  call.result = result;
  calls.push_back(std::move(call));
  return result;
}

bool FakeServiceControl::install(const ServiceDefinition& service) {
  Call call{"install", service.name, {}, 0, service.start};
  // An empty or already installed name fails; a new service starts out not running, with no
  // argument and no codes.
  if (failAll || service.name.empty() || services.count(service.name)) return record(call, false);
  services[service.name] = Service{service, false, service.start, {}, {}};
  return record(call, true);
}

bool FakeServiceControl::remove(const std::string& name) {
  Call call = makeCall("remove", name);
  if (failAll || !services.count(name)) return record(call, false);
  services.erase(name);  // a running service is stopped first
  return record(call, true);
}

bool FakeServiceControl::start(const std::string& name, const std::string& argument) {
  Call call = makeCall("start", name, argument);
  auto it = services.find(name);
  // Starting a service that is unknown or already running fails.
  if (failAll || it == services.end() || it->second.running) return record(call, false);
  it->second.running = true;
  it->second.lastArgument = argument;
  return record(call, true);
}

bool FakeServiceControl::stop(const std::string& name) {
  Call call = makeCall("stop", name);
  auto it = services.find(name);
  if (failAll || it == services.end() || !it->second.running) return record(call, false);
  it->second.running = false;
  return record(call, true);
}

bool FakeServiceControl::control(const std::string& name, int code) {
  Call call{"control", name, {}, code};
  auto it = services.find(name);
  // Only a running service accepts a code, and only from 128 to 255; e.g. 127 or 256 fail and are
  // recorded with false.
  if (failAll || it == services.end() || !it->second.running || code < 128 || code > 255)
    return record(call, false);
  it->second.codes.push_back(code);
  return record(call, true);
}

bool FakeServiceControl::setStartType(const std::string& name, ServiceStart start) {
  Call call{"setStartType", name, {}, 0, start};
  auto it = services.find(name);
  if (failAll || it == services.end()) return record(call, false);
  it->second.start = start;
  return record(call, true);
}

ServiceState FakeServiceControl::query(const std::string& name) {
  auto it = services.find(name);
  // failAll outranks every other state, and the query is recorded as failed only when the state is
  // Unknown.
  ServiceState state = failAll ? ServiceState::Unknown
                       : it == services.end() ? ServiceState::NotInstalled
                       : it->second.running   ? ServiceState::Running
                                              : ServiceState::Stopped;
  record(makeCall("query", name), state != ServiceState::Unknown);
  return state;
}

// Lets a test end a service as if by itself, without a recorded stop call.
void FakeServiceControl::serviceEnded(const std::string& name) {
  auto it = services.find(name);
  if (it != services.end()) it->second.running = false;
}

const FakeServiceControl::Service* FakeServiceControl::find(const std::string& name) const {
  auto it = services.find(name);
  // The pointer refers into the map and stays valid until that service is removed.
  return it == services.end() ? nullptr : &it->second;
}

}  // namespace lp::test
