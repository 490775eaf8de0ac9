// The one look of keyboard focus on a stage: a ring in the skin's accent colour, drawn inside the
// focused item's (or element's) rectangle.
#pragma once

#include <QPainter>

namespace lp::stage {

inline void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x3A, 0x7B, 0xD5), 2.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
  painter.restore();
}

}  // namespace lp::stage
