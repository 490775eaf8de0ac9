// Fixed-layout records of the saved source lists: little-endian numbers at fixed offsets and
// zero-terminated texts in fields of fixed size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lp::record {

struct Field {
  size_t offset;
  size_t size;
};

// Whether a text fits its field whole, with its terminating zero. A path that does not fit
// must not be stored cut: the cut name may name another file.
inline bool fits(const std::string& text, Field field) { return text.size() < field.size; }

// The text, cut at a character boundary to leave room for the terminating zero.
void putText(char* record, Field field, const std::string& text);
// The text up to its zero, or the whole field but its last byte.
std::string getText(const char* record, Field field);

template <typename T>
void put(char* record, size_t offset, T value) {
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) record[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

template <typename T>
T get(const char* record, size_t offset) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    bits |= static_cast<U>(static_cast<unsigned char>(record[offset + i])) << (8 * i);
  return static_cast<T>(bits);
}

// Where each member of a record type R stands, so that one table writes and reads a record.
// Numbers are stored in their member's own type.
template <typename R>
class Layout {
 public:
  Layout& texts(std::initializer_list<std::pair<std::string R::*, Field>> members) {
    for (const auto& [member, field] : members)
      add([=](char* record, const R& r) { putText(record, field, r.*member); },
          [=](const char* record, R& r) { r.*member = getText(record, field); });
    return *this;
  }
  template <typename T>
  Layout& number(T R::*member, size_t offset) {
    add([=](char* record, const R& r) { put<T>(record, offset, r.*member); },
        [=](const char* record, R& r) { r.*member = get<T>(record, offset); });
    return *this;
  }
  void write(char* record, const R& r) const {
    for (const auto& each : writers_) each(record, r);
  }
  void read(const char* record, R& r) const {
    for (const auto& each : readers_) each(record, r);
  }

 private:
  void add(std::function<void(char*, const R&)> writer, std::function<void(const char*, R&)> reader) {
    writers_.push_back(std::move(writer));
    readers_.push_back(std::move(reader));
  }
  std::vector<std::function<void(char*, const R&)>> writers_;
  std::vector<std::function<void(const char*, R&)>> readers_;
};

// Says on stderr that source (the file read) ends inside a record: its last tailBytes are dropped.
void reportCutRecord(std::string_view source, size_t tailBytes, size_t recordSize);

// Whether anything stands at the path (links followed).
bool namesAnything(const std::string& path);
// Says on stderr and in the system log that count records of source were dropped as unknown.
void reportUnknownRecords(std::string_view source, size_t count);

// Drops the records whose path names no file and whose type is none the list knows: what
// damaged bytes read as, never listed. One line on stderr and in the system log names source
// and how many went.
template <typename R, typename KnownType>
void dropUnknownRecords(std::vector<R>& records, std::string_view source, KnownType knownType) {
  const size_t dropped =
      std::erase_if(records, [&](const R& r) { return !knownType(r) && !namesAnything(r.path); });
  if (dropped > 0) reportUnknownRecords(source, dropped);
}

// Every whole record of bytes, each read by readOne(record). A record cut at the end (a write
// that ended early, a full disk) is dropped with one line on stderr naming source: the records
// before it stay readable.
template <typename R, typename ReadOne>
std::vector<R> readAll(std::string_view bytes, size_t recordSize, ReadOne readOne, std::string_view source) {
  const size_t whole = bytes.size() - bytes.size() % recordSize;
  if (whole != bytes.size()) reportCutRecord(source, bytes.size() - whole, recordSize);
  std::vector<R> all;
  all.reserve(whole / recordSize);
  for (size_t at = 0; at < whole; at += recordSize) all.push_back(readOne(bytes.data() + at));
  return all;
}

}  // namespace lp::record
