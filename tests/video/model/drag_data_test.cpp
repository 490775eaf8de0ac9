/*
 * Checks the byte blocks that carry capsule ids in a drag, and the list of files taken from
 * dropped URLs. A single block round-trips through MakeSingleCapsule and ReadSingleCapsule, and
 * anything shorter than four bytes reads as no id. A list block yields only the records it wholly
 * holds, whatever count it claims. DroppedLocalFiles keeps local file URLs in their order and
 * drops the rest.
 */
#include "video/model/drag_data.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

namespace {

using lp::video::ReadCapsuleList;
using lp::video::ReadSingleCapsule;

TEST(CapsuleBlocks, SingleCapsuleNeedsFourBytes) {
  EXPECT_EQ(ReadSingleCapsule(lp::video::MakeSingleCapsule(4711)), 4711);
  EXPECT_FALSE(ReadSingleCapsule(QByteArray("\x01\x02\x03", 3)).has_value());
  EXPECT_FALSE(ReadSingleCapsule({}).has_value());
}

// Cutting even one byte from the end loses the whole last record; blocks of 8 or 3 bytes give no
// ids at all.
TEST(CapsuleBlocks, ListReadsNoMoreRecordsThanTheBlockHolds) {
  const QByteArray whole = lp::video::MakeCapsuleList({11, 12, 13});
  struct Case {
    QByteArray block;
    std::vector<int32_t> ids;
  } cases[] = {
      {whole, {11, 12, 13}},
      {whole.left(whole.size() - 1), {11, 12}},  // the last record cut
      {whole.left(8), {}},
      {whole.left(3), {}},
      {lp::video::MakeCapsuleList({}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadCapsuleList(c.block), c.ids) << c.block.size();
  QByteArray lying = whole;
  lying[0] = '\x7f';  // claims 127 records, holds 3
  lying[3] = '\x7f';
  // The read stops where the data ends, so the false count yields the three real ids rather than
  // 127 records.
  EXPECT_EQ(ReadCapsuleList(lying), (std::vector<int32_t>{11, 12, 13}));
}

TEST(DroppedFiles, OnlyLocalFilesWholeAndInOrder) {
  QMimeData data;
  const QString longName = QStringLiteral("/tmp/") + QString(300, QLatin1Char('n')) + QStringLiteral(".mp4");
  // The web URL is left out, the path with non-ASCII characters comes back unchanged, and the name
  // of over 300 characters is kept whole, not cut.
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/\u6620\u50cf.mp4")),
                QUrl(QStringLiteral("https://example.invalid/v.mp4")), QUrl::fromLocalFile(longName)});
  EXPECT_EQ(lp::video::DroppedLocalFiles(data),
            (QStringList{QStringLiteral("/tmp/\u6620\u50cf.mp4"), longName}));
}

}  // namespace
