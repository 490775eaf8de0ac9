// What a drag onto the video page carries: local files as a URI list, and capsules of the TV
// software under MIME types named after their clipboard formats. The data come from outside
// the program, so every block is read within its size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QMimeData;

namespace lp::video {

inline constexpr char kCapsuleTapeFormat[] = "ReelboxCapsuleTape";
inline constexpr char kCapsuleListFormat[] = "ReelboxCapsuleList";
inline constexpr char kCapsuleMultiFormat[] = "ReelboxCapsuleMulti";
inline constexpr char kCapsuleNotPlayFormat[] = "ReelboxCapsuleNotPlay";

// The MIME type a capsule format travels under ("application/x-ReelboxCapsuleTape").
QString CapsuleMimeType(const char* format);

// A "ReelboxCapsuleTape" or "ReelboxCapsuleList" block: the capsule id in its first four bytes
// (little-endian); none for a block under four bytes.
std::optional<int32_t> ReadSingleCapsule(const QByteArray& block);
// A "ReelboxCapsuleMulti" block: a count at byte 0, then from byte 8 one 8-byte record per
// capsule beginning with its id. At most (size - 8) / 8 records are read, whatever the count.
std::vector<int32_t> ReadCapsuleList(const QByteArray& block);
// The blocks themselves, as the TV software writes them (for senders and tests).
QByteArray MakeSingleCapsule(int32_t id);
QByteArray MakeCapsuleList(const std::vector<int32_t>& ids);

// The local files of a drop, whole and in drop order (text/uri-list; other schemes skipped).
QStringList DroppedLocalFiles(const QMimeData& data);

}  // namespace lp::video
