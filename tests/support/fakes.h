// Recording fakes of the platform interfaces, for tests of their callers.
#pragma once

#include "platform/process.h"
#include "platform/sleep_inhibitor.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lp::test {

// Records every program start instead of starting anything.
class RecordingProcessRunner : public ProcessRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::string folder;
    bool lowPriority = false;
    bool elevated = false;  // through startElevated (program and args as the caller gave them)
    bool collected = false; // through run()
  };
  // What a call gives back.
  struct Result {
    bool started = true;  // false: start gives null, run gives false (errno ENOENT)
    bool ends = true;     // false: wait times out, run gives false (ETIMEDOUT)
    int exitCode = 0;
    std::string output;   // standard output for run()
  };

  std::unique_ptr<ChildProcess> start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workingFolder = {},
                                      bool lowPriority = false) override;
  std::unique_ptr<ChildProcess> startElevated(const std::string& program,
                                              const std::vector<std::string>& args) override;
  bool run(const std::string& program, const std::vector<std::string>& args,
           std::string* output, int* exitCode, int timeoutMs = 30000) override;

  std::vector<Call> calls;
  Result result;                                  // for every call without a responder
  std::function<Result(const Call&)> responder;   // when set, decides per call

 private:
  Result answer(const Call& call);
  int nextPid_ = 10000;
};

// Records what would be opened; refuses the URLs the real opener refuses.
class RecordingDesktopOpener : public DesktopOpener {
 public:
  bool openDocument(const std::string& path) override;
  bool openUrl(const std::string& url) override;
  std::optional<bool> hasDefaultApplication(const std::string& path) override;

  std::vector<std::string> documents;  // accepted documents
  std::vector<std::string> withApplication;  // names whose type has a default application
  std::vector<std::string> pending;    // names whose type the desktop has not answered yet
  std::vector<std::string> urls;       // accepted URLs
  std::vector<std::string> refused;    // URLs refused by the check
  bool succeeds = true;                // what the desktop answers for accepted ones
};

// The service control manager as an in-process state machine with the rules of the real one:
// a service must be installed before anything else, a running service cannot be started
// again, only a running service takes a stop or a control code.
class FakeServiceControl : public ServiceControl {
 public:
  struct Call {
    std::string op;  // "install", "remove", "start", "stop", "control", "setStartType", "query"
    std::string name;
    std::string argument;  // start
    int code = 0;          // control
    ServiceStart start = ServiceStart::OnDemand;  // install, setStartType
    bool result = false;
  };
  struct Service {
    ServiceDefinition definition;
    bool running = false;
    ServiceStart start = ServiceStart::OnDemand;
    std::string lastArgument;
    std::vector<int> codes;  // control codes received
  };

  bool install(const ServiceDefinition& service) override;
  bool remove(const std::string& name) override;
  bool start(const std::string& name, const std::string& argument = {}) override;
  bool stop(const std::string& name) override;
  bool control(const std::string& name, int code) override;
  bool setStartType(const std::string& name, ServiceStart start) override;
  ServiceState query(const std::string& name) override;

  // The service ends by itself (as after control code 128).
  void serviceEnded(const std::string& name);
  const Service* find(const std::string& name) const;

  std::vector<Call> calls;
  std::map<std::string, Service> services;
  bool failAll = false;  // the manager refuses everything (no rights)

 private:
  bool record(Call call, bool result);
};

// Keeps the locks in memory and counts every one taken, so a test sees when the machine was
// kept awake.
class FakeSleepInhibitor : public SleepInhibitor {
 public:
  bool take(Lock lock, const std::string& why) override {
    std::lock_guard guard(mutex_);
    if (!held_[lock]) ++taken[lock];
    held_[lock] = true;
    return true;
  }
  void release(Lock lock) override {
    std::lock_guard guard(mutex_);
    held_[lock] = false;
  }
  bool held(Lock lock) const override {
    std::lock_guard guard(mutex_);
    const auto found = held_.find(lock);
    return found != held_.end() && found->second;
  }
  std::map<Lock, int> taken;

 private:
  mutable std::mutex mutex_;
  std::map<Lock, bool> held_;
};

}  // namespace lp::test
