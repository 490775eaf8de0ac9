/*
 * Parses feed dates in three layouts into seconds since 1970 UTC, and formats such a count back as
 * local "yyyy/mm/dd hh:mm:ss". The constructor evens out the spacing and picks the layout by its
 * commas and dashes. It then cuts fields with SplitField and matches month and zone names by
 * prefix with LookupName against kMonths and kZones. Last it applies the zone: a named one, a
 * numeric offset, or local standard time when neither is given. A date with a field out of range,
 * or whose result does not fit a positive signed 32-bit count, leaves time_ unset.
 */
#include "feeds/internet_date.h"
#include "text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace lp::feeds {

namespace {

using text::trim;

// Full names, so that LookupName accepts any leading part: "Jun", "June" and "Sept" all match.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

struct Zone {
  const char* name;
  // Subtracted from the local fields to reach UTC: JST's 540 takes 32400 seconds off.
  int minutes;  // east of UTC
};

// The search takes the first entry that begins with the token, so the order matters.
const Zone kZones[] = {
    {"NZDT", 780},   {"IDLE", 720},  {"NZST", 720},   {"NZT", 720},    {"AESST", 660},
    {"ACSST", 630},  {"CADT", 630},  {"SADT", 630},   {"AEST", 600},   {"EAST", 600},
    {"GST", 600},    {"LIGT", 600},  {"SAST", 570},   {"CAST", 570},   {"AWSST", 540},
    {"JST", 540},    {"KST", 540},   {"MHT", 540},    {"WDT", 540},    {"MT", 510},
    {"AWST", 480},   {"CCT", 480},   {"WADT", 480},   {"WST", 480},    {"JT", 450},
    {"ALMST", 420},  {"WAST", 420},  {"CXT", 420},    {"MMT", 390},    {"ALMT", 360},
    {"MAWT", 360},   {"IOT", 300},   {"MVT", 300},    {"TFT", 300},    {"AFT", 270},
    {"EAST", 240},   {"MUT", 240},   {"RET", 240},    {"SCT", 240},    {"IRT", 210},
    {"EAT", 180},    {"BT", 180},    {"EETDST", 180}, {"HMT", 180},    {"BDST", 120},
    {"CEST", 120},   {"CETDST", 120}, {"EET", 120},   {"FWT", 120},    {"IST", 120},
    {"MEST", 120},   {"METDST", 120}, {"SST", 120},   {"BST", 60},     {"CET", 60},
    {"DNT", 60},     {"FST", 60},    {"MET", 60},     {"MEWT", 60},    {"MEZ", 60},
    {"NOR", 60},     {"SET", 60},    {"SWT", 60},     {"WETDST", 60},  {"GMT", 0},
    {"UT", 0},       {"UTC", 0},     {"z", 0},        {"ZULU", 0},     {"WET", 0},
    {"WAT", -60},    {"FNST", -60},  {"FNT", -120},   {"BRST", -120},  {"NDT", -150},
    {"ADT", -180},   {"AWT", -180},  {"BRT", -180},   {"NFT", -210},   {"NST", -210},
    {"AST", -240},   {"ACST", -240}, {"ACT", -300},   {"EDT", -240},   {"CDT", -300},
    {"EST", -300},   {"CST", -360},  {"MDT", -360},   {"MST", -420},   {"PDT", -420},
    {"AKDT", -480},  {"PST", -480},  {"YDT", -480},   {"AKST", -540},  {"HDT", -540},
    {"YST", -540},   {"MART", -570}, {"AHST", -600},  {"HST", -600},   {"CAT", -600},
    {"NT", -660},    {"IDLW", -720},
};
constexpr int kZoneCount = sizeof kZones / sizeof kZones[0];
// Guards the count used as LookupName's table size against an entry added or lost in kZones.
static_assert(kZoneCount == 102);

// Decimal conversion of the leading digits; 0 without any.
long number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// A four-digit year as years after 1900; a negative year (or one too large to read) stays
// negative, so the range check refuses it.
long yearsAfter1900(const std::string& text) {
  // strtol skips leading blanks and takes a sign, so "-5" gives -5 and is refused below.
  long year = number(text);
  return year >= 0 ? year - 1900 : -1;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so replacing "," with ", " cannot find its own
  // output again; one pass over "   " leaves two spaces, which is why the constructor repeats it.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, so the leap day falls at
  // the end of the shifted year.
  year -= month <= 2;
  // An era is 400 years (146097 days); the subtraction makes the division round down for negative
  // years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // Day of the year counted from March 1: for January the month index is 10, and (153*10+2)/5
  // gives 306.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from that origin to 1970-01-01: for 1970-01-01 the era is 4 and the
  // era day 135080, so 4*146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string CInternetDate::CollapseSpaces(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (!(ch == ' ' && !out.empty() && out.back() == ' ')) out += ch;
  return out;
}

std::string CInternetDate::SplitField(const std::string& text, char separator, int count,
                                      int index) {
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    // pos passes the size once the last field has been read, so later fields are empty.
    if (pos > text.size()) return {};
    size_t end = text.find(separator, pos);
    if (end == std::string::npos || end == 0) end = text.size();
    if (i == index) return trim(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return {};
}

// Returns the first entry that begins with the whole token, ignoring ASCII case; a token longer
// than the entry never matches it, and -1 means no entry matched.
int CInternetDate::LookupName(const std::string& token, const char* const* table, int size) {
  auto lowerAscii = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
  for (int i = 0; i < size; ++i) {
    const char* entry = table[i];
    size_t n = 0;
    while (n < token.size() && entry[n] != '\0' && lowerAscii(entry[n]) == lowerAscii(token[n])) ++n;
    if (n == token.size()) return i;
  }
  return -1;
}

CInternetDate::CInternetDate(const std::string& input) {
  // The comma is located before the spacing is evened out, because the comma is what picks the
  // layout.
  std::string text = CollapseSpaces(trim(input));
  const size_t firstComma = text.find(',');
  // "Tue,10 Jun" becomes "Tue, 10 Jun", so the weekday stays its own space-separated field.
  text = replaceAll(text, ",", ", ");
  while (text.find("  ") != std::string::npos) text = replaceAll(text, "  ", " ");

  std::string month;
  std::string clock;
  std::string zoneText;
  long day = 0;
  long yearsSince1900 = 0;
  bool hasZone = false;
  // Two dashes choose the dashed layout: a single one, as in the zone "-0500", does not.
  const size_t dash = text.find('-');
  if (firstComma == std::string::npos || firstComma == 0) {
    // Layout without a comma, "Tue Jun 10 04:00:00 2003": weekday, month, day, clock, year, and no
    // zone, so the time is local.
    month = SplitField(text, ' ', 5, 1);
    day = number(SplitField(text, ' ', 5, 2));
    clock = SplitField(text, ' ', 5, 3);
    yearsSince1900 = yearsAfter1900(SplitField(text, ' ', 5, 4));
  } else if (dash != std::string::npos && dash > 0 &&
             text.find('-', dash + 1) != std::string::npos) {
    std::string date = SplitField(text, ' ', 4, 1);
    // "Tuesday, 10-Jun-03 04:00:00 GMT": the date is split on '-', and its year is read as years
    // after 1900 as written, so "03" is 1903.
    day = number(SplitField(date, '-', 3, 0));
    month = SplitField(date, '-', 3, 1);
    yearsSince1900 = number(SplitField(date, '-', 3, 2));
    clock = SplitField(text, ' ', 4, 2);
    zoneText = SplitField(text, ' ', 4, 3);
    hasZone = true;
  } else {
    // "Tue, 10 Jun 2003 04:00:00 +0900": weekday, day, month, four-digit year, clock, zone.
    day = number(SplitField(text, ' ', 6, 1));
    month = SplitField(text, ' ', 6, 2);
    yearsSince1900 = yearsAfter1900(SplitField(text, ' ', 6, 3));
    clock = SplitField(text, ' ', 6, 4);
    zoneText = SplitField(text, ' ', 6, 5);
    hasZone = true;
  }
  // Built once, the first time any date is parsed, to give LookupName the zone names as a plain
  // table.
  static const std::vector<const char*> zoneNames = [] {
    std::vector<const char*> names;
    for (const Zone& zone : kZones) names.push_back(zone.name);
    return names;
  }();
  if (hasZone) zoneIndex_ = LookupName(zoneText, zoneNames.data(), kZoneCount);

  const int monthIndex = LookupName(month, kMonths, 12);
  const long hour = number(SplitField(clock, ':', 3, 0));
  const long minute = number(SplitField(clock, ':', 3, 1));
  const long second = number(SplitField(clock, ':', 3, 2));
  // Day 0 is accepted and a day past the month's end is not refused; both roll over, because the
  // day is added to the month's first day. Minute and second go up to 60.
  if (yearsSince1900 < 0 || yearsSince1900 > 100000 || monthIndex < 0 || day < 0 || day > 31 ||
      hour < 0 || hour > 23 || minute < 0 || minute > 60 || second < 0 || second > 60)
    return;

  // "10 Jun 2003 04:00:00" gives the days to June 1 plus 9, times 86400, plus 14400.
  int64_t seconds = (daysFromCivil(1900 + yearsSince1900, monthIndex + 1, 1) + day - 1) * 86400 +
                    hour * 3600 + minute * 60 + second;
  std::string zone = trim(zoneText);
  if (zoneIndex_ >= 0) {
    seconds -= kZones[zoneIndex_].minutes * 60;
  } else if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
    long hours = number(zone.substr(1, 2));
    // "+0900" and "+09:00" both name nine hours east.
    size_t minutesAt = zone.size() > 3 && zone[3] == ':' ? 4 : 3;
    long minutes = zone.size() > minutesAt ? number(zone.substr(minutesAt, 2)) : 0;
    long offset = hours * 3600 + minutes * 60;
    // East offsets are subtracted and west ones added: "-05:30" adds 19800 seconds.
    seconds -= zone[0] == '-' ? -offset : offset;
  } else {
    // No zone: the fields are local standard time.
    tzset();
    // POSIX timezone holds the local standard offset in seconds west of UTC, so adding it turns
    // the local fields into UTC; daylight saving is not applied.
    seconds += timezone;
  }
  // Results that are zero, negative or beyond a signed 32-bit count leave time_ unset.
  if (seconds > 0 && seconds <= INT32_MAX) time_ = seconds;
}

std::string FormatPubDate(int64_t time) {
  // Zero and negative times give an empty string, as does a local year outside four digits,
  // because the template has room for four.
  if (time <= 0) return {};
  time_t t = static_cast<time_t>(time);
  tm local{};
  if (!localtime_r(&t, &local)) return {};
  int year = local.tm_year + 1900;
  if (year < 1000 || year > 9999) return {};
  // "yyyy/mm/dd hh:mm:ss", written by hand: this runs once per episode of every feed read.
  std::string result = "0000/00/00 00:00:00";
  auto put = [&result](size_t at, int value, int width) {
    // Digits are written from the right, so put(5, 6, 2) makes "06" and a value too wide keeps
    // only its lowest digits.
    for (int i = width - 1; i >= 0; --i, value /= 10) result[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, local.tm_mon + 1, 2);
  put(8, local.tm_mday, 2);
  put(11, local.tm_hour, 2);
  put(14, local.tm_min, 2);
  put(17, local.tm_sec, 2);
  return result;
}

}  // namespace lp::feeds
