/*
 * Turns date fields and Exif-style "YYYY:MM:DD HH:MM:SS" text into local epoch seconds, and
 * formats seconds back as text, with 0 standing for "no date" in both directions.
 */
#include "video/model/meta_dates.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lp::video {

namespace {

bool isDate(const MetaDateFields& f) {
  // The year is not checked, and a second of 60 is allowed for a leap second.
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 &&
         f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 60;
}

// The decimal number at the start of text + position (stops at the first non-digit).
int numberAt(const std::string& text, size_t position) {
  // Reads at most four digits, and gives 0 when no digit stands at position.
  int value = 0;
  for (size_t i = position; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < position + 4;
       ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

int64_t MetaDateToTime(const MetaDateFields& fields) {
  // Out-of-range fields give 0 before mktime is called, so they are never normalised into a
  // neighbouring date.
  if (!isDate(fields)) return 0;
  std::tm tm{};
  tm.tm_year = fields.year - 1900;
  tm.tm_mon = fields.month - 1;
  tm.tm_mday = fields.day;
  tm.tm_hour = fields.hour;
  tm.tm_min = fields.minute;
  tm.tm_sec = fields.second;
  // With -1, mktime decides daylight saving for the local zone itself.
  tm.tm_isdst = -1;
  const std::time_t time = std::mktime(&tm);
  return time == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(time);
}

int64_t ExifDateToTime(const std::string& text) {
  // Needs at least 19 characters, because the seconds are read from positions 17 and 18.
  if (text.size() <= 18) return 0;
  return MetaDateToTime({numberAt(text, 0), numberAt(text, 5), numberAt(text, 8),
                         numberAt(text, 11), numberAt(text, 14), numberAt(text, 17)});
}

std::string FormatMetaDate(int64_t time) {
  // 0 is the "no date" value and gives empty text, not the epoch.
  if (time == 0) return {};
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace lp::video
