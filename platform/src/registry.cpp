// Registry stores on SQLite. Each store file holds two tables: keys (full path folded to lower
// case, as first written, and a parent link) and vals (type and exact bytes per folded name).
// Every call is one transaction on the file: writes take BEGIN IMMEDIATE, so concurrent
// writers of several processes queue behind the busy time-out instead of losing a write.
// The rollback journal (not WAL) is used so that an account that may only read the machine
// store can still read it, and so the store also works on a network home folder.
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/paths.h"

namespace lp::reg {

namespace {

constexpr int kBusyTimeoutMs = 10000;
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

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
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
  int step() { return ok() ? sqlite3_step(stmt_) : SQLITE_ERROR; }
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

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Creates the store file with its mode before SQLite sees it (SQLite would create it with
// 0644 less the umask); an existing per-user store is brought back to its private mode.
bool prepareFile(const paths::Path& file, unsigned folderMode, unsigned fileMode) {
  if (!paths::ensureFolder(file.parent_path(), folderMode)) return false;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
  if (fd >= 0) {
    bool ok = fchmod(fd, fileMode) == 0;
    ::close(fd);
    return ok;
  }
  if (errno != EEXIST) return false;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) != fileMode && st.st_uid == geteuid() && (fileMode & 077) == 0)
    chmod(file.c_str(), fileMode);
  return true;
}

}  // namespace

// One connection to one store file. Keys opened from one another share it; the mutex keeps
// the threads of one process from interleaving their transactions on it.
class Store {
 public:
  ~Store() { sqlite3_close_v2(db_); }

  static std::shared_ptr<Store> open(Hive hive) {
    const bool user = hive == Hive::CurrentUser;
    const paths::Path file = user ? paths::userStoreFile() : paths::machineStoreFile();
    // The machine store is written by the install and the system services only: a folder
    // that other accounts could write would let them plant links under root's journal.
    if (!prepareFile(file, user ? 0700 : 0755, user ? 0600 : 0644)) return nullptr;
    auto store = std::shared_ptr<Store>(new Store);
    // Linked folders on the way are fine (a linked ~/.config is common), so no NOFOLLOW:
    // only root can place anything in the machine store's folder.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_busy_handler(store->db_, &Store::waitWhileBusy, store.get());
    // Sorting and statement journals stay in memory: no files in the shared temporary folder.
    exec(store->db_, "PRAGMA temp_store = MEMORY");
    if (!store->initialise(hive)) return nullptr;
    return store;
  }

  std::mutex mutex;
  sqlite3* db() const { return db_; }

 private:
  Store() = default;

  // SQLite's own busy wait backs off to one try every 100 ms, which a writer in a tight loop
  // in another process can starve for the whole time-out, since it retakes the lock at
  // once. Short sleeps of random length find the moments between its transactions.
  static int waitWhileBusy(void* self, int attempt) {
    auto* store = static_cast<Store*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) store->busySince_ = now;
    if (now - store->busySince_ > std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    thread_local std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now.time_since_epoch().count()));
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
    return 1;
  }

  std::chrono::steady_clock::time_point busySince_;

  int formatVersion() {
    Stmt s(db_, "PRAGMA user_version");
    return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : -1;
  }

  // Lays out a new store; a store of an unknown newer format is left alone.
  bool initialise(Hive hive) {
    int version = formatVersion();
    if (version == kFormatVersion) return true;
    if (version != 0) return false;
    if (!exec(db_, "BEGIN IMMEDIATE")) return false;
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
      if (ok && hive != Hive::CurrentUser)
        ok = createKey(kClassesRoot, nullptr) >= 0;
    }
    if (ok && exec(db_, "COMMIT")) return true;
    exec(db_, "ROLLBACK");
    return false;
  }

 public:
  // Id of a key by its store path; 0 when missing, -1 on failure. display gets its path as
  // first written.
  int64_t findKey(const std::string& path, std::string* display = nullptr) {
    Stmt s(db_, "SELECT id, path FROM keys WHERE folded = ?");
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
        Stmt ins(db_, "INSERT INTO keys(parent, folded, path, name) VALUES(?, ?, ?, ?)");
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
  sqlite3* db_ = nullptr;
};

namespace {

// One transaction on a store, rolled back unless committed.
class Transaction {
 public:
  Transaction(Store& store, bool write) : lock_(store.mutex), db_(store.db()) {
    open_ = exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~Transaction() {
    if (open_) exec(db_, "ROLLBACK");
  }
  bool open() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (exec(db_, "COMMIT")) return true;
    exec(db_, "ROLLBACK");
    return false;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  sqlite3* db_;
  bool open_ = false;
};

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
    auto store = Store::open(hive);
    if (!store) return Status::Failed;
    key = Key(std::move(store), hive, std::string());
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
    Transaction t(*store_, false);
    if (!t.open()) return Status::Failed;
    std::string display;
    int64_t id = store_->findKey(storePath(hive_, joinPath(path_, relative)), &display);
    if (id < 0) return Status::Failed;
    if (id == 0) return Status::NotFound;
    key = Key(store_, hive_, hiveRelative(hive_, display));
    return Status::Ok;
  });
  setStatus(status, s);
  return s == Status::Ok ? key : Key();
}

