// Registry stores on SQLite. Each store file holds two tables: keys (full path folded to lower
// case, as first written, and a parent link) and vals (type and exact bytes per folded name).
// Every call is one transaction on the file: writes take BEGIN IMMEDIATE, so concurrent
// writers of several processes queue behind the busy time-out instead of losing a write.
// A process keeps one connection per store file instead of opening it for every call, and
// each statement prepared once on it.
// The rollback journal (not WAL) is used so that an account that may only read the machine
// store can still read it, and so the store also works on a network home folder.
// A reader's lock keeps every writer waiting, so only the suite's group may open the machine
// store (root's, 0640); a write that waits in vain says which process held the store.
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/lock_holders.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/shared_names.h"

namespace lp::reg {

namespace {

constexpr int kBusyTimeoutMs = 10000;
std::atomic<int> g_busyTimeoutMs{kBusyTimeoutMs};

std::mutex g_unsavedMutex;
std::function<void(const std::string&)> g_unsavedHandler;
bool g_unsavedSaid = false;
constexpr int kFormatVersion = 1;
constexpr char kClassesRoot[] = "SOFTWARE\\Classes";

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits a key path into its names; empty names (doubled or outer backslashes) are dropped.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::vector<std::string> parts = splitPath(a);
  for (auto& p : splitPath(b)) parts.push_back(std::move(p));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

std::string_view hivePrefix(Hive hive) { return hive == Hive::ClassesRoot ? kClassesRoot : ""; }

// The store path of a key path below a hive.
std::string storePath(Hive hive, std::string_view relative) {
  return joinPath(hivePrefix(hive), relative);
}

// The hive-relative part of a stored path (drops "SOFTWARE\Classes\" for HKEY_CLASSES_ROOT).
std::string hiveRelative(Hive hive, const std::string& stored) {
  size_t skip = std::string_view(hivePrefix(hive)).size();
  if (skip == 0) return stored;
  if (stored.size() <= skip) return {};
  return stored.substr(skip + 1);
}

// Brackets every child path of a folded key path: children start with "<path>\" and sort
// below "<path>]", since ']' follows '\' in byte order.
std::string childLow(const std::string& folded) { return folded + '\\'; }
std::string childHigh(const std::string& folded) { return folded + ']'; }

// Set when a statement of this thread found the store file damaged, or held by another process
// for the whole busy time-out; a transaction looks at them once its body has run.
thread_local bool t_damageSeen = false;
thread_local bool t_busySeen = false;

bool isDamage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

int noteDamage(int rc) {
  if (isDamage(rc)) t_damageSeen = true;
  if ((rc & 0xff) == SQLITE_BUSY) t_busySeen = true;
  return rc;
}

// Statements prepared once per connection and kept until it closes: preparing one costs far
// more than running these short statements. The store's mutex spans each transaction and no
// statement text is in use twice at once, so one prepared copy per text is enough.
class Statements {
 public:
  Statements() = default;
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  ~Statements() { clear(); }

  // The statement for sql, prepared on its first use; null when it cannot be (rc tells why).
  sqlite3_stmt* get(sqlite3* db, std::string_view sql, int& rc) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
      rc = SQLITE_OK;
      return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    rc = noteDamage(sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                       SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    if (rc != SQLITE_OK || !stmt) {
      sqlite3_finalize(stmt);
      if (rc == SQLITE_OK) rc = SQLITE_ERROR;
      return nullptr;
    }
    kept_.emplace(std::string(sql), stmt);
    return stmt;
  }

  // Finalizes every kept statement; the connection can close after this.
  void clear() {
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    kept_.clear();
  }

