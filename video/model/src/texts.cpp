/*
 * Builds the display texts of the video lists from resource strings and the system locale: dates
 * and times, lengths and remaining times, format and rate lines, and the settings boxes. It also
 * reads a file's creation and modification times through statx.
 */
#include "video/model/texts.h"

#include <QLocale>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <vector>

#include "clipkit/Movie.h"
#include "platform/resources.h"
#include "video/model/capacity.h"

namespace lp::video {

namespace {

QString timeWithSeconds(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  // Short formats without seconds get them after the minutes: "HH:mm" becomes "HH:mm:ss".
  if (!format.contains(QLatin1Char('s'))) format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return format;
}

QDateTime fromStatx(const struct statx_timestamp& stamp) {
  // Nanoseconds are truncated to whole milliseconds.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(stamp.tv_sec) * 1000 +
                                        stamp.tv_nsec / 1000000);
}

// The kind's text of MP4 kinds 2, 3 and 4; empty for others.
QString kindText(int kind) {
  switch (kind) {
    case 2: return lp::resString(strings::kKindMpeg4);
    case 3: return lp::resString(strings::kKindAvcMain);
    case 4: return lp::resString(strings::kKindAvcBaseline);
    default: return {};
  }
}

QString rateText(int kind, int kbps, int fps) {
  // Two lines, the kind and then the rates: kind 3 at 768 kbps and 30 fps gives the kind text, a
  // line break, then " 768" with its unit, "/30" and its unit.
  return QStringLiteral("%1\n %2%3/%4%5")
      .arg(kindText(kind))
      .arg(kbps)
      .arg(lp::resString(strings::kBitRateUnit))
      .arg(fps)
      .arg(lp::resString(strings::kFrameRateUnit));
}

bool endsWithMp4(const std::string& path) {
  // Only the last three characters are compared, case-insensitively, so both "a.mp4" and "a.M4V"
  // match, and no dot is required.
  if (path.size() < 3) return false;
  const QString tail = QString::fromStdString(path.substr(path.size() - 3)).toUpper();
  return tail == QLatin1String("M4V") || tail == QLatin1String("MP4");
}

// A line of a box: the string of value in table, or empty outside it.
template <size_t N>
QString line(const std::array<int, N>& table, int value) {
  // Values outside the table, and table entries of 0, give empty text.
  return value >= 0 && static_cast<size_t>(value) < N && table[static_cast<size_t>(value)]
             ? lp::resString(table[static_cast<size_t>(value)])
             : QString();
}

QString splitSeconds(int minutesId, int hoursId, int64_t s) {
  // Under an hour gives minutes and seconds (125 s gives 2 and 5); otherwise hours, minutes and
  // seconds (3725 s gives 1, 2 and 5).
  if (s < 3600) return FormatNumbers(lp::resString(minutesId), {s / 60, s % 60});
  return FormatNumbers(lp::resString(hoursId), {s / 3600, s / 60 % 60, s % 60});
}

}  // namespace

QString TimeText(const QDateTime& time) {
  // Invalid times and the epoch itself show as empty, as does a locale that yields no date text.
  if (!time.isValid() || time.toSecsSinceEpoch() == 0) return {};
  const QLocale locale = QLocale::system();
  const QString date = locale.toString(time.date(), QLocale::ShortFormat);
  if (date.isEmpty()) return {};
  return date + QLatin1Char(' ') + locale.toString(time.time(), timeWithSeconds(locale));
}

bool ReadFileTimes(const std::string& path, QDateTime& created, QDateTime& written) {
  // Never waits on what stands at the name (a FIFO without a writer): only its times are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The descriptor is closed whether or not the times could be read.
  const bool ok = ReadFileTimes(fd, created, written);
  ::close(fd);
  return ok;
}

bool ReadFileTimes(int file, QDateTime& created, QDateTime& written) {
  struct statx info {};
  if (::statx(file, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &info) != 0) return false;
  written = fromStatx(info.stx_mtime);
  // When the file system reports no birth time, the modification time stands for both.
  created = (info.stx_mask & STATX_BTIME) ? fromStatx(info.stx_btime) : written;
  return true;
}

