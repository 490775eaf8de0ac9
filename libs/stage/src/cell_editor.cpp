/*
 * Runs an inline cell edit. Begin lays a selected, focused line edit over the cell and wires it
 * up. End hands back the element, column and text and retires the line, while Abandon deletes the
 * line at once. Return, focus loss and Esc only emit endRequested, and whoever listens decides
 * whether to call End.
 */
#include "cell_editor.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace lp::stage {

void CellEditor::Begin(QWidget* viewport, const QRect& cell, const QString& text, const ItemHandle& element,
                       const QString& column) {
  auto* line = new QLineEdit(viewport);
  line->setText(text);
  line->selectAll();
  line->setGeometry(cell);
  line->show();
  line->setFocus();
  line_ = line;
  element_ = element;
  column_ = column;
  editing_ = true;
  connect(line, &QLineEdit::returnPressed, this, [this] { emit endRequested(true); });
  connect(line, &QLineEdit::editingFinished, this, [this] {
    // Return also fires editingFinished while the line keeps the focus, so this asks only on focus
    // loss. The editing_ test stops the line's removal after End from asking again.
    if (editing_ && line_ && !line_->hasFocus()) emit endRequested(true);
  });
  line->installEventFilter(this);
}

std::optional<CellEditor::Result> CellEditor::End() {
  if (!editing_) return std::nullopt;
  editing_ = false;
  Result result{std::move(element_), std::move(column_), line_ ? line_->text() : QString()};
  element_ = {};
  column_.clear();
  if (line_) line_->deleteLater();
  line_.clear();
  return result;
}

void CellEditor::Abandon() {
  if (editing_ && line_) delete line_.data();
}

bool CellEditor::eventFilter(QObject* watched, QEvent* event) {
  if (editing_ && watched == line_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    emit endRequested(false);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lp::stage
