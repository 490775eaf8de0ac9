/*
 * Copies text into fixed-size fields of byte records and reads it back, and reports records cut
 * short or of unknown type.
 */
#include "platform/record_fields.h"

#include <cstdio>
#include <cstring>

#include "platform/private_files.h"
#include "platform/utf8.h"

#include <sys/stat.h>

namespace lp::record {

// At most field.size - 1 bytes are copied (size 8 gives up to 7), and no zero byte is written, so
// the field's remaining bytes keep what the record already held.
void putText(char* record, Field field, const std::string& text) {
  const std::string cut = lp::utf8::cut(text, field.size - 1);
  std::memcpy(record + field.offset, cut.data(), cut.size());
}

// Stops at the first zero byte or after size - 1 bytes, whichever comes first.
std::string getText(const char* record, Field field) {
  const char* begin = record + field.offset;
  return std::string(begin, strnlen(begin, field.size - 1));
}

void reportCutRecord(std::string_view source, size_t tailBytes, size_t recordSize) {
  std::fprintf(stderr, "lumaport: %.*s ends inside a record: its last %zu bytes (of a %zu-byte record) are dropped\n",
               static_cast<int>(source.size()), source.data(), tailBytes, recordSize);
}

// stat follows links, so a dangling link counts as naming nothing.
bool namesAnything(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void reportUnknownRecords(std::string_view source, size_t count) {
  lp::files::reportSetAside(std::string(source) + " holds " + std::to_string(count) +
                            (count == 1 ? " record" : " records") +
                            " of no known type naming no file (damaged): left out of the list");
}

}  // namespace lp::record