 private:
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};

// One run of a kept statement: bound, stepped, and reset when the handle goes.
class Stmt {
 public:
  Stmt(Statements& kept, sqlite3* db, std::string_view sql) { stmt_ = kept.get(db, sql, rc_); }
  ~Stmt() {
    if (stmt_) sqlite3_reset(stmt_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Stmt& bind(int i, std::string_view text) {
    if (ok()) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    if (ok()) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& bindBlob(int i, const void* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    if (ok()) sqlite3_bind_blob64(stmt_, i, size ? data : "", size, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return ok() ? noteDamage(sqlite3_step(stmt_)) : SQLITE_ERROR; }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col))
             : std::string();
  }
  std::vector<uint8_t> blob(int col) {
    const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Runs a script of statements (the layout of a new store, a connection's settings).
bool exec(sqlite3* db, const char* sql) {
  return noteDamage(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) == SQLITE_OK;
}

// Who may open a store file: the per-user store is the account's alone; the machine store is
// root's, and readable by the suite's group, since any account that may open it may hold a
// read lock on it that every write waits for. A relocated machine store of a normal account is
// its own alone, as the lock files are.
struct StoreAccess {
  unsigned folderMode;
  unsigned fileMode;
  gid_t group;  // -1: left as made
};

StoreAccess accessOf(bool user) {
  if (user) return {0700, 0600, static_cast<gid_t>(-1)};
  if (::geteuid() != 0) return {0755, 0600, static_cast<gid_t>(-1)};
  gid_t group = static_cast<gid_t>(-1);
  groupIdOf(shared::kSuiteGroup, group);  // not there before the install: only root reads it
  return {0755, 0640, group};
}

// Creates the store file with its mode before SQLite sees it (SQLite would create it with
// 0644 less the umask); an existing store of this account is brought back to its mode and
// group. The store's own name is never followed (a link planted there is refused), while linked
// folders on the way (a linked ~/.config) are fine; mode and group are set through the
// descriptor.
bool prepareFile(const paths::Path& file, const StoreAccess& access) {
  if (!paths::ensureFolder(file.parent_path(), access.folderMode)) return false;
  const unsigned firstMode = access.group == static_cast<gid_t>(-1) ? access.fileMode : access.fileMode & 0600;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, firstMode);
  const bool made = fd >= 0;
  if (!made && errno == EEXIST) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_uid == geteuid()) {
    // A store made just now must get its access; an existing one that cannot be mended (a file
    // system that keeps no modes) is still used as it is.
    const bool regroup = access.group != static_cast<gid_t>(-1) && st.st_gid != access.group;
    bool mended = !regroup || fchown(fd, static_cast<uid_t>(-1), access.group) == 0;
    if (mended && (regroup || (st.st_mode & 07777) != access.fileMode)) mended = fchmod(fd, access.fileMode) == 0;
    ok = mended || !made;
  }
  ::close(fd);
  return ok;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileIdOf(const paths::Path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

// One connection to one store file, kept for the whole process (per file name) and shared by
// every Key of it; the mutex keeps the threads of one process from interleaving their
// transactions on it. A damaged file is set aside and replaced by a new store; a file that
// another process replaced is reopened before the next transaction.
class Store {
 public:
  ~Store() { close(); }

  // The process's connection to the hive's store, opened on first use.
  static std::shared_ptr<Store> shared(Hive hive);

  // Runs body (Status(Store&)) as one transaction. A body that fails on a damaged file sets
  // the file aside and runs once more on the new store. The file is opened here, by the first
  // transaction, so a store locked at the start costs that transaction its wait and is named
  // like any other.
  template <typename Body>
  Status transact(bool write, Body&& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = write;
    const bool waits = !skipsWait();
    for (int attempt = 0;; ++attempt) {
      t_damageSeen = false;
      t_busySeen = false;
      Status s = Status::Failed;
      if (current()) {
        if (run(write ? "BEGIN IMMEDIATE" : "BEGIN")) {
          s = body(*this);
          if (!sqlite3_get_autocommit(db_)) run("ROLLBACK");
        }
      }
      if (s == Status::Failed && t_busySeen) {
        if (waits) reportHolders(write);
        noteLocked(write);
        if (write) reportUnsaved(waits);
      } else if (s != Status::Failed) {
        noteFree(write);
      }
      if (s != Status::Failed || !t_damageSeen || attempt > 0 || !setAside()) return s;
    }
  }

  // What this run could not read. A key that could not be opened leaves every value of it
  // unread; a value read (or found missing) since is known again.
  void noteKeyOpened(const std::string& key, Status s) {
    std::lock_guard<std::mutex> lock(unreadMutex_);
    if (s == Status::Failed) unread_[key].wholeKey = true;
    if (s == Status::NotFound) unread_.erase(key);  // nothing stored under it to keep
  }
  void noteValueRead(const std::string& key, const std::string& name, Status s) {
    std::lock_guard<std::mutex> lock(unreadMutex_);
    if (s == Status::Failed) {
      unread_[key].values.insert(name);
      return;
    }
    auto it = unread_.find(key);
    if (it == unread_.end()) return;
    it->second.values.erase(name);
    if (it->second.wholeKey) it->second.readSince.insert(name);
    else if (it->second.values.empty()) unread_.erase(it);
  }

  // A value this run could not read is not replaced: what the caller writes is a default or a
  // guess (the settings dialog writes back every field it shows), and the stored value is the
  // user's. Said once per key.
  bool mayReplace(const std::string& key, const std::string& name, std::string_view shownKey,
                  std::string_view shownName) {
    std::lock_guard<std::mutex> lock(unreadMutex_);
    auto it = unread_.find(key);
    if (it == unread_.end()) return true;
    Unread& unread = it->second;
    if (!unread.values.count(name) && !(unread.wholeKey && !unread.readSince.count(name))) return true;
    if (!unread.refusalSaid)
      files::reportSetAside("the settings store " + file_.string() + ": " + std::string(shownKey) + "\\" +
                            std::string(shownName) + " keeps its stored value, since this run could not read it");
    unread.refusalSaid = true;
    return false;
  }

  // Commits the transaction transact opened.
  bool commit() {
    if (run("COMMIT")) return true;
    run("ROLLBACK");
    return false;
  }

  sqlite3* db() const { return db_; }

  // A statement of this connection, prepared on its first use.
  Stmt query(std::string_view sql) { return Stmt(statements_, db_, sql); }

  // Id of a key by its store path; 0 when missing, -1 on failure. display gets its path as
  // first written.
  int64_t findKey(const std::string& path, std::string* display = nullptr) {
    Stmt s = query("SELECT id, path FROM keys WHERE folded = ?");
    s.bind(1, fold(path));
    int rc = s.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    if (display) *display = s.text(1);
    return s.integer(0);
  }

  // Creates a key and its parents inside a write transaction; its id, or -1.
  int64_t createKey(const std::string& path, bool* existed, std::string* display = nullptr) {
    int64_t parent = 1;
    std::string parentPath;
    std::string folded;
    bool found = true;
    for (const std::string& name : splitPath(path)) {
      std::string full = parentPath.empty() ? name : parentPath + '\\' + name;
      if (!folded.empty()) folded += '\\';
      folded += fold(name);
      std::string stored;
      int64_t id = findKey(folded, &stored);
      if (id < 0) return -1;
      if (id == 0) {
        found = false;
        Stmt ins = query("INSERT INTO keys(parent, folded, path, name) VALUES(?, ?, ?, ?)");
        ins.bind(1, parent).bind(2, folded).bind(3, full).bind(4, name);
        if (ins.step() != SQLITE_DONE) return -1;
        id = sqlite3_last_insert_rowid(db_);
        stored = full;
      }
      parent = id;
      parentPath = stored;
    }
    if (existed) *existed = found;
    if (display) *display = parentPath;
    return parent;
  }

 private:
  Store(Hive hive, paths::Path file) : hive_(hive), file_(std::move(file)) {}

  bool user() const { return hive_ == Hive::CurrentUser; }

  // The identity of the file the store's name leads to now (through the account's own link
  // for the per-user store).
  std::optional<FileId> storedId() const {
    if (!user()) return fileIdOf(file_);
    const files::PrivateFile found = files::resolvePrivateFile(file_);
    if (found.state != files::PrivateFile::State::Usable) return std::nullopt;
    return FileId{found.device, found.inode};
  }

  // True with a usable connection to the file now under the store's name: one stat per
  // transaction (two through a link) tells a file that another process set aside (or
  // removed) and replaced.
  bool current() {
    if (db_ && storedId() == openedId_) return true;
    close();
    return connect() || (t_damageSeen && setAside() && connect());
  }

  // One statement that returns no rows; false when it fails.
  bool run(const char* sql) { return query(sql).step() == SQLITE_DONE; }

  void close() {
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    openedId_.reset();
  }

  bool connect() {
    t_damageSeen = false;
    real_ = file_;
    if (user() && !findUserStore()) return false;
    // The machine store is written by the install and the system services only: a folder
    // that other accounts could write would let them plant links under root's journal.
    if (!prepareFile(real_, accessOf(user()))) {
      if (!user() && errno == EACCES)
        shared::reportRefusal(describeGroupRefusal(real_, "the machine's settings store " + real_.string() + ": it may be read"));
      return false;
    }
    openedId_ = fileIdOf(real_);
    // Linked folders on the way are fine (a linked ~/.config is common), so no NOFOLLOW:
    // prepareFile refused a link at the name it was given.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(real_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      close();
      return false;
    }
    sqlite3_busy_handler(db_, &Store::waitWhileBusy, this);
    // Sorting and statement journals stay in memory: no files in the shared temporary folder.
    exec(db_, "PRAGMA temp_store = MEMORY");
    if (initialise()) return true;
    const bool damaged = t_damageSeen;
    close();
    t_damageSeen = damaged;
    return false;
  }

  // Only the account can put an entry in its private folder, so a link at the per-user
  // store's name is its own (a dot-file manager's): the store then is the regular file of
  // the account it names, and SQLite's journal lies beside that file. Anything else there (a
  // FIFO, a folder, a dangling link, a link to /dev/null or to another account's file) is set
  // aside like damaged content, and a new store takes the name.
  bool findUserStore() {
    files::PrivateFile found = files::resolvePrivateFile(file_);
    if (found.state == files::PrivateFile::State::Unusable) {
      withFolderLock(file_.parent_path(), [&] {
        // Another process may have set it aside and made a new store meanwhile.
        found = files::resolvePrivateFile(file_);
        if (found.state == files::PrivateFile::State::Unusable &&
            files::setAsidePrivateFile(file_, "the settings store", found.problem,
                                       "a new store starts with the defaults"))
          found = files::resolvePrivateFile(file_);
      });
    }
    if (found.state == files::PrivateFile::State::Unusable) return false;
    real_ = found.file;
    return true;
  }

  // Runs fn holding the folder's lock, which orders the processes that set a store aside
  // and make a new one; false when the folder cannot be opened.
  template <typename F>
  static bool withFolderLock(const paths::Path& folder, F&& fn) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    for (int i = 0; i < 100 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fn();
    ::close(fd);  // unlocks
    return true;
  }

  // Confirms the damage with quick_check and moves the file (and a journal beside it) to
  // "<name>.damaged-<time>", so the next connection starts a new store. Only the file's owner
  // does so (root for the machine store); another account's process reports it.
  bool setAside() {
    if (db_) {
      Stmt check = query("PRAGMA quick_check");
      if (check.step() == SQLITE_ROW && check.text(0) == "ok") return false;
    }
    close();
    const std::optional<FileId> damaged = fileIdOf(real_);
    struct stat st {};
    if (!damaged || ::lstat(real_.c_str(), &st) != 0) return true;  // gone meanwhile: start anew
    if (st.st_uid != geteuid()) {
      if (reported_ != damaged) files::reportSetAside("the settings store " + real_.string() +
                                                      " is damaged; only its owner can replace it");
      reported_ = damaged;
      return false;
    }
    // Two processes that find the damage at once: the folder's lock lets one move it, and the
    // other finds the new store under the name.
    bool moved = true;  // unless still there: already replaced by another process
    const bool locked = withFolderLock(real_.parent_path(), [&] {
      if (fileIdOf(real_) != damaged) return;
      const std::string aside = files::setAsideName(real_);
      moved = files::renameNoReplace(real_, aside);
      if (!moved) return;
      const std::string journal = real_.string() + "-journal";
      if (::access(journal.c_str(), F_OK) == 0) files::renameNoReplace(journal, aside + "-journal");
      files::reportSetAside("the settings store " + real_.string() + " was damaged: set aside as " +
                            aside + "; a new store starts with the defaults" +
                            (user() ? "" : " (lumaport-install writes the machine's own again)"));
      // The account's link keeps naming its store: the new one is made where the old one was.
      if (real_ != file_) prepareFile(real_, accessOf(true));
    });
    return locked && moved;
  }

  // Says which processes kept the store locked for the whole busy time-out, so that a user or an
  // administrator knows whom to ask (a reader that keeps a transaction open blocks every write).
  void reportHolders(bool write) {
    const std::string holders = describeHolders(lockHolders({real_}));
    const int waited = g_busyTimeoutMs.load();
    files::reportSetAside("the settings store " + real_.string() + " stayed locked for " +
                          (waited % 1000 ? std::to_string(waited) + " ms" : std::to_string(waited / 1000) + " s") +
                          (holders.empty() ? std::string(" by a process that has ended since") : " by " + holders) +
                          (write ? "; the change was not saved" : "; it could not be read") +
                          "; until it is free, calls do not wait for it");
  }

  // The first change of the run a held store refused is told to the user once, with its holders;
  // on stderr too unless the wait just said so (a wait that began with a read did not).
  void reportUnsaved(bool saidByWait) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(g_unsavedMutex);
      if (g_unsavedSaid) return;
      g_unsavedSaid = true;
      handler = g_unsavedHandler;
    }
    const std::string holders = describeHolders(lockHolders({real_}));
    const std::string text = "the settings could not be saved: the settings store " + real_.string() +
                             " is held by " + (holders.empty() ? std::string("a process that has ended since") : holders);
    if (!saidByWait) files::reportSetAside(text);
    if (handler) handler(text);
  }

  // A lock that outlasted the busy time-out is taken to stand until a transaction of the kind it
  // refused gets through: a read refused means every transaction is (an exclusive holder), a
  // write refused only writes (a reader holds the store). Until then the busy wait is skipped, so
  // a held store costs the run one wait, not one per call.
  void noteLocked(bool write) {
    if (!write) locked_ = Locked::ForAll;
    else if (locked_ == Locked::No) locked_ = Locked::ForWrites;
  }
  void noteFree(bool write) {
    if (write || locked_ == Locked::ForAll) locked_ = Locked::No;
  }
  bool skipsWait() const { return locked_ == Locked::ForAll || (locked_ == Locked::ForWrites && writing_); }

  // SQLite's own busy wait backs off to one try every 100 ms, which a writer in a tight loop
  // in another process can starve for the whole time-out, since it retakes the lock at
  // once. Short sleeps of random length find the moments between its transactions.
  static int waitWhileBusy(void* self, int attempt) {
    auto* store = static_cast<Store*>(self);
    if (store->skipsWait()) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) store->busySince_ = now;
    if (now - store->busySince_ > std::chrono::milliseconds(g_busyTimeoutMs.load())) return 0;
    thread_local std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now.time_since_epoch().count()));
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
    return 1;
  }

