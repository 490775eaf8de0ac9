// Starting programs with an argument vector (fork and exec, never a shell), waiting for them,
// and opening documents and web pages through the desktop.
#include "platform/process.h"

#include "platform/default_apps.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace lp {

namespace {

constexpr size_t kMaxOutput = 1 << 20;

int statusToCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Children whose objects were dropped before they ended. A thread of its own waits on their
// pidfds and reaps each one as it ends, so none stays a zombie until something else happens;
// no SIGCHLD handler is installed, which would take exit codes from other waiters.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: its thread may still wait while the process's statics go. A forked
    // child (without exec) has no such thread and makes its own.
    static std::mutex mutex;
    static Reaper* reaper = nullptr;
    std::lock_guard lock(mutex);
    if (!reaper || reaper->owner_ != getpid()) reaper = new Reaper;
    return *reaper;
  }

  // Takes over the pidfd (or -1 where the kernel has none).
  void adopt(pid_t pid, int pidfd) {
    std::lock_guard lock(mutex_);
    children_.push_back({pid, pidfd});
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  Reaper() : owner_(getpid()), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      bool polling = false;  // a child without a pidfd is looked at every 100 ms
      {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](const Child& c) {
          int status = 0;
          const pid_t r = waitpid(c.pid, &status, WNOHANG);
          if (r == 0 || (r < 0 && errno == EINTR)) return false;
          if (c.pidfd >= 0) close(c.pidfd);
          return true;  // reaped, or not ours to wait for
        });
        for (const Child& c : children_) {
          if (c.pidfd >= 0) fds.push_back({c.pidfd, POLLIN, 0});
          else polling = true;
        }
      }
      poll(fds.data(), fds.size(), polling ? 100 : -1);
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
  }

  const pid_t owner_;
  const int wake_;
  std::mutex mutex_;
  std::vector<Child> children_;
  bool started_ = false;
};

class RealChild : public ChildProcess {
 public:
  explicit RealChild(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  }
  ~RealChild() override {
    int status = 0;
    if (!reaped_ && waitpid(pid_, &status, WNOHANG) == 0) {
      Reaper::instance().adopt(pid_, pidfd_);
    } else if (pidfd_ >= 0) {
      close(pidfd_);
    }
  }

  bool wait(int timeoutMs, int* exitCode) override {
    if (!reaped_ && !reap(timeoutMs)) return false;
    if (exitCode) *exitCode = code_;
    return true;
  }

  int pid() const override { return pid_; }

  void kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  bool tryReap(int flags) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      code_ = statusToCode(status);
      reaped_ = true;
      return true;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere): nothing left to wait for
      code_ = -1;
      reaped_ = true;
      return true;
    }
    return false;
  }

  bool reap(int timeoutMs) {
    if (timeoutMs < 0) return tryReap(0);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (tryReap(WNOHANG)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      }
    }
  }

  pid_t pid_;
  int pidfd_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

// The executable a bare name refers to, looked up in PATH as execvp would (before fork, so the
// child only makes system calls).
std::string resolveProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : std::string(".");
    std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return program;
}

// Forks and execs; stdoutFd, when not -1, becomes the child's standard output.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& folder, bool lowPriority, int stdoutFd) {
  const std::string path = resolveProgram(program);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failed chdir or exec through this pipe; a clean exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // Keep the report pipe above the fds the child sets up.
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (stdoutFd >= 0 && stdoutFd != STDOUT_FILENO) dup2(stdoutFd, STDOUT_FILENO);
    // No descriptor of ours (lock files, sockets) leaks into the program: a lock held
    // through an inherited descriptor would outlive this process.
    int keep = report[1];
    if (keep > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
    if (lowPriority) lowerOwnPriority();
    int err = 0;
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      err = errno;
    } else {
      execv(path.c_str(), argv.data());
      err = errno;
    }
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
  }
  return pid;
}

