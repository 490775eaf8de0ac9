// Named mutexes and events on flock'ed lock files.
//
// Each object is three files in its folder, never truncated or deleted:
//   <name>.guard  exclusive while a process decides whether the object exists (create, open,
//                 exists), so two creators never both see a new object;
//   <name>.exist  every handle holds a shared lock on it: the object exists exactly while
//                 someone holds one, so a leftover file of a dead process counts for nothing;
//   <name>.own    exclusive lock = ownership (the mutex is owned, the event is taken). Its
//                 first bytes record the owning pid while the owner can write the file, so a
//                 waiter can tell that the previous owner died holding it.
// flock belongs to an open file description, so threads sharing one handle would all "own"
// the lock; a per-handle owner thread and a condition variable keep them apart.
#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/accounts.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"

namespace lp {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The guard is held for microseconds by a healthy process; a stopped or hostile one must not
// hang every caller for ever.
constexpr int kGuardWaitMs = 5000;
constexpr size_t kRecordSize = 32;
constexpr size_t kMaxBaseLength = 180;  // leaves room for the suffixes below NAME_MAX

Deadline deadlineAfter(int timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

enum class LockResult { Got, Busy, Error };

// The milliseconds left until the deadline (none: kInfinite), for lockFileStoppably.
int msLeft(Deadline deadline) {
  if (!deadline) return kInfinite;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

LockResult tryLock(int fd, int op) {
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return LockResult::Got;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Error;
  }
}

// Where an object's files live and what they are called.
struct ObjectFiles {
  lp::paths::Path folder;
  std::string base;
  bool global = false;
  bool rootOnly = false;  // a name only root takes: root's private folder

  lp::paths::Path file(const char* suffix) const { return folder / (base + suffix); }
  // A file made here: the group's in the machine lock folder, else the caller's alone.
  unsigned fileMode() const { return global && !rootOnly ? 0640 : 0600; }
};

// Keeps [A-Za-z0-9._-] as it stands and writes every other byte as %XX, so a name can never
// step out of its folder; a leading dot is escaped too, so no name becomes "." or "..".
std::string fileBase(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > kMaxBaseLength) {
    // Long names keep a readable head and a hash of the whole name.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out.resize(kMaxBaseLength - 17);
    while (!out.empty() && out.back() == '%') out.pop_back();
    if (out.size() >= 2 && out[out.size() - 2] == '%') out.resize(out.size() - 2);
    out += tail;
  }
  return out;
}

std::optional<ObjectFiles> resolve(std::string_view name) {
  constexpr std::string_view kGlobal = "Global\\";
  constexpr std::string_view kLocal = "Local\\";
  ObjectFiles f;
  if (name.substr(0, kGlobal.size()) == kGlobal) {
    f.global = true;
    const lp::shared::SharedName* listed = lp::shared::find(name);
    f.rootOnly = listed && listed->place == lp::shared::Place::RootLocks;
    name.remove_prefix(kGlobal.size());
  } else if (name.substr(0, kLocal.size()) == kLocal) {
    name.remove_prefix(kLocal.size());
  }
  if (name.empty()) return std::nullopt;
  f.folder = f.rootOnly ? lp::shared::placeFolder(lp::shared::Place::RootLocks)
             : f.global ? lp::shared::placeFolder(lp::shared::Place::Locks)
                        : lp::paths::runtime();
  f.base = fileBase(name);
  return f;
}

// The machine-wide folder is made by the install; when it is missing and we may, it is made
// through the gate with the table's mode (only the group may enter it). The root-only folder
// must be the caller's own and private: a lock file an account can read is one it can hold for
// ever, since flock needs only a read-only descriptor.
bool ensureFolderFor(const ObjectFiles& f) {
  if (!f.global) return lp::paths::ensureFolder(f.folder, 0700);
  if (!lp::paths::ensureFolder(f.folder.parent_path(), 0755)) return false;
  if (f.rootOnly) return lp::paths::ensureOwnPrivateFolder(f.folder);
  struct stat st {};
  if (::stat(f.folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return lp::shared::openFolder(f.folder, true).valid();
}

// A lock file that cannot be used stands for an object someone holds; the log names its owner,
// so an administrator can find who squats the name, and the repair.
void reportUnusable(const lp::paths::Path& path, int error) {
  struct stat st {};
  const std::string owner = ::lstat(path.c_str(), &st) == 0 ? accountName(st.st_uid) : "?";
  ::syslog(LOG_WARNING, "lock file %s cannot be used (owner %s): %s; the name counts as held; %s",
           path.c_str(), owner.c_str(), std::strerror(error), lp::shared::kRepairHint);
  errno = error;
}

// Opens a lock file. An existing file is opened without O_CREAT, since fs.protected_regular
// refuses O_CREAT on another user's file in a sticky folder; flock works on a read-only
// descriptor. O_NONBLOCK keeps a planted FIFO from hanging the open; only regular files with
// one link pass (a second link is a file we did not make, perhaps one of root's elsewhere, and
// the owner record would be written into it). errno EACCES: the file is there but unusable.
Fd openLockFile(const lp::paths::Path& path, bool create, bool wantWrite, unsigned mode) {
  const int common = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd fd(::open(path.c_str(), (wantWrite ? O_RDWR : O_RDONLY) | common));
    if (!fd.valid() && wantWrite && (errno == EACCES || errno == EPERM))
      fd.reset(::open(path.c_str(), O_RDONLY | common));
    if (!fd.valid()) {
      // Anything standing at the name that cannot be opened (another's file, a link, a folder)
      // squats it.
      if (errno != ENOENT) {
        reportUnusable(path, EACCES);
        return {};
      }
      if (!create) return {};
      fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, mode));
      if (!fd.valid()) {
        if (errno == EEXIST) continue;  // another process made it meanwhile
        return {};
      }
      ::fchmod(fd.get(), mode);  // whatever the umask
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      reportUnusable(path, EACCES);
      return {};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  errno = EAGAIN;
  return {};
}

// Holds the guard lock of an object for its scope.
Fd takeGuard(const ObjectFiles& f, bool create) {
  Fd guard = openLockFile(f.file(".guard"), create, false, f.fileMode());
  if (!guard.valid()) return {};
  if (lockFileStoppably(guard.get(), LOCK_EX, nullptr, kGuardWaitMs) != WaitResult::Acquired) return {};
  return guard;
}

enum class Probe { Absent, Present, Unknown };

// Under the guard: does any handle hold the existence lock? Leaves existFd unlocked.
Probe probe(int existFd) {
  switch (tryLock(existFd, LOCK_EX)) {
    case LockResult::Got:
      ::flock(existFd, LOCK_UN);
      return Probe::Absent;
    case LockResult::Busy:
      return Probe::Present;
    case LockResult::Error:
      break;
  }
  return Probe::Unknown;
}

}  // namespace

// One open handle: a shared lock on the existence file and a descriptor of the ownership file.
class NamedObjectHandle {
 public:
  enum class Kind { Mutex, Event };

