// CInternetDate: the publication date of a feed item (RFC 822/1123, RFC 850 or asctime,
// zones by name or offset) as seconds since 1970 UTC; 0 when the text is rejected.
#pragma once

#include <cstdint>
#include <string>

namespace lp::feeds {

class CInternetDate {
 public:
  explicit CInternetDate(const std::string& text);
  virtual ~CInternetDate() = default;

  // Seconds since 1970-01-01 UTC; 0 for a rejected text and for dates outside
  // 1970 to January 2038, so no caller takes such a date for a valid one.
  int64_t GetTime() const { return time_; }
  int GetZoneIndex() const { return zoneIndex_; }

  // The parse's helpers.
  static std::string CollapseSpaces(const std::string& text);
  static std::string SplitField(const std::string& text, char separator, int count, int index);
  static int LookupName(const std::string& token, const char* const* table, int size);

 private:
  int zoneIndex_ = -1;
  int64_t time_ = 0;
};

// "yyyy/mm/dd hh:mm:ss" of a time in local time, or "" when it cannot be converted.
std::string FormatPubDate(int64_t time);

}  // namespace lp::feeds
