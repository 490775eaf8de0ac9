/*
 * Packs capsule ids into little-endian byte blocks for drag-and-drop MIME data, reads them back,
 * and lists the local files among dropped URLs. A single block is one 4-byte id. A list block is a
 * 4-byte count, 4 zero bytes, then 8 bytes per id (the id followed by 4 zero bytes), so the Make
 * and Read functions must keep this layout in step.
 */
#include "video/model/drag_data.h"

#include <QMimeData>
#include <QUrl>
#include <QtEndian>

#include "platform/local_path.h"

namespace lp::video {

namespace {

// Reads four bytes at offset without a bounds check, so callers must first make sure they exist.
int32_t readInt32(const QByteArray& block, qsizetype offset) {
  return qFromLittleEndian<int32_t>(block.constData() + offset);
}

void appendInt32(QByteArray& block, int32_t value) {
  char bytes[4];
  qToLittleEndian<int32_t>(value, bytes);
  block.append(bytes, 4);
}

}  // namespace

QString CapsuleMimeType(const char* format) {
  return QStringLiteral("application/x-") + QLatin1String(format);
}

std::optional<int32_t> ReadSingleCapsule(const QByteArray& block) {
  if (block.size() < 4) return std::nullopt;
  return readInt32(block, 0);
}

std::vector<int32_t> ReadCapsuleList(const QByteArray& block) {
  std::vector<int32_t> ids;
  if (block.size() < 4) return ids;
  const int32_t count = readInt32(block, 0);
  // Only whole 8-byte entries after the header are read, so the count cannot lead past the end.
  // For example, a 24-byte block with a count of 5 has room for 2 and yields two ids, and a
  // negative count yields none.
  const qsizetype room = block.size() >= 8 ? (block.size() - 8) / 8 : 0;
  const qsizetype n = std::min<qsizetype>(std::max<int32_t>(count, 0), room);
  for (qsizetype i = 0; i < n; ++i) ids.push_back(readInt32(block, 8 + 8 * i));
  return ids;
}

QByteArray MakeSingleCapsule(int32_t id) {
  QByteArray block;
  appendInt32(block, id);
  return block;
}

QByteArray MakeCapsuleList(const std::vector<int32_t>& ids) {
  QByteArray block;
  appendInt32(block, static_cast<int32_t>(ids.size()));
  appendInt32(block, 0);
  for (int32_t id : ids) {
    appendInt32(block, id);
    appendInt32(block, 0);
  }
  return block;
}

// Non-file URLs are skipped, so a drop of only web links gives an empty list.
QStringList DroppedLocalFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) files << lp::localpath::fromFileUrl(url);
  return files;
}

}  // namespace lp::video