  static std::unique_ptr<NamedObjectHandle> create(std::string_view name, Kind kind,
                                                   bool takeAtOnce, bool* alreadyExisted) {
    if (alreadyExisted) *alreadyExisted = false;
    auto files = resolve(name);
    if (!files || !ensureFolderFor(*files)) return nullptr;
    Fd guard = takeGuard(*files, true);
    Fd exist = guard.valid() ? openLockFile(files->file(".exist"), true, false, files->fileMode()) : Fd();
    Fd own = exist.valid() ? openLockFile(files->file(".own"), true, kind == Kind::Mutex, files->fileMode()) : Fd();
    if (!own.valid()) {
      if (alreadyExisted) *alreadyExisted = errno == EACCES;  // squatted: held by someone
      return nullptr;
    }

    bool existed = false;
    switch (tryLock(exist.get(), LOCK_EX)) {
      case LockResult::Got:  // nobody else holds a handle: a new object
        if (::flock(exist.get(), LOCK_SH) != 0) return nullptr;
        break;
      case LockResult::Busy:
        existed = true;
        if (tryLock(exist.get(), LOCK_SH) != LockResult::Got) return nullptr;
        break;
      case LockResult::Error:
        return nullptr;
    }
    std::unique_ptr<NamedObjectHandle> h(
        new NamedObjectHandle(kind, std::move(exist), std::move(own)));
    // Taken under the guard, so no opener can slip in between creation and ownership.
    if (takeAtOnce && !existed) {
      if (tryLock(h->own_.get(), LOCK_EX) != LockResult::Got) return nullptr;
      h->writeRecord();
      h->count_ = 1;
      h->owner_ = std::this_thread::get_id();
    }
    if (alreadyExisted) *alreadyExisted = existed;
    return h;
  }

