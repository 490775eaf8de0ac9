// A box showing a path: as wide as its whole path (within half its screen's available width),
// so that a layout with room shows it whole; narrower, the path shows with its middle elided
// while the box has no focus (typing shows it as it is).
#pragma once

#include <QLineEdit>

namespace lp {

// The width a line edit needs to show text whole, its frame and margins included.
int LineEditWidthFor(const QLineEdit& edit, const QString& text);

class PathEdit : public QLineEdit {
 public:
  explicit PathEdit(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lp