  int formatVersion() {
    Stmt s = query("PRAGMA user_version");
    return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : -1;
  }

  // Lays out a new store; a store of an unknown newer format is left alone.
  bool initialise() {
    int version = formatVersion();
    if (version == kFormatVersion) return true;
    if (version != 0) return false;
    if (!run("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    if (formatVersion() == 0) {
      ok = exec(db_,
                "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER,"
                " folded TEXT NOT NULL UNIQUE, path TEXT NOT NULL, name TEXT NOT NULL);"
                "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
                "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, folded TEXT NOT NULL,"
                " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                " PRIMARY KEY(key, folded));"
                "INSERT OR IGNORE INTO keys(id, parent, folded, path, name)"
                " VALUES(1, NULL, '', '', '');"
                "PRAGMA user_version = 1;");
      // HKEY_CLASSES_ROOT always exists in the machine store.
      if (ok && !user()) ok = createKey(kClassesRoot, nullptr) >= 0;
    }
    if (ok && run("COMMIT")) return true;
    run("ROLLBACK");
    return false;
  }

  const Hive hive_;
  const paths::Path file_;
  paths::Path real_;  // the file opened: file_, or the target of the account's link at it
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  Statements statements_;  // of db_; cleared before it closes
  std::optional<FileId> openedId_;
  std::optional<FileId> reported_;
  std::chrono::steady_clock::time_point busySince_;
  enum class Locked { No, ForWrites, ForAll };
  Locked locked_ = Locked::No;  // as the last transaction that met a lock left it
  bool writing_ = false;        // the transaction running now writes