  static std::unique_ptr<NamedObjectHandle> open(std::string_view name, Kind kind) {
    auto files = resolve(name);
    if (!files) return nullptr;
    Fd guard = takeGuard(*files, false);
    if (!guard.valid()) return nullptr;
    Fd exist = openLockFile(files->file(".exist"), false, false, 0);
    if (!exist.valid() || probe(exist.get()) != Probe::Present) return nullptr;
    if (tryLock(exist.get(), LOCK_SH) != LockResult::Got) return nullptr;
    Fd own = openLockFile(files->file(".own"), false, kind == Kind::Mutex, 0);
    if (!own.valid()) return nullptr;
    return std::unique_ptr<NamedObjectHandle>(
        new NamedObjectHandle(kind, std::move(exist), std::move(own)));
  }

  // A file we may not open counts as existing: someone made it, as with an object whose
  // open fails with access denied.
  static bool exists(std::string_view name) {
    auto files = resolve(name);
    if (!files) return false;
    Fd guard = openLockFile(files->file(".guard"), false, false, 0);
    if (!guard.valid()) return errno == EACCES;
    if (lockFileStoppably(guard.get(), LOCK_EX, nullptr, kGuardWaitMs) != WaitResult::Acquired)
      return true;
    Fd exist = openLockFile(files->file(".exist"), false, false, 0);
    if (!exist.valid()) return errno == EACCES;
    return probe(exist.get()) != Probe::Absent;
  }

  ~NamedObjectHandle() {
    if (count_ > 0) {
      clearRecord();
      ::flock(own_.get(), LOCK_UN);
    }
    own_.reset();  // ownership ends before existence
    exist_.reset();
  }

  WaitResult wait(int timeoutMs) {
    const Deadline deadline = deadlineAfter(timeoutMs);
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (kind_ == Kind::Mutex && count_ > 0 && owner_ == me) {
      if (count_ == INT_MAX) return WaitResult::Failed;
      ++count_;
      return WaitResult::Acquired;
    }
    while (busy_ || count_ > 0) {
      if (!deadline) {
        cv_.wait(lk);
      } else if (cv_.wait_until(lk, *deadline) == std::cv_status::timeout &&
                 (busy_ || count_ > 0)) {
        return WaitResult::Timeout;
      }
    }
    busy_ = true;  // this thread alone polls the file lock of this handle
    lk.unlock();
    const WaitResult r = lockFileStoppably(own_.get(), LOCK_EX, nullptr, msLeft(deadline));
    bool abandoned = false;
    if (r == WaitResult::Acquired) abandoned = writeRecord();
    lk.lock();
    busy_ = false;
    if (r == WaitResult::Acquired) {
      count_ = 1;
      owner_ = me;
      return abandoned ? WaitResult::Abandoned : WaitResult::Acquired;
    }
    cv_.notify_all();
    return r;
  }

  // Mutex: only the owning thread releases, once per wait. Event: whoever holds this handle.
  bool release() {
    std::lock_guard lk(m_);
    if (count_ == 0) return false;
    if (kind_ == Kind::Mutex && owner_ != std::this_thread::get_id()) return false;
    if (--count_ > 0) return true;
    clearRecord();
    ::flock(own_.get(), LOCK_UN);
    owner_ = {};
    cv_.notify_all();
    return true;
  }

