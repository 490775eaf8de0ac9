// Rules of the command-line ("/g") conversion dialog without widgets: its arguments, piece
// limit and piece count, the settings and size texts, which recordings are copied as they are,
// and the titles of pieces. The dialog reads files and hands values in.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// Seconds of a piece when neither DIVIDE_TIME nor MAX_MOVIE_SIZE can be read.
inline constexpr int64_t kShortCutDefaultLimitSeconds = 23400;

// The "/g" text as white-space separated tokens.
QStringList SplitShortCutArguments(const QString& text);

// DIVIDE_TIME minutes when DIVIDE_ENABLE is set and DIVIDE_TIME can be read, else
// MAX_MOVIE_SIZE seconds, else 23,400 s; in ms.
int64_t ShortCutPieceLimitMs(fileprops::CFileInfo& info);

// The pieces after the first that a recording of lengthMs makes at limitMs: a remainder under
// one second joins the last piece, so a length that is a multiple of the limit gives no empty
// piece at its end.
int64_t ExtraPieces(int64_t lengthMs, int64_t limitMs);

// The four lines of the settings box: profile, picture shape, sound, division (each may be
// empty), from the per-user and utilities settings.
QStringList ShortCutSettingsLines(fileprops::CFileInfo& info);

// "%.2f" of the estimated megabytes followed by string 223: totalMs x (kbps / 8) bytes.
QString EstimatedSizeText(int64_t totalMs, int32_t kbps);

// True when a recording of this MP4 kind is copied as it is at MOVIE_QUALITY quality: its kind
// fits the profile's family and its video rate is the profile's nominal one.
bool CopiesAsItIs(int kind, int quality, int videoKbps);

// A piece's title: the recording's title, "%s (%d)" with the part number when it is divided,
// cut to 127 code points when it has 128 or more.
QString PieceTitle(const QString& title, bool divided, int part);

}  // namespace lp::video