class SystemProcessRunner : public ProcessRunner {
 public:
  std::unique_ptr<ChildProcess> start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workingFolder, bool lowPriority) override {
    pid_t pid = spawn(program, args, workingFolder, lowPriority, -1);
    if (pid < 0) return nullptr;
    return std::make_unique<RealChild>(pid);
  }

  std::unique_ptr<ChildProcess> startElevated(const std::string& program,
                                              const std::vector<std::string>& args) override {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return start("pkexec", all, {}, false);
  }

  bool run(const std::string& program, const std::vector<std::string>& args,
           std::string* output, int* exitCode, int timeoutMs) override {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t pid = spawn(program, args, {}, false, out[1]);
    int e = errno;
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      errno = e;
      return false;
    }
    RealChild child(pid);
    std::string collected;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool timedOut = false;
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          timedOut = true;
          break;
        }
        wait = static_cast<int>(left);
      }
      pollfd p{out[0], POLLIN, 0};
      int r = poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        timedOut = r == 0;
        break;
      }
      char buf[4096];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (collected.size() < kMaxOutput)
        collected.append(buf, std::min<size_t>(n, kMaxOutput - collected.size()));
    }
    close(out[0]);
    int code = -1;
    int left = ChildProcess::kInfinite;
    if (timeoutMs >= 0)
      left = std::max<int>(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - Clock::now()).count()));
    if (timedOut || !child.wait(left, &code)) {
      child.kill();
      child.wait(ChildProcess::kInfinite, nullptr);
      errno = ETIMEDOUT;
      return false;
    }
    if (output) *output = std::move(collected);
    if (exitCode) *exitCode = code;
    return true;
  }
};

bool hasGui() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// A browser is set up: $BROWSER, or a default application for the address's scheme. Without
// one xdg-open and Qt still answer that they opened the page, while nothing shows.
bool hasWebBrowser(const QUrl& url) {
  const char* browser = std::getenv("BROWSER");
  return (browser && *browser) ||
         askDefaultApplication(systemProcessRunner(), "x-scheme-handler/" + url.scheme().toStdString());
}

// Hands a URL or file to the desktop: Qt when a GUI application runs, else xdg-open.
bool openThroughDesktop(const QUrl& url, const std::string& argument) {
  if (hasGui()) return QDesktopServices::openUrl(url);
  return systemProcessRunner().start("xdg-open", {argument}) != nullptr;
}

class SystemDesktopOpener : public DesktopOpener {
 public:
  bool openDocument(const std::string& path) override {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(absolute, ec)) return false;
    // An absolute path starts with "/", so xdg-open never reads it as an option.
    return openThroughDesktop(QUrl::fromLocalFile(QString::fromStdString(absolute.string())),
                              absolute.string());
  }

  bool openUrl(const std::string& url) override {
    if (!isWebUrl(url)) return false;
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return hasWebBrowser(address) && openThroughDesktop(address, url);
  }

  std::optional<bool> hasDefaultApplication(const std::string& path) override {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path),
                                                           QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    return systemDefaultApplications().answer(type.name().toStdString());
  }
};

}  // namespace

bool ProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                        std::string* output, int* exitCode, int timeoutMs) {
  auto child = start(program, args);
  if (!child) return false;
  if (output) output->clear();
  if (!child->wait(timeoutMs, exitCode)) {
    errno = ETIMEDOUT;
    return false;
  }
  return true;
}

void lowerOwnPriority() {
  setpriority(PRIO_PROCESS, 0, 19);
#ifdef SCHED_IDLE
  sched_param sp{};
  sched_setscheduler(0, SCHED_IDLE, &sp);
#endif
}

bool isWebUrl(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  auto schemeIs = [&](std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return url.compare(scheme.size(), 3, "://") == 0;
  };
  if (!schemeIs("http") && !schemeIs("https")) return false;
  QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty();
}

ProcessRunner& systemProcessRunner() {
  static SystemProcessRunner runner;
  return runner;
}

DesktopOpener& systemDesktopOpener() {
  static SystemDesktopOpener opener;
  return opener;
}

void openProgramLog(const char* ident, int facility) {
  openlog(ident, LOG_PID | (std::getenv("JOURNAL_STREAM") ? 0 : LOG_PERROR), facility);
}

}  // namespace lp