  struct Unread {
    bool wholeKey = false;            // the key itself could not be opened
    std::set<std::string> values;     // folded names whose read failed
    std::set<std::string> readSince;  // of a whole key: folded names read since
    bool refusalSaid = false;
  };
  std::mutex unreadMutex_;
  std::map<std::string, Unread> unread_;  // by folded store path of the key
};

std::shared_ptr<Store> Store::shared(Hive hive) {
  // One per store kind; a new name (LUMAPORT_ROOT or XDG_CONFIG_HOME changed) gets its own.
  // A forked child never uses its parent's connection: SQLite's connections do not survive
  // fork, so the parent's are only kept from being closed in the child.
  static std::mutex mutex;
  static std::shared_ptr<Store> stores[2];
  static pid_t owner = 0;
  static std::vector<std::shared_ptr<Store>> inherited;
  const bool user = hive == Hive::CurrentUser;
  const paths::Path file = user ? paths::userStoreFile() : paths::machineStoreFile();
  std::lock_guard<std::mutex> lock(mutex);
  if (owner != getpid()) {
    for (auto& s : stores)
      if (s) inherited.push_back(std::move(s));
    owner = getpid();
  }
  std::shared_ptr<Store>& store = stores[user ? 0 : 1];
  // Kept also while its file cannot be opened: what the run met (a held lock, values it could
  // not read) lasts across calls.
  if (!store || store->file_ != file)
    store = std::shared_ptr<Store>(new Store(user ? Hive::CurrentUser : Hive::LocalMachine, file));
  return store;
}

