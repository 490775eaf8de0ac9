// Fixed-layout records of the saved source lists: little-endian numbers at fixed offsets and
// zero-terminated texts in fields of fixed size.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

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

}  // namespace lp::record
