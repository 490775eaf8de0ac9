/*
 * Builds the texts and numbers for shortcut conversion: argument splitting, the piece length
 * limit, the settings lines, size estimates, title cutting and the test for copying a file
 * unchanged.
 */
#include "video/model/shortcut_rules.h"

#include <QRegularExpression>

#include "fileprops/FileInfo.h"
#include "platform/resources.h"
#include "video/model/batch_rules.h"
#include "video/model/profiles.h"
#include "video/model/texts.h"

namespace lp::video {

namespace {

constexpr int kMegabyteUnitString = 223;
constexpr int kDivisionString = 212;
constexpr int kMaxTitleCodePoints = 127;

// Returns 0 when the value cannot be read, and reports whether it was read through read when
// given.
uint32_t readUtility(fileprops::CFileInfo& info, const char* name, bool* read = nullptr) {
  auto key = info.GetRegLocalMachineUtilitiesHandle();
  uint32_t value = 0;
  const bool ok = info.GetRegCurrentUser(key, name, &value) == 0;
  info.CloseRegKeyHandle(key);
  if (read) *read = ok;
  return ok ? value : 0;
}

QString stringOf(int id) { return id ? lp::resString(id) : QString(); }

int qualityString(int quality) {
  static constexpr int kIds[] = {14014, 14015, 189, 190, 191, 204};
  // Values outside 0 to 5 give id 0, which stringOf turns into empty text.
  return quality >= 0 && quality < 6 ? kIds[quality] : 0;
}

int soundString(int sound) {
  static constexpr int kIds[] = {208, 206, 207};
  return sound >= 0 && sound < 3 ? kIds[sound] : 0;
}

int shapeString(int squeezed) { return squeezed == 2 ? 14021 : squeezed == 3 ? 14022 : 0; }

}  // namespace

QStringList SplitShortCutArguments(const QString& text) {
  // Runs of whitespace separate arguments, and empty parts are dropped: "  a  b " gives "a" and
  // "b".
  return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

int64_t ShortCutPieceLimitMs(fileprops::CFileInfo& info) {
  bool timeRead = false;
  const uint32_t enable = readUtility(info, "DIVIDE_ENABLE");
  const uint32_t minutes = readUtility(info, "DIVIDE_TIME", &timeRead);
  // With division enabled, DIVIDE_TIME minutes are used; 15 minutes give 900000 ms. Otherwise
  // MAX_MOVIE_SIZE seconds are used, or the default when that cannot be read.
  if (enable != 0 && timeRead) return int64_t(minutes) * 60 * 1000;
  auto key = info.GetRegLocalMachineHandle();
  uint32_t seconds = 0;
  const bool sizeRead = info.GetRegLocalMachine(key, "MAX_MOVIE_SIZE", &seconds) == 0;
  info.CloseRegKeyHandle(key);
  return (sizeRead ? int64_t(seconds) : kShortCutDefaultLimitSeconds) * 1000;
}

int64_t ExtraPieces(int64_t lengthMs, int64_t limitMs) {
  // No limit, or a length within the limit, means the file stays in one piece.
  if (limitMs <= 0 || lengthMs <= limitMs) return 0;
  return CountPieces(lengthMs, limitMs).pieces - 1;
}

QStringList ShortCutSettingsLines(fileprops::CFileInfo& info) {
  const int quality = ReadMovieSetting(info, "MOVIE_QUALITY", 0);
  const int sound = ReadMovieSetting(info, "MOVIE_SOUND", 0);
  const int squeezed = ReadMovieSetting(info, "MOVIE_SQUEEZED", 2);
  const uint32_t enable = readUtility(info, "DIVIDE_ENABLE");
  const uint32_t minutes = readUtility(info, "DIVIDE_TIME");
  const QString division =
      enable != 0 && minutes != 0 ? FormatNumbers(lp::resString(kDivisionString), {int64_t(minutes)}) : QString();
  // The lines keep their places even when empty: quality, shape, sound, then division, which is
  // empty when division is off or set to 0 minutes.
  return {stringOf(qualityString(quality)), stringOf(shapeString(squeezed)), stringOf(soundString(sound)), division};
}

QString EstimatedSizeText(int64_t totalMs, int32_t kbps) {
  // kbps is divided by 8 first, so any remainder is lost. For example, 60000 ms at 800 kbps gives
  // 6000000 bytes, shown as "5.72" plus the unit.
  const double bytes = double(totalMs * int64_t(kbps / 8));
  return QString::asprintf("%.2f", bytes / 1048576.0) + lp::resString(kMegabyteUnitString);
}

bool CopiesAsItIs(int kind, int quality, int videoKbps) {
  if (kind == 1) return false;
  const bool mpeg4Profile = quality == 7 || quality == 8;
  // Profiles 7 and 8 refuse kinds 3 and 4; every other profile refuses kind 2. The rate must also
  // match the profile's nominal one.
  const bool kindFits = mpeg4Profile ? kind != 3 && kind != 4 : kind != 2;
  return kindFits && videoKbps == NominalVideoKbps(quality);
}

QString PieceTitle(const QString& title, bool divided, int part) {
  const QString text = divided ? QStringLiteral("%1 (%2)").arg(title).arg(part) : title;
  const QList<uint> points = text.toUcs4();
  // The limit counts code points, so a surrogate pair is never split; "Trip" as part 2 becomes
  // "Trip (2)".
  if (points.size() <= kMaxTitleCodePoints) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kMaxTitleCodePoints);
}

}  // namespace lp::video
