// The registry of the suite: typed values under case-insensitive key paths, kept in SQLite
// files that several processes read and write at once. No value is cached: every call is one
// transaction on the file, so a value written by one process is seen by the next call of another;
// changeCount tells a caller that keeps a value when it must read it again.
// A damaged store file is set aside and a new one started, so the next change is kept.
// A store another process holds past the busy time-out is named once; until a call gets through
// again the next calls do not wait for it. A value a run could not read is not replaced by that
// run (its write gives Failed) until it has read the value, so defaults put in for an unread store
// never go over the stored values.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lp::reg {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

// Value types, numbered as the REG_* constants.
enum : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kDwordBigEndian = 5,
  kLink = 6,
  kMultiSz = 7,
  kQword = 11,
};

enum class Status {
  Ok,
  NotFound,     // no such key or value
  MoreData,     // the caller's buffer is too small; the needed size is reported
  Failed,       // the store cannot be opened, read or written
};

struct Value {
  uint32_t type = kNone;
  std::vector<uint8_t> data;  // exactly the bytes written: no terminator added or stripped
};

class Store;

// An open key. Cheap to copy; holds no data of its own.
class Key {
 public:
  Key() = default;

  // Opens an existing key; an invalid Key and NotFound when it does not exist.
  static Key open(Hive hive, std::string_view path, Status* status = nullptr);
  // Opens or creates a key; existed tells whether it was there before.
  static Key create(Hive hive, std::string_view path, bool* existed = nullptr,
                    Status* status = nullptr);

  bool valid() const { return store_ != nullptr; }
  // The key's path below its hive, spelled as it was first written.
  const std::string& path() const { return path_; }
  Hive hive() const { return hive_; }

  Key openSubKey(std::string_view relative, Status* status = nullptr) const;
  Key createSubKey(std::string_view relative, bool* existed = nullptr,
                   Status* status = nullptr) const;

  // Reads a value as type and bytes.
  Status read(std::string_view name, Value& out) const;
  // RegQueryValueEx style: size is in/out (buffer size, then the value's size); type may be
  // null; data may be null to ask for the size only. MoreData leaves the buffer untouched.
  Status read(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
  Status write(std::string_view name, uint32_t type, const void* data, size_t size) const;
  Status deleteValue(std::string_view name) const;
  // Deletes a sub-key with everything below it.
  Status deleteSubKey(std::string_view relative) const;

  // Names as they were first written.
  Status subKeys(std::vector<std::string>& names) const;
  Status valueNames(std::vector<std::string>& names) const;

  // Typed shortcuts over read/write.
  Status readDword(std::string_view name, uint32_t& value) const;
  Status writeDword(std::string_view name, uint32_t value) const;
  // Texts are stored without a terminator; an empty text as one zero byte. The reader
  // drops one trailing zero byte when the value has it.
  Status readString(std::string_view name, std::string& value) const;
  Status writeString(std::string_view name, std::string_view value, uint32_t type = kSz) const;

 private:
  friend Status deleteKey(Hive hive, std::string_view path);
  // The hive itself, in a store opened for this call; open, create and deleteKey start there.
  static Key top(Hive hive, Status* status);
  Key(std::shared_ptr<Store> store, Hive hive, std::string path)
      : store_(std::move(store)), hive_(hive), path_(std::move(path)) {}
  std::shared_ptr<Store> store_;
  Hive hive_ = Hive::CurrentUser;
  std::string path_;  // path below the hive, as first written
};

// Deletes a key with everything below it.
Status deleteKey(Hive hive, std::string_view path);

// A number read from a store, brought into [lo, hi] where it is read, so that what is
// multiplied or laid out with it stays in an int: a damaged or hand-edited store may hold any 32
// bits. Where the range holds negative numbers the DWORD is a signed number's two's complement
// (a window edge left of the screen), else a count.
int numberInRange(uint32_t stored, int lo, int hi);

// A number that moves whenever the store file of hive may have been written since the last
// call (by any process, this one too): a value looked at every tick is read again only when it
// moved. The store's folder is watched (inotify); without a watch every call is a change.
// Thread-safe; one system call when nothing changed.
uint64_t changeCount(Hive hive);

// Called once per run (from the thread whose write failed) when a change could not be saved
// because another process held the store past the wait: text says so and names the holders, for
// the window to show. Setting a handler starts the count anew; an empty one shows nothing.
void setUnsavedChangeHandler(std::function<void(const std::string& text)> handler);

namespace testing {
// Shortens the wait for a store another process holds (10 s), so that a test of a held store
// runs quickly; zero restores the default.
void setBusyTimeout(std::chrono::milliseconds timeout);
}  // namespace testing

}  // namespace lp::reg