namespace {

void setStatus(Status* out, Status s) {
  if (out) *out = s;
}

// Runs a body, turning anything thrown (memory exhaustion) into a failure result.
template <typename F>
Status guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return Status::Failed;
  }
}

uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

Key Key::top(Hive hive, Status* status) {
  Key key;
  Status s = guarded([&] {
    key = Key(Store::shared(hive), hive, std::string());
    return Status::Ok;
  });
  setStatus(status, s);
  return key;
}

Key Key::open(Hive hive, std::string_view path, Status* status) {
  const Key hiveKey = top(hive, status);
  return hiveKey.valid() ? hiveKey.openSubKey(path, status) : Key();
}

Key Key::create(Hive hive, std::string_view path, bool* existed, Status* status) {
  const Key hiveKey = top(hive, status);
  return hiveKey.valid() ? hiveKey.createSubKey(path, existed, status) : Key();
}

Key Key::openSubKey(std::string_view relative, Status* status) const {
  Key key;
  Status s = guarded([&] {
    if (!store_) return Status::Failed;
    const std::string path = storePath(hive_, joinPath(path_, relative));
    const Status opened = store_->transact(false, [&](Store& store) {
      std::string display;
      int64_t id = store.findKey(path, &display);
      if (id < 0) return Status::Failed;
      if (id == 0) return Status::NotFound;
      key = Key(store_, hive_, hiveRelative(hive_, display));
      return Status::Ok;
    });
    store_->noteKeyOpened(fold(path), opened);
    return opened;
  });
  setStatus(status, s);
  return s == Status::Ok ? key : Key();
}