Key Key::createSubKey(std::string_view relative, bool* existed, Status* status) const {
  Key key;
  Status s = guarded([&] {
    if (!store_) return Status::Failed;
    Transaction t(*store_, true);
    if (!t.open()) return Status::Failed;
    std::string full = storePath(hive_, path_);
    // Windows refuses to make a sub-key under a key that has been deleted meanwhile; a hive's
    // top key always exists (HKEY_CLASSES_ROOT's is made again with the new key).
    if (!path_.empty()) {
      int64_t self = store_->findKey(full);
      if (self < 0) return Status::Failed;
      if (self == 0) return Status::NotFound;
    }
    std::string display;
    if (store_->createKey(joinPath(full, relative), existed, &display) < 0 || !t.commit())
      return Status::Failed;
    key = Key(store_, hive_, hiveRelative(hive_, display));
    return Status::Ok;
  });
  setStatus(status, s);
  return s == Status::Ok ? key : Key();
}

Status Key::read(std::string_view name, Value& out) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    Transaction t(*store_, false);
    if (!t.open()) return Status::Failed;
    Stmt s(store_->db(),
           "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id"
           " WHERE k.folded = ? AND v.folded = ?");
    s.bind(1, fold(storePath(hive_, path_))).bind(2, fold(name));
    int rc = s.step();
    if (rc == SQLITE_DONE) return Status::NotFound;
    if (rc != SQLITE_ROW) return Status::Failed;
    out.type = static_cast<uint32_t>(s.integer(0));
    out.data = s.blob(1);
    return Status::Ok;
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
    Transaction t(*store_, true);
    if (!t.open()) return Status::Failed;
    int64_t id = store_->findKey(storePath(hive_, path_));
    if (id < 0) return Status::Failed;
    if (id == 0) return Status::NotFound;
    // The name keeps the spelling it was first written with, as the registry does.
    Stmt s(store_->db(),
           "INSERT INTO vals(key, folded, name, type, data) VALUES(?, ?, ?, ?, ?)"
           " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, id).bind(2, fold(name)).bind(3, name).bind(4, int64_t(type)).bindBlob(5, data, size);
    if (s.step() != SQLITE_DONE) return Status::Failed;
    return t.commit() ? Status::Ok : Status::Failed;
  });
}

Status Key::deleteValue(std::string_view name) const {
  return guarded([&] {
    if (!store_) return Status::Failed;
    Transaction t(*store_, true);
    if (!t.open()) return Status::Failed;
    int64_t id = store_->findKey(storePath(hive_, path_));
    if (id < 0) return Status::Failed;
    if (id == 0) return Status::NotFound;
    Stmt s(store_->db(), "DELETE FROM vals WHERE key = ? AND folded = ?");
    s.bind(1, id).bind(2, fold(name));
    if (s.step() != SQLITE_DONE) return Status::Failed;
    if (sqlite3_changes(store_->db()) == 0) return Status::NotFound;
    return t.commit() ? Status::Ok : Status::Failed;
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
  Stmt vals(store.db(), (std::string("DELETE FROM vals WHERE key IN ") + kSubtree).c_str());
  vals.bind(1, folded).bind(2, childLow(folded)).bind(3, childHigh(folded));
  if (vals.step() != SQLITE_DONE) return Status::Failed;
  Stmt keys(store.db(), "DELETE FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3)");
  keys.bind(1, folded).bind(2, childLow(folded)).bind(3, childHigh(folded));
  if (keys.step() != SQLITE_DONE) return Status::Failed;
  return Status::Ok;
}

}  // namespace

Status Key::deleteSubKey(std::string_view relative) const {
  return guarded([&] {
    if (!store_ || splitPath(relative).empty()) return Status::Failed;
    Transaction t(*store_, true);
    if (!t.open()) return Status::Failed;
    Status s = deleteTree(*store_, storePath(hive_, joinPath(path_, relative)));
    if (s != Status::Ok) return s;
    return t.commit() ? Status::Ok : Status::Failed;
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
  Transaction t(store, false);
  if (!t.open()) return Status::Failed;
  int64_t id = store.findKey(path);
  if (id < 0) return Status::Failed;
  if (id == 0) return Status::NotFound;
  Stmt s(store.db(), sql);
  s.bind(1, id);
  std::vector<std::string> found;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) found.push_back(s.text(0));
  if (rc != SQLITE_DONE) return Status::Failed;
  names = std::move(found);
  return Status::Ok;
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

}  // namespace lp::reg
