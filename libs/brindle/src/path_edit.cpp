#include "brindle/path_edit.h"

#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace lp {

namespace {

// QLineEdit keeps this many pixels between its contents rectangle and the text on each side.
constexpr int kTextMargin = 2;
// QLineEdit's own width hint holds this many "x".
constexpr int kHintCharacters = 17;

}  // namespace

int LineEditWidthFor(const QLineEdit& edit, const QString& text) {
  const QFontMetrics metrics = edit.fontMetrics();
  // The frame, margins and style's share of the edit's own hint, around the text instead.
  const int around = edit.QLineEdit::sizeHint().width() - kHintCharacters * metrics.horizontalAdvance(QLatin1Char('x'));
  return around + metrics.horizontalAdvance(text) + 1;
}

PathEdit::PathEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    updateGeometry();
    if (!hasFocus()) setCursorPosition(0);
  });
}

QSize PathEdit::sizeHint() const {
  QSize hint = QLineEdit::sizeHint();
  const QScreen* shown = screen();
  const int most = shown ? shown->availableGeometry().width() / 2 : hint.width();
  hint.setWidth(std::max(hint.width(), std::min(LineEditWidthFor(*this, text()), most)));
  return hint;
}

void PathEdit::paintEvent(QPaintEvent* event) {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  const QRect contents =
      style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
  const QRect room = contents.adjusted(kTextMargin, 0, -kTextMargin, 0);
  const QFontMetrics metrics = fontMetrics();
  if (hasFocus() || text().isEmpty() || metrics.horizontalAdvance(text()) <= room.width()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideMiddle, room.width()));
}

}  // namespace lp
