#include "autoplay/PlayQuench.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lp::autoplay {

namespace {

// Session-local named objects: every run holds the instance object; start and end decide
// under the guard.
constexpr char kInstanceName[] = "PlayQuench";
constexpr char kGuardName[] = "PlayQuench start and end";

struct QuietValue {
  const char* key;
  bool value;
};
// Quiet: never prompt or start programs, and open no folder window for a mounted medium.
constexpr QuietValue kQuiet[] = {{kAutorunNever, true}, {kAutomountOpen, false}};

using Values = std::map<std::string, bool>;

void say(const std::string& text) { std::fprintf(stderr, "PlayQuench: %s\n", text.c_str()); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// The saved values: one "<key>=true|false" line per key, both keys present.
std::optional<Values> readSaved() {
  std::string text;
  if (!lp::files::readAll(savedValuesFile(), text)) return std::nullopt;
  Values values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (value != "true" && value != "false") return std::nullopt;
    values[key] = value == "true";
  }
  for (const QuietValue& q : kQuiet)
    if (!values.contains(q.key)) return std::nullopt;
  return values;
}

bool writeSaved(const Values& values) {
  std::string text;
  for (const auto& [key, value] : values) text += key + "=" + boolText(value) + "\n";
  const std::filesystem::path file = savedValuesFile();
  return lp::paths::ensureFolder(file.parent_path()) &&
         lp::files::writeAtomically(file, text, 0600);
}

// Owns the guard while alive. Without a usable guard the run goes on alone.
std::unique_ptr<NamedMutex> holdGuard() {
  std::unique_ptr<NamedMutex> guard = NamedMutex::create(kGuardName, false);
  if (guard && guard->wait() == WaitResult::Failed) guard.reset();
  return guard;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ", ") + key;
  return text;
}

}  // namespace

std::filesystem::path savedValuesFile() { return lp::paths::appData() / "PlayQuench.saved"; }

PlayQuench::PlayQuench(AutoPlaySettings* settings) : settings_(settings) {}

PlayQuench::~PlayQuench() = default;

void PlayQuench::start() {
  if (!settings_) {
    say("this desktop has no media-handling settings (org.gnome.desktop.media-handling); "
        "AutoPlay is left as it is");
    return;
  }
  std::unique_ptr<NamedMutex> guard = holdGuard();
  started_ = true;
  instance_ = NamedMutex::create(kInstanceName, false);
  std::error_code ec;
  const bool savedBefore = std::filesystem::exists(savedValuesFile(), ec);
  if (savedBefore && readSaved()) {
    saved_ = true;  // another run's, or left by a run that did not end: the user's values
  } else {
    if (savedBefore) say("the saved values in " + savedValuesFile().string() +
                         " cannot be read; the present ones are saved instead");
    Values values;
    for (const QuietValue& q : kQuiet) {
      if (!settings_->read(q.key, values[q.key])) {
        say(std::string("cannot read ") + q.key + "; AutoPlay is left as it is");
        return;
      }
    }
    if (!writeSaved(values)) {
      say("cannot save the present values in " + savedValuesFile().string() + " (" +
          std::strerror(errno) + "); AutoPlay is left as it is");
      return;
    }
    saved_ = true;
  }
  SetLegacyAutorunHandler(false);
}

void PlayQuench::mediumArrived() { SetLegacyAutorunHandler(false); }

int PlayQuench::finish() {
  if (!started_) return 0;  // never started, or nothing to do on this desktop
  started_ = false;
  std::unique_ptr<NamedMutex> guard = holdGuard();
  // Without an instance object of our own (no usable lock folder) the run counts as alone.
  const bool registered = instance_ != nullptr;
  instance_.reset();
  if (registered && NamedMutex::exists(kInstanceName)) return 0;  // another run keeps them quiet
  return SetLegacyAutorunHandler(true) ? 0 : 1;
}

bool PlayQuench::SetLegacyAutorunHandler(bool restore) {
  if (!settings_) return true;  // nothing is written on such a desktop
  return restore ? restoreSaved() : makeQuiet();
}

bool PlayQuench::makeQuiet() {
  if (!saved_) return false;  // the user's values are not safe: change nothing
  std::vector<std::string> refused;
  for (const QuietValue& q : kQuiet) {
    bool now = false;
    if (settings_->read(q.key, now) && now == q.value) continue;
    if (!settings_->write(q.key, q.value)) refused.push_back(q.key);
  }
  if (!refused.empty()) say("the desktop refused to make AutoPlay quiet (" + joined(refused) + ")");
  return refused.empty();
}

bool PlayQuench::restoreSaved() {
  const std::optional<Values> values = readSaved();
  if (!values) {
    if (!saved_) return true;  // nothing was ever changed
    say("the saved values in " + savedValuesFile().string() +
        " are gone or damaged; AutoPlay cannot be given back");
    return false;
  }
  std::vector<std::string> refused;
  for (const auto& [key, value] : *values) {
    bool now = false;
    if (settings_->read(key, now) && now == value) continue;
    if (!settings_->write(key, value)) refused.push_back(key);
  }
  if (!refused.empty()) {
    say("the desktop refused to give back the AutoPlay values (" + joined(refused) +
        "); they stay saved in " + savedValuesFile().string() + " for the next start");
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::remove(savedValuesFile(), ec) && ec)
    say("cannot remove " + savedValuesFile().string() + ": " + ec.message());
  return true;
}

int runPlayQuench(PlayQuench& quench, MediumArrivals& arrivals, int stopFd) {
  quench.start();
  QEventLoop loop;
  QTimer arrivalPoll;
  arrivalPoll.setInterval(kArrivalPollMs);
  QObject::connect(&arrivalPoll, &QTimer::timeout, [&] {
    if (arrivals.poll()) quench.mediumArrived();
  });
  arrivalPoll.start();
  QSocketNotifier stop(stopFd, QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  loop.exec();
  return quench.finish();
}

int playQuenchMain(int argc, char** argv) {
  // Blocked before any thread exists, so every thread inherits the mask and the signals wait
  // in the signalfd for the event loop; one that comes during the start is handled after it.
  sigset_t ends;
  sigemptyset(&ends);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, signal);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  const int endFd = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
  if (endFd < 0) {
    say(std::string("cannot wait for the end signals: ") + std::strerror(errno));
    return 1;
  }
  QCoreApplication app(argc, argv);
  std::unique_ptr<AutoPlaySettings> settings = openDesktopAutoPlaySettings();
  lp::drives::DriveTable drives;
  DriveTableArrivals arrivals(drives);
  PlayQuench quench(settings.get());
  return runPlayQuench(quench, arrivals, endFd);
}

}  // namespace lp::autoplay