QString DurationText(int64_t seconds) {
  return splitSeconds(strings::kLengthMinutes, strings::kLengthHours, seconds);
}

QString RestTimeText(int64_t seconds) {
  QString text = splitSeconds(strings::kRestMinutes, strings::kRestHours, seconds);
  qsizetype at = 0;
  while (at < text.size() && !text[at].isSpace() && !text[at].isLetterOrNumber()) ++at;
  if (at < text.size() && text[at].isSpace()) text[at] = QLatin1Char('\n');
  else text.insert(0, QLatin1Char('\n'));
  return text;
}

QString WithRestText(const QString& longText, const QString& restText) {
  const qsizetype comma = longText.lastIndexOf(QLatin1Char(','));
  // A comma at index 0 is ignored, and the whole long text is kept.
  return (comma > 0 ? longText.left(comma) : longText) + restText;
}

// Rounds half up: 2997 at scale 100 gives 30, and 2949 gives 29.
int RoundedRate(int value, int scale) { return static_cast<int>(std::floor(double(value) / scale + 0.5)); }

QString StateText(const std::string& path, bool asked, const NeedsConversionTest& needsConversion,
                  const ClipFacts* kept) {
  const auto [kind, kbps, fps] = kept ? SourceKindOf(*kept) : ProbeSourceKind(path);
  // A conversion counts as needed only when asked is set and a test is given that answers yes.
  const bool needed = asked && needsConversion && needsConversion(path, kind, kbps, fps);
  const QString needsText = lp::resString(strings::kNeedsConversion);
  // Source kinds 2 to 4 are decided here; everything else needs an MP4 or M4V name and readable
  // MP4 properties to show a rate.
  if (kind >= 2 && kind <= 4) return needed ? needsText : rateText(kind, kbps, fps);
  if (!endsWithMp4(path)) return needsText;
  int kind2 = 0, bitRate = 0, fpsX100 = 0;
  if (kept) {
    if (!kept->mp4Read) return needsText;
    kind2 = kept->mp4ShortKind;
    bitRate = kept->mp4BitRate;
    fpsX100 = kept->mp4FpsX100;
  } else if (!Movie::ReadMP4Property(path.c_str(), &kind2, &bitRate, &fpsX100)) {
    return needsText;
  }
  if (kind2 < 2 || kind2 > 4 || needed) return needsText;
  // The MP4 bit rate is read in bits per second and the frame rate in hundredths, so 1500000 and
  // 2997 show as 1500 and 30.
  return rateText(kind2, bitRate / 1000, RoundedRate(fpsX100, 100));
}

QString SettingsBoxText(int codec, int quality, int squeezed, int sound) {
  static const std::array<int, 3> kCodec = {14030, 14031, 14032};
  static const std::array<int, 5> kQuality = {388, 387, 14033, 14034, 14035};
  static const std::array<int, 2> kSqueezed = {14021, 14022};
  static const std::array<int, 3> kSound = {208, 206, 207};
  // Empty lines are kept in the join, so each value keeps its line.
  return QStringList{line(kCodec, codec), line(kQuality, quality), line(kSqueezed, squeezed),
                     line(kSound, sound)}
      .join(QLatin1String("\r\n"));
}

QString ProfileBoxText(int profile, int sound, int squeezed) {
  static const std::array<int, 6> kProfile = {14014, 14015, 189, 190, 191, 204};
  static const std::array<int, 3> kSound = {208, 206, 207};
  // Squeezed values 0 and 1 give an empty line; only 2 and 3 have texts.
  static const std::array<int, 4> kSqueezed = {0, 0, 14021, 14022};
  return QStringList{line(kProfile, profile), line(kSqueezed, squeezed), line(kSound, sound)}
      .join(QLatin1String("\r\n"));
}

}  // namespace lp::video