 private:
  NamedObjectHandle(Kind kind, Fd exist, Fd own)
      : kind_(kind), exist_(std::move(exist)), own_(std::move(own)) {
    // Only a mutex whose ownership file is our own keeps an owner record; we never write into
    // another user's file, not even as root.
    if (kind_ == Kind::Mutex) {
      struct stat st {};
      int fl = ::fcntl(own_.get(), F_GETFL);
      recordWritable_ = fl >= 0 && (fl & O_ACCMODE) == O_RDWR &&
                        ::fstat(own_.get(), &st) == 0 && st.st_uid == ::geteuid();
    }
  }

  // Called right after taking ownership: true when the record still names an owner, who then
  // died holding the mutex. Records our own pid in its place.
  bool writeRecord() {
    if (!recordWritable_) return false;
    std::array<char, kRecordSize> old{};
    bool abandoned = false;
    if (::pread(own_.get(), old.data(), old.size(), 0) > 0)
      for (char c : old) abandoned = abandoned || c != 0;
    std::array<char, kRecordSize> rec{};
    std::snprintf(rec.data(), rec.size(), "%ld\n", static_cast<long>(::getpid()));
    if (::pwrite(own_.get(), rec.data(), rec.size(), 0) != static_cast<ssize_t>(rec.size()))
      recordWritable_ = false;
    return abandoned;
  }

  void clearRecord() {
    if (!recordWritable_) return;
    std::array<char, kRecordSize> zero{};
    if (::pwrite(own_.get(), zero.data(), zero.size(), 0) != static_cast<ssize_t>(zero.size()))
      recordWritable_ = false;
  }

  const Kind kind_;
  Fd exist_;
  Fd own_;
  bool recordWritable_ = false;

  std::mutex m_;
  std::condition_variable cv_;
  bool busy_ = false;      // a thread is polling for the file lock
  int count_ = 0;          // recursion count of the owner (an event: 0 or 1)
  std::thread::id owner_;  // mutex only
};

std::vector<std::filesystem::path> namedObjectFiles(std::string_view name) {
  const auto files = resolve(name);
  if (!files) return {};
  return {files->file(".guard"), files->file(".exist"), files->file(".own")};
}

// ---- NamedMutex ----

NamedMutex::NamedMutex(std::unique_ptr<NamedObjectHandle> handle) : handle_(std::move(handle)) {}
NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::create(std::string_view name, bool initialOwner,
                                               bool* alreadyExisted) {
  auto h = NamedObjectHandle::create(name, NamedObjectHandle::Kind::Mutex, initialOwner,
                                     alreadyExisted);
  if (!h) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(h)));
}

std::unique_ptr<NamedMutex> NamedMutex::open(std::string_view name) {
  auto h = NamedObjectHandle::open(name, NamedObjectHandle::Kind::Mutex);
  if (!h) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(h)));
}

bool NamedMutex::exists(std::string_view name) { return NamedObjectHandle::exists(name); }

WaitResult NamedMutex::wait(int timeoutMs) {
  return handle_ ? handle_->wait(timeoutMs) : WaitResult::Failed;
}

bool NamedMutex::release() { return handle_ && handle_->release(); }

// ---- NamedEvent ----

NamedEvent::NamedEvent(std::unique_ptr<NamedObjectHandle> handle) : handle_(std::move(handle)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::create(std::string_view name, bool initiallySignalled,
                                               bool* alreadyExisted) {
  auto h = NamedObjectHandle::create(name, NamedObjectHandle::Kind::Event, !initiallySignalled,
                                     alreadyExisted);
  if (!h) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(h)));
}

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name) {
  auto h = NamedObjectHandle::open(name, NamedObjectHandle::Kind::Event);
  if (!h) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(h)));
}

bool NamedEvent::exists(std::string_view name) { return NamedObjectHandle::exists(name); }

WaitResult NamedEvent::wait(int timeoutMs) {
  return handle_ ? handle_->wait(timeoutMs) : WaitResult::Failed;
}

bool NamedEvent::set() { return handle_ && handle_->release(); }

}  // namespace lp
