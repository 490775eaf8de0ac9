// The inline edit of one cell of a list: a line edit over the cell. Return and leaving the line
// ask to keep the text, Esc to drop it; the list ends the edit and calls its hooks.
#pragma once

#include "stage/item.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QLineEdit;

namespace lp::stage {

class CellEditor : public QObject {
  Q_OBJECT

 public:
  // What an ended edit leaves: the element and column edited, and the text in the line.
  struct Result {
    ItemHandle element;
    QString column;
    QString text;
  };

  // Opens the line over cell (viewport coordinates) with text selected and the focus in it.
  void Begin(QWidget* viewport, const QRect& cell, const QString& text, const ItemHandle& element,
             const QString& column);
  bool Editing() const { return editing_; }
  const ItemHandle& Element() const { return element_; }
  // Ends the edit: the line goes once control returns to the event loop.
  std::optional<Result> End();
  // Deletes the line at once, ending nothing (the list goes).
  void Abandon();

 signals:
  void endRequested(bool commit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QLineEdit> line_;
  ItemHandle element_;
  QString column_;
  bool editing_ = false;
};

}  // namespace lp::stage
