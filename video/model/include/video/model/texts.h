// The texts of the video page's columns and boxes: file times, lengths, remaining times, the
// MP4 state of a file, and the "Quality" box.
#pragma once

#include "platform/resources.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "clipkit/Movie.h"

namespace lp::video {

// Resource strings of the page's texts.
namespace strings {
inline constexpr int kFileType = 166;
inline constexpr int kLengthMinutes = 169;       // printf format (minutes, seconds)
inline constexpr int kLengthHours = 170;         // printf format (hours, minutes, seconds)
inline constexpr int kRestMinutes = 172;         // printf format (minutes, seconds)
inline constexpr int kRestHours = 173;           // printf format (hours, minutes, seconds)
inline constexpr int kBitRateUnit = 175;
inline constexpr int kNeedsConversion = 203;
inline constexpr int kFrameRateUnit = 376;
inline constexpr int kKindMpeg4 = 14016;  // MP4 kind 2
inline constexpr int kKindAvcMain = 14030;  // MP4 kind 3
inline constexpr int kKindAvcBaseline = 14040;  // MP4 kind 4
}  // namespace strings

using lp::FormatNumbers;

// A time as the page shows it: the system locale's short date, a blank, the time with seconds.
// Empty for a time of exactly 0 seconds since 1970 or an invalid one.
QString TimeText(const QDateTime& time);

// A file's creation time (its birth time where the file system keeps one, else its last-write
// time) and last-write time. False when the file cannot be opened for reading.
bool ReadFileTimes(const std::string& path, QDateTime& created, QDateTime& written);
// The same for a file open already.
bool ReadFileTimes(int file, QDateTime& created, QDateTime& written);

// "Long": strings 169 (below an hour) or 170 with the seconds split.
QString DurationText(int64_t seconds);
// The remaining time after a stopped conversion: strings 172 or 173, on a line of its own below
// the length (the blank after its leading separator becomes the line break; without one the
// text starts a new line), as the "Long" column has no room for both on one line.
QString RestTimeText(int64_t seconds);
// The "Long" text with a new remaining time: a former one (from the last "," when that stands
// after the first character) is cut off first.
QString WithRestText(const QString& longText, const QString& restText);

// A rate given in 1/scale units as a whole number, rounded half up (29970 / 1000 -> 30).
int RoundedRate(int value, int scale);

// The "State" text of a file: the needs-conversion text, or the MP4 kind with its bit rate and
// frame rate. needsConversion (path, kind, kbit/s, frame rate) is asked only when asked is
// true (the "State" column; the target list's "Format" passes false). kept: the clip's one read,
// which then stands for the file (nothing is opened).
using NeedsConversionTest = std::function<bool(const std::string&, int, int, int)>;
QString StateText(const std::string& path, bool asked, const NeedsConversionTest& needsConversion,
                  const ClipFacts* kept = nullptr);

// Lines of the page's "Quality" box. The settings box (RefreshSettingTexts) from VIDEO_CODEC,
// VIDEO_QUALITY, VIDEO_SQUEEZED and VIDEO_SOUND; the profile box (RefreshQualityText) from
// MOVIE_QUALITY, MOVIE_SOUND and MOVIE_SQUEEZED. A value outside a line's table leaves it empty.
QString SettingsBoxText(int codec, int quality, int squeezed, int sound);
QString ProfileBoxText(int profile, int sound, int squeezed);

}  // namespace lp::video
