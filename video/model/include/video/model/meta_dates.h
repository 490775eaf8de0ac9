// Recording dates of videos: the six calendar fields of the conversion library's metadata
// (or an Exif "date_time" text, or a picker's split time) kept as a true calendar time.
#pragma once

#include <cstdint>
#include <string>

namespace lp::video {

struct MetaDateFields {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local time of the fields as seconds since 1970 (64-bit). 0 when the fields are no date
// (month outside 1-12, day outside 1-31, hour above 23, minute above 59, second above 60, all
// zero) or the conversion fails.
int64_t MetaDateToTime(const MetaDateFields& fields);

// An Exif-style "YYYY:MM:DD hh:mm:ss" text (numbers at positions 0, 5, 8, 11, 14, 17); 0 for a
// text of 18 characters or fewer and for what MetaDateToTime refuses.
int64_t ExifDateToTime(const std::string& text);

// A stored recording date as "%d/%02d/%02d %02d:%02d:%02d" (year, month, day, hour, minute,
// second) in local time; empty for 0.
std::string FormatMetaDate(int64_t time);

}  // namespace lp::video
