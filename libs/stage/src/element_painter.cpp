#include "element_painter.h"

#include "list_columns.h"

#include <QPainter>

#include <algorithm>

namespace lp::stage {

namespace {

const QColor kSelectionFill(0xD6, 0xE6, 0xFA);
const QColor kSelectionEdge(0x8D, 0xB4, 0xE8);
const QColor kTextColor(0x2E, 0x34, 0x3B);
const QColor kInsertMark(0x80, 0x80, 0x80);

// Where the text goes vertically: report rows centre every cell, wrapped or not, so a wrapped
// name lines up with the single-line columns beside it; a large icon's name starts under the
// picture.
enum class CellRows { Centred, FromTop };

int qtFlags(unsigned format, CellRows rows) {
  int flags = 0;
  if (format & DT_CENTER) {
    flags |= Qt::AlignHCenter;
  } else if (format & DT_RIGHT) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  const bool top = (format & DT_WORDBREAK) && rows == CellRows::FromTop;
  flags |= top ? Qt::AlignTop : Qt::AlignVCenter;
  return flags;
}

void drawCellText(QPainter& painter, const QRect& rect, const QString& text, unsigned format,
                  CellRows rows = CellRows::Centred) {
  if (text.isEmpty() || rect.width() <= 0) return;
  const QStringList lines = CellTextLines(painter.fontMetrics(), text, rect.size(), format);
  painter.drawText(rect, qtFlags(format, rows), lines.join(QLatin1Char('\n')));
}

}  // namespace

void PaintSelection(QPainter& painter, const QRect& rect, bool report) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(kSelectionEdge);
  painter.setBrush(kSelectionFill);
  const QRectF box = QRectF(rect).adjusted(report ? 0.5 : 2.5, 0.5, report ? -0.5 : -2.5, -0.5);
  painter.drawRoundedRect(box, report ? 0 : 6, report ? 0 : 6);
  painter.restore();
}

void PaintCells(QPainter& painter, CPnItemListViewElement& element, const QRect& rect,
                const std::vector<CItemListViewColumnInfo>& placed, const ListColumns& columns) {
  painter.save();
  painter.setPen(kTextColor);
  CPnHookListViewElementDraw* draw = element.HasDrawModule() ? element.GetDrawModule() : nullptr;
  for (const auto& info : placed) {
    if (!info.visible) continue;
    const QRect cell(info.left + 4, rect.top(), info.right - info.left - 8, rect.height());
    if (const CellPicture* picture = draw ? draw->GetPicture(info.name) : nullptr) {
      if (!picture->image.isNull()) {
        const QSize size = picture->width > 0 ? QSize(picture->width, picture->height) : picture->image.size();
        const QRect target(cell.left(), cell.top() + (cell.height() - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, picture->image);
      }
    }
    drawCellText(painter, cell, element.GetText(info.name), columns.TextSetting(info.name).format);
  }
  painter.restore();
}

void PaintIconName(QPainter& painter, CPnItemListViewElement& element, const QRect& rect, const ListColumns& columns) {
  if (columns.Count() == 0) return;
  // Large icons show the name under the picture.
  const auto& all = columns.All();
  const auto named = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.name == QLatin1String("FileName"); });
  const QString& name = named != all.end() ? named->name : all.front().name;
  const QRect textRect(rect.left() + 4, rect.top() + kIconTextTop, rect.width() - 8, rect.height() - kIconTextTop - 2);
  const unsigned format = columns.HasTextSetting(name) ? columns.TextSetting(name).format
                                                       : (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
  painter.save();
  painter.setPen(kTextColor);
  drawCellText(painter, textRect, element.GetText(name), format, CellRows::FromTop);
  painter.restore();
}

void PaintInsertLine(QPainter& painter, const QRect& viewRect, int y) {
  painter.fillRect(QRect(viewRect.left(), y, viewRect.width(), 2), kInsertMark);
}

void PaintInsertBar(QPainter& painter, const QRect& viewRect, const QRect& element) {
  painter.save();
  painter.setClipRect(element);
  painter.fillRect(QRect(element.left(), viewRect.top(), 2, viewRect.height()), kInsertMark);
  painter.restore();
}

}  // namespace lp::stage

namespace {

// How many lines a cell `height` pixels high holds whole.
int wholeLines(const QFontMetrics& metrics, int height) {
  if (height < metrics.height()) return 0;
  return 1 + (height - metrics.height()) / metrics.lineSpacing();
}

// Whether text fits `width` as the cut measures it: the cut compares the exact advance, which a
// rounded horizontalAdvance may put just inside the width.
bool fitsWidth(const QFontMetrics& metrics, const QString& text, int width) {
  return metrics.elidedText(text, Qt::ElideRight, width) == text;
}

// The text broken at line ends and blanks into lines no wider than `width`, as far as its words
// allow: a word wider than the cell stands alone on its line.
QStringList wrapAtBlanks(const QFontMetrics& metrics, const QString& text, int width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && !fitsWidth(metrics, longer, width)) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines;
}

// The wrapped lines the cell holds whole; with `ellipsis` the last of them runs on into the text
// left out, so that its cut ends in the ellipsis.
QStringList wrappedLines(const QFontMetrics& metrics, const QString& text, QSize size, bool ellipsis) {
  QStringList lines = wrapAtBlanks(metrics, text, size.width());
  const int kept = wholeLines(metrics, size.height());
  if (lines.size() <= kept) return lines;
  if (ellipsis && kept > 0) lines[kept - 1] += QLatin1Char(' ') + lines.mid(kept).join(QLatin1Char(' '));
  return lines.mid(0, kept);
}

// The line cut to width with "…"; a cut just after a blank leaves no blank before the "…".
QString elidedLine(const QFontMetrics& metrics, const QString& line, int width) {
  QString elided = metrics.elidedText(line, Qt::ElideRight, width);
  const QChar ellipsis(0x2026);
  if (elided == line || !elided.endsWith(ellipsis)) return elided;
  elided.chop(1);
  while (elided.endsWith(QLatin1Char(' '))) elided.chop(1);
  return elided + ellipsis;
}

}  // namespace

QStringList CellTextLines(const QFontMetrics& metrics, const QString& text, QSize size, unsigned format) {
  const bool ellipsis = format & DT_END_ELLIPSIS;
  const bool wrapped = format & DT_WORDBREAK;
  QStringList lines = wrapped ? wrappedLines(metrics, text, size, ellipsis) : text.split(QLatin1Char('\n'));
  if (!ellipsis) return lines;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString whole = lines[i];
    lines[i] = elidedLine(metrics, whole, size.width());
    // Wrapped text reads on from line to line: what follows a cut would read as its continuation.
    if (wrapped && lines[i] != whole) return lines.mid(0, i + 1);
  }
  return lines;
}