Key Key::createSubKey(std::string_view relative, bool* existed, Status* status) const {
  // The settings getters create their key on every call and nearly always find it: a read
  // transaction answers them without taking the store's write lock.
  Status found = Status::Failed;
  Key key = openSubKey(relative, &found);
  if (found == Status::Ok) {
    if (existed) *existed = true;
    setStatus(status, Status::Ok);
    return key;
  }
  Status s = guarded([&] {
    if (!store_) return Status::Failed;
    return store_->transact(true, [&](Store& store) {
      std::string full = storePath(hive_, path_);
      // Windows refuses to make a sub-key under a key that has been deleted meanwhile; a
      // hive's top key always exists (HKEY_CLASSES_ROOT's is made again with the new key).
      if (!path_.empty()) {
        int64_t self = store.findKey(full);
        if (self < 0) return Status::Failed;
        if (self == 0) return Status::NotFound;
      }
      std::string display;
      if (store.createKey(joinPath(full, relative), existed, &display) < 0 || !store.commit())
        return Status::Failed;
      key = Key(store_, hive_, hiveRelative(hive_, display));
      return Status::Ok;
    });
  });
  setStatus(status, s);
  return s == Status::Ok ? key : Key();
}

Status Key::read(std::string_view name, Value& out) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    const std::string key = fold(storePath(hive_, path_));
    const std::string value = fold(name);
    const Status s = store_->transact(false, [&](Store& store) {
      Stmt s = store.query(
             "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id"
             " WHERE k.folded = ? AND v.folded = ?");
      s.bind(1, key).bind(2, value);
      int rc = s.step();
      if (rc == SQLITE_DONE) return Status::NotFound;
      if (rc != SQLITE_ROW) return Status::Failed;
      out.type = static_cast<uint32_t>(s.integer(0));
      out.data = s.blob(1);
      return Status::Ok;
    });
    store_->noteValueRead(key, value, s);
    return s;
  });
}

