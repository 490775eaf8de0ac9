/*
 * Implements the test helpers declared in test_support.h. Most of them make something in the
 * constructor and undo it in the destructor, so a test's scope bounds it: temporary folders, a
 * relocated LUMAPORT_ROOT, a FIFO that serves fixed bytes to each reader, redirected stderr and an
 * exFAT FUSE mount on a loop device. Forked children run a function as another account, wait
 * behind a gate, or take something (such as a store transaction) and hold it until released.
 * Set-up failures that leave nothing to test throw, while missing prerequisites for the mount
 * become a skip reason.
 */
#include "test_support.h"

#include "platform/accounts.h"
#include "platform/drive_table.h"
#include "platform/resources.h"
#include "platform/shared_names.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

namespace lp::test {

QUrl fileUrlOfBytes(const std::string& path) {
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

namespace {
// Throws instead of returning empty, so no fixture runs against a missing folder.
std::filesystem::path makeTempFolder(const char* pattern) {
  std::string tmpl = (std::filesystem::temp_directory_path() / pattern).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}
}  // namespace

ServingFifo::ServingFifo(const std::filesystem::path& file, std::string bytes)
    : file_(file), bytes_(std::move(bytes)) {
  // The server thread starts only once the FIFO exists.
  if (::mkfifo(file_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  server_ = std::thread([this] { serve(); });
}

ServingFifo::~ServingFifo() {
  // Set before the waking open below, so the server skips the write and leaves its loop.
  stop_ = true;
  // Ends a wait for a reader in the open; this reader reads nothing and goes after the join.
  const int reader = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  server_.join();
  if (reader >= 0) ::close(reader);
  std::filesystem::remove(file_);
}

// Each pass serves one reader: the open blocks until a reader arrives, the bytes are written once,
// and the close gives that reader its end of file. SIGPIPE is blocked only in this thread.
void ServingFifo::serve() {
  // A reader gone before the bytes are written ends that write with EPIPE, not the process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  while (!stop_) {
    const int writer = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (writer < 0) {
      // An interrupted open is retried; any other failure, such as a removed FIFO, ends the
      // server.
      if (errno == EINTR) continue;
      return;
    }
    // Never held by a reader that does not read (the writes of a reader still there when the
    // next open finds it pile up in its pipe): what does not fit is dropped. The close gives a
    // reader that reads its end of file.
    ::fcntl(writer, F_SETFL, O_NONBLOCK);
    // Skips the write for the destructor's own reader.
    if (!stop_) (void)::write(writer, bytes_.data(), bytes_.size());
    ::close(writer);
  }
}

// The folder is made first, so a throw leaves LUMAPORT_ROOT untouched.
ScopedRoot::ScopedRoot() : root_(makeTempFolder("lp-root-XXXXXX")) {
  if (const char* old = std::getenv("LUMAPORT_ROOT")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("LUMAPORT_ROOT", root_.c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  // Puts back the earlier value, or unsets it, so nested roots unwind in reverse order.
  if (hadPrevious_)
    setenv("LUMAPORT_ROOT", previous_.c_str(), 1);
  else
    unsetenv("LUMAPORT_ROOT");
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(root_, ec);
}

TempFolder::TempFolder() : path_(makeTempFolder("lp-tmp-XXXXXX")) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::filesystem::path installCard(const std::filesystem::path& folder) {
  // A folder named E below folder is installed as the only drive, in place of the empty table
  // test_main sets before each test.
  const std::filesystem::path card = folder / "E";
  std::filesystem::create_directories(card);
  lp::drives::Drive e;
  e.letter = 'E';
  e.label = "CARD";
  e.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  return card;
}

std::string sourceFolder() {
  const char* source = std::getenv("LP_SOURCE_DIR");
  return source ? source : "";
}

// Needs both variables; the bundle is loaded once per process and later calls reuse it.
bool useProgramBundle() {
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  if (!bin || sourceFolder().empty()) return false;
  if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin));
  return true;
}

// A private mount namespace with / made recursively private keeps the mounts below inside this
// process. Writes to /etc then go to an overlay's upper layer in a memory file system. Without
// root the unshare fails and the result is false.
bool usePrivateAccountFiles() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  char scratch[] = "/tmp/lp-test-etc-XXXXXX";
  if (!::mkdtemp(scratch)) return false;
  const std::string upper = std::string(scratch) + "/upper", work = std::string(scratch) + "/work";
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  const bool mounted = ::mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") == 0;
  const bool overlaid = mounted && ::mkdir(upper.c_str(), 0755) == 0 && ::mkdir(work.c_str(), 0700) == 0 &&
                        ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
  // The overlay keeps its memory file system alive; its name in /tmp is no longer needed.
  if (mounted) ::umount2(scratch, MNT_DETACH);
  ::rmdir(scratch);
  return overlaid;
}

// The child ends through _exit with fn's result; the parent gets the pid, or -1 when fork fails.
int forkChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

namespace {

// Runs a shell command (/usr/sbin and /sbin searched too); its standard output, or nothing when it
// failed.
std::optional<std::string> commandOutput(const std::string& command) {
  // Standard error is dropped; a non-zero exit gives nullopt. Trailing newlines are stripped, so
  // "/dev/loop3\n" gives "/dev/loop3".
  FILE* pipe = ::popen(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// By default the card's files belong to the effective user and group, with umask 022.
ScopedFuseExfat::ScopedFuseExfat(const std::filesystem::path& folder)
    : ScopedFuseExfat(folder, "uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()) +
                                  ",umask=022") {}

ScopedFuseExfat::ScopedFuseExfat(const std::filesystem::path& folder, const std::string& options)
    : mount_(folder / "mnt") {
  // Made even when the mount is skipped, so the path exists either way.
  std::filesystem::create_directories(mount_);
  if (::geteuid() != 0) {
    skipReason_ = "mounting needs root";
    return;
  }
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!commandOutput(std::string("command -v ") + tool)) {
      skipReason_ = std::string(tool) + " is not installed (packages exfat-fuse, exfatprogs)";
      return;
    }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    skipReason_ = "no /dev/fuse";
    return;
  }
  const std::filesystem::path image = folder / "card.img";
  std::ofstream(image).close();
  // 32 << 20 is 33554432 bytes, a 32 MiB image.
  std::filesystem::resize_file(image, 32 << 20);
  if (!commandOutput("mkfs.exfat '" + image.string() + "'")) {
    skipReason_ = "mkfs.exfat failed";
    return;
  }
  // -f --show takes a free loop device and prints its name.
  const std::optional<std::string> loop = commandOutput("losetup -f --show '" + image.string() + "'");
  if (!loop || loop->empty()) {
    skipReason_ = "no loop device can be set up here";
    return;
  }
  loop_ = *loop;
  if (!commandOutput("mount.exfat-fuse " + (options.empty() ? "" : "-o " + options + " ") + "'" + loop_ + "' '" +
                     mount_.string() + "'"))
    skipReason_ = "the FUSE mount failed (no FUSE in this sandbox?)";
}

ScopedFuseExfat::~ScopedFuseExfat() {
  // Unmounts only when the mount went through; the loop device is detached whenever one was set
  // up, even after a failed mount.
  if (skipReason_.empty()) commandOutput("umount '" + mount_.string() + "'");
  if (!loop_.empty()) commandOutput("losetup -d '" + loop_ + "'");
}

// Like a shell, a signal gives 128 plus its number: SIGKILL (9) gives 137. A waitpid failure gives
// -1.
int waitChild(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Groups, then group id, then user id: the first two need privilege that dropping the user id
// takes away. The uid doubles as the gid, and a non-member gets no supplementary groups.
bool becomeAccount(uid_t uid, bool member) {
  gid_t group = static_cast<gid_t>(-1);
  lp::groupIdOf(lp::shared::kSuiteGroup, group);
  const gid_t groups[] = {group};
  return ::setgroups(member ? 1 : 0, groups) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

int asAccount(uid_t uid, bool member, const std::function<int()>& fn) {
  // A child that cannot become the account exits with 90.
  return waitChild(forkChild([&] { return becomeAccount(uid, member) ? fn() : 90; }));
}

GatedChild::GatedChild(const std::function<int()>& fn) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_ = fork();
  // The child blocks reading one byte; a gate closed without a write gives end of file and exit
  // 99.
  if (pid_ == 0) {
    close(pipeFds[1]);
    char go = 0;
    if (read(pipeFds[0], &go, 1) != 1) _exit(99);  // the test ended without opening the gate
    _exit(fn());
  }
  close(pipeFds[0]);
  gate_ = pipeFds[1];
}

GatedChild::~GatedChild() {
  // Closing an unopened gate lets the child end with 99, and reaping it leaves no zombie.
  if (gate_ >= 0) close(gate_);
  if (pid_ > 0) waitChild(pid_);
}

// gate_ set to -1 makes a second call do nothing.
void GatedChild::open() {
  if (gate_ < 0) return;
  const char go = 1;
  [[maybe_unused]] ssize_t written = write(gate_, &go, 1);
  close(gate_);
  gate_ = -1;
}

// Opens the gate first so the child cannot block forever; pid_ -1 keeps the destructor from
// reaping it again.
int GatedChild::wait() {
  open();
  const int status = waitChild(pid_);
  pid_ = -1;
  return status;
}

// One pipe reports back whether take succeeded; the parent keeps the write end of the other, and
// closing it wakes the child's poll so it exits.
HoldingChild::HoldingChild(const std::function<bool()>& take) {
  int ready[2];
  int release[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    const char taken = take() ? 1 : 0;
    [[maybe_unused]] ssize_t written = write(ready[1], &taken, 1);
    pollfd wait{release[0], POLLIN, 0};
    // Retried only on EINTR; after 60000 ms without release the child exits anyway.
    while (poll(&wait, 1, 60000) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char taken = 0;
  pollfd answer{ready[0], POLLIN, 0};
  // holding_ is true only when the child answered 1 within 60 seconds.
  holding_ = poll(&answer, 1, 60000) == 1 && read(ready[0], &taken, 1) == 1 && taken == 1;
  close(ready[0]);
}

HoldingChild::~HoldingChild() {
  close(release_);
  if (pid_ > 0) waitChild(pid_);
}

std::unique_ptr<HoldingChild> holdStoreTransaction(const std::filesystem::path& store, const std::string& sql) {
  // The connection is never closed in the child, so a transaction begun by sql stays open until
  // the child exits.
  return std::make_unique<HoldingChild>([&] {
    sqlite3* db = nullptr;
    return sqlite3_open(store.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  });
}

bool runOnStore(const std::filesystem::path& store, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ran = sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
                   sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // sqlite3_close on a null handle does nothing, and a failed open can still hand back a handle
  // that needs closing.
  sqlite3_close(db);
  return ran;
}

// Compares the targets of /proc/<pid>/fd exactly, so file must be in the absolute form the kernel
// reports; a process that is gone or cannot be read gives false.
bool hasOpen(int pid, const std::filesystem::path& file) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
  }
  return false;
}

// Without display, the display variables are dropped so the program finds no display. argv and
// envp are built before the fork, so the child only calls dup2, execve and _exit; a failed exec
// ends with 127.
int startProgram(const std::string& program, const std::vector<std::string>& args, bool display,
                 const std::string& errFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!display && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                     entry.rfind("QT_QPA_PLATFORM=", 0) == 0))
      continue;
    env.push_back(entry);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int errFd = errFile.empty() ? -1 : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    if (errFd >= 0) dup2(errFd, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (errFd >= 0) ::close(errFd);
  return pid;
}

// Checks every 10 ms; 100 ms gives 11 checks, at 0 through 100. On timeout it gives -1 and leaves
// the program running.
int finishProgram(int pid, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// done is checked once more after the time is up, so 0 milliseconds still checks once.
bool waitUntil(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

StderrToFile::StderrToFile(const std::filesystem::path& file) : file_(file) {
  // Flushes before the swap so buffered text reaches the old target.
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrToFile::~StderrToFile() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
}

// Flushes first so the text holds everything written so far.
std::string StderrToFile::text() const {
  std::fflush(stderr);
  std::ifstream in(file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lp::test
