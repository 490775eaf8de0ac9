/*
 * Holds a list's drag state and packs dragged rows as the text "listId;row,row,…" under a private
 * MIME type. It reads the rows back only from data whose id matches the list.
 */
#include "element_drag.h"

#include <QMimeData>
#include <QStringList>

namespace lp::stage {

namespace {
const QString kElementsMime = QStringLiteral("application/x-lumaport-elements");
}  // namespace

bool ElementDrag::SetInsertIndex(int index) {
  if (index == insertIndex_) return false;
  insertIndex_ = index;
  return true;
}

QMimeData* ElementDrag::Encode(uint64_t listId, const std::vector<int>& rows) {
  QStringList texts;
  for (int i : rows) texts << QString::number(i);
  auto* data = new QMimeData;
  data->setData(kElementsMime, (QString::number(listId) + QLatin1Char(';') + texts.join(QLatin1Char(','))).toUtf8());
  return data;
}

std::vector<int> ElementDrag::Decode(const QMimeData* data, uint64_t listId, int count) {
  std::vector<int> result;
  if (!data || !data->hasFormat(kElementsMime)) return result;
  const QString text = QString::fromUtf8(data->data(kElementsMime));
  const int split = text.indexOf(QLatin1Char(';'));
  // Text with no ';', or with another list's id, gives no rows.
  if (split < 0 || text.left(split).toULongLong() != listId) return result;
  for (const QString& part : text.mid(split + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int row = part.toInt(&ok);
    // Rows that fail to parse, are negative or reach count are dropped, so "3,x,9" with count 5
    // gives {3}.
    if (ok && row >= 0 && row < count) result.push_back(row);
  }
  return result;
}

}  // namespace lp::stage