Status Key::read(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
  if (data && !size) return Status::Failed;
  Value v;
  Status s = read(name, v);
  if (s != Status::Ok) return s;
  if (type) *type = v.type;
  const auto needed = static_cast<uint32_t>(v.data.size());
  if (!size) return Status::Ok;
  if (data && *size < needed) {
    *size = needed;
    return Status::MoreData;
  }
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return Status::Ok;
}

Status Key::write(std::string_view name, uint32_t type, const void* data, size_t size) const {
  return guarded([&] {
    if (!store_ || (size && !data)) return Status::Failed;
    if (!store_->mayReplace(fold(storePath(hive_, path_)), fold(name), path_, name)) return Status::Failed;
    return store_->transact(true, [&](Store& store) {
      int64_t id = store.findKey(storePath(hive_, path_));
      if (id < 0) return Status::Failed;
      if (id == 0) return Status::NotFound;
      // The name keeps the spelling it was first written with, as the registry does.
      Stmt s = store.query(
             "INSERT INTO vals(key, folded, name, type, data) VALUES(?, ?, ?, ?, ?)"
             " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
      s.bind(1, id).bind(2, fold(name)).bind(3, name).bind(4, int64_t(type)).bindBlob(5, data, size);
      if (s.step() != SQLITE_DONE) return Status::Failed;
      return store.commit() ? Status::Ok : Status::Failed;
    });
  });
}

Status Key::deleteValue(std::string_view name) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    if (!store_->mayReplace(fold(storePath(hive_, path_)), fold(name), path_, name)) return Status::Failed;
    return store_->transact(true, [&](Store& store) {
      int64_t id = store.findKey(storePath(hive_, path_));
      if (id < 0) return Status::Failed;
      if (id == 0) return Status::NotFound;
      Stmt s = store.query("DELETE FROM vals WHERE key = ? AND folded = ?");
      s.bind(1, id).bind(2, fold(name));
      if (s.step() != SQLITE_DONE) return Status::Failed;
      if (sqlite3_changes(store.db()) == 0) return Status::NotFound;
      return store.commit() ? Status::Ok : Status::Failed;
    });
  });
}

namespace {

// Deletes a key and everything below it inside an open write transaction.
Status deleteTree(Store& store, const std::string& path) {
  if (splitPath(path).empty()) return Status::Failed;  // a hive root cannot go
  std::string folded = fold(joinPath(path, ""));
  int64_t id = store.findKey(folded);
  if (id < 0) return Status::Failed;
  if (id == 0) return Status::NotFound;
  const char* kSubtree = "(SELECT id FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3))";
  Stmt vals = store.query(std::string("DELETE FROM vals WHERE key IN ") + kSubtree);
  vals.bind(1, folded).bind(2, childLow(folded)).bind(3, childHigh(folded));
  if (vals.step() != SQLITE_DONE) return Status::Failed;
  Stmt keys = store.query("DELETE FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3)");
  keys.bind(1, folded).bind(2, childLow(folded)).bind(3, childHigh(folded));
  if (keys.step() != SQLITE_DONE) return Status::Failed;
  return Status::Ok;
}

}  // namespace

Status Key::deleteSubKey(std::string_view relative) const {
  return guarded([&] {
    if (!store_ || splitPath(relative).empty()) return Status::Failed;
    return store_->transact(true, [&](Store& store) {
      Status s = deleteTree(store, storePath(hive_, joinPath(path_, relative)));
      if (s != Status::Ok) return s;
      return store.commit() ? Status::Ok : Status::Failed;
    });
  });
}

Status deleteKey(Hive hive, std::string_view path) {
  Status status = Status::Failed;
  const Key hiveKey = Key::top(hive, &status);
  return hiveKey.valid() ? hiveKey.deleteSubKey(path) : status;
}

namespace {

Status listNames(Store& store, const std::string& path, const char* sql,
                 std::vector<std::string>& names) {
  return store.transact(false, [&](Store& s) {
    int64_t id = s.findKey(path);
    if (id < 0) return Status::Failed;
    if (id == 0) return Status::NotFound;
    Stmt q = s.query(sql);
    q.bind(1, id);
    std::vector<std::string> found;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) found.push_back(q.text(0));
    if (rc != SQLITE_DONE) return Status::Failed;
    names = std::move(found);
    return Status::Ok;
  });
}

}  // namespace

Status Key::subKeys(std::vector<std::string>& names) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    return listNames(*store_, storePath(hive_, path_),
                     "SELECT name FROM keys WHERE parent = ? ORDER BY folded", names);
  });
}

Status Key::valueNames(std::vector<std::string>& names) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    return listNames(*store_, storePath(hive_, path_),
                     "SELECT name FROM vals WHERE key = ? ORDER BY rowid", names);
  });
}

Status Key::readDword(std::string_view name, uint32_t& value) const {
  Value v;
  Status s = read(name, v);
  if (s != Status::Ok) return s;
  if (v.data.size() != 4 || (v.type != kDword && v.type != kDwordBigEndian)) return Status::Failed;
  uint32_t le = loadLe32(v.data.data());
  value = v.type == kDword ? le : __builtin_bswap32(le);
  return Status::Ok;
}

Status Key::writeDword(std::string_view name, uint32_t value) const {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  return write(name, kDword, bytes, sizeof bytes);
}

Status Key::readString(std::string_view name, std::string& value) const {
  Value v;
  Status s = read(name, v);
  if (s != Status::Ok) return s;
  if (!v.data.empty() && v.data.back() == 0) v.data.pop_back();
  try {
    value.assign(v.data.begin(), v.data.end());
  } catch (...) {
    return Status::Failed;
  }
  return Status::Ok;
}

Status Key::writeString(std::string_view name, std::string_view value, uint32_t type) const {
  static const char kZero = 0;
  if (value.empty()) return write(name, type, &kZero, 1);
  return write(name, type, value.data(), value.size());
}

void setUnsavedChangeHandler(std::function<void(const std::string& text)> handler) {
  std::lock_guard lock(g_unsavedMutex);
  g_unsavedHandler = std::move(handler);
  g_unsavedSaid = false;
}

int numberInRange(uint32_t stored, int lo, int hi) {
  const int64_t value = lo < 0 ? int64_t{static_cast<int32_t>(stored)} : int64_t{stored};
  return static_cast<int>(std::clamp<int64_t>(value, lo, hi));
}

namespace testing {

void setBusyTimeout(std::chrono::milliseconds timeout) {
  g_busyTimeoutMs = timeout.count() > 0 ? static_cast<int>(timeout.count()) : kBusyTimeoutMs;
}

}  // namespace testing

}  // namespace lp::reg
