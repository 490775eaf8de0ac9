/*
 * Builds a page of Qt controls from rows of ControlSpec, each tied by id to a Control in the
 * presenter. A user action copies that control's current state, changes one field and passes it to
 * changed. changed either calls the handler registered with on or writes the state back, then
 * refresh redraws every control from the presenter. Signals are blocked, and the refreshing_ flag
 * is set, while refresh runs, so redrawing never loops back into changed. The view also paints the
 * title band and filters Escape and Enter for itself and every control.
 */
#include "settings_dialog/page_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "brindle/path_edit.h"
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/resources.h"

namespace lp::settings_dialog {

using settings_pages::Control;

namespace {
// The header placeholder gets exactly this height, and paintEvent fills its geometry.
constexpr int kHeaderHeight = 24;
constexpr QRgb kHeaderColour = 0xAAAAAA;
}

// For example, id 1031 reads string 62031.
QString controlCaption(int id) { return lp::resString(62000 + (id - 1000)); }

PageView::PageView(settings_pages::PagePresenter& presenter, int title,
                   const std::vector<Row>& rows, QWidget* parent)
    : QWidget(parent), presenter_(presenter), title_(title) {
  // Taking focus and filtering its own events lets keys reach eventFilter even before any control
  // has focus.
  setFocusPolicy(Qt::StrongFocus);
  installEventFilter(this);
  build(rows);
}

void PageView::build(const std::vector<Row>& rows) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The header is an empty widget. It only reserves the band paintEvent draws into.
  header_ = new QWidget(this);
  header_->setFixedHeight(kHeaderHeight);
  column->addWidget(header_);
  for (const Row& row : rows) {
    auto* line = new QHBoxLayout;
    for (const ControlSpec& spec : row) {
      const int id = spec.id;
      const QString caption = spec.caption ? lp::resString(spec.caption) : controlCaption(id);
      QWidget* widget = nullptr;
      switch (spec.kind) {
        case Kind::Label:
          widget = new QLabel(caption, this);
          break;
        case Kind::Group: {
          auto* label = new QLabel(caption, this);
          QFont bold = label->font();
          bold.setBold(true);
          label->setFont(bold);
          widget = label;
          break;
        }
        case Kind::Check: {
          auto* box = new QCheckBox(caption, this);
          // clicked fires only for user clicks and passes the new check state.
          connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
            Control state = presenter_.control(id);
            state.checked = on;
            changed(id, state);
          });
          widget = box;
          break;
        }
        case Kind::Radio: {
          auto* radio = new QRadioButton(caption, this);
          radio->setAutoExclusive(false);  // the presenter decides which one is checked
          // A clicked radio always reports checked. Unchecking the others is left to the handler
          // or presenter, and the next refresh shows the result.
          connect(radio, &QRadioButton::clicked, this, [this, id] {
            Control state = presenter_.control(id);
            state.checked = true;
            changed(id, state);
          });
          widget = radio;
          break;
        }
        case Kind::Combo: {
          auto* combo = new QComboBox(this);
          // activated fires only for user choices. The index refers to the items list refresh
          // loaded.
          connect(combo, &QComboBox::activated, this, [this, id](int index) {
            Control state = presenter_.control(id);
            state.selection = index;
            changed(id, state);
          });
          widget = combo;
          break;
        }
        case Kind::Edit:
        case Kind::PathEdit:
        case Kind::NumberEdit: {
          auto* edit = spec.kind == Kind::PathEdit ? new lp::PathEdit(this) : new QLineEdit(this);
          // textEdited, unlike textChanged, does not fire for refresh's own setText.
          connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            Control state = presenter_.control(id);
            state.text = text.toStdString();
            changed(id, state);
          });
          widget = edit;
          if (spec.kind == Kind::NumberEdit) {
            // At most nine digits keeps the text within int, so the arrow arithmetic cannot
            // overflow. Up on "390" in range 5 to 390 gives 391, which is clamped to 390.
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,9}"), edit));
            edit->setMaximumWidth(70);
            line->addWidget(edit);
            for (int step : {1, -1}) {
              auto* arrow = new QToolButton(this);
              arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
              arrow->setFocusPolicy(Qt::NoFocus);
              connect(arrow, &QToolButton::clicked, this, [this, id, step, spec] {
                Control state = presenter_.control(id);
                const int value = int(settings_pages::leadingNumber(state.text)) + step;
                state.text = std::to_string(std::clamp(value, spec.low, spec.high));
                changed(id, state);
              });
              line->addWidget(arrow);
              // Arrow ids are id × 100 + 1 for up and + 2 for down, so 1042 gives 104201 and
              // 104202. refresh treats any id of at least 100000 as an arrow and reads state id /
              // 100, so control ids must stay below that.
              widgets_[id * 100 + (step > 0 ? 1 : 2)] = arrow;  // follows the edit's state
            }
            // The edit was added before its arrows, so it is recorded here, and continue skips the
            // shared tail that would add it again.
            widgets_[id] = widget;
            kinds_[id] = spec.kind;
            edit->installEventFilter(this);
            continue;
          }
          break;
        }
        case Kind::Button: {
          auto* button = new QPushButton(caption, this);
          connect(button, &QPushButton::clicked, this,
                  [this, id] { changed(id, presenter_.control(id)); });
          widget = button;
          break;
        }
      }
      widgets_[id] = widget;
      kinds_[id] = spec.kind;
      // Filtering every control routes Escape and Enter on a focused control through eventFilter.
      widget->installEventFilter(this);
      line->addWidget(widget);
    }
    line->addStretch();
    column->addLayout(line);
  }
  column->addStretch();
}

QWidget* PageView::item(int id) const {
  const auto found = widgets_.find(id);
  return found == widgets_.end() ? nullptr : found->second;
}

// Refreshing_ drops any change raised while widgets are being set. A handler receives the proposed
// state but does not store it, so it must update the presenter itself. Every control is refreshed
// afterwards because a handler may change others.
void PageView::changed(int id, const Control& state) {
  if (refreshing_) return;
  const auto handler = handlers_.find(id);
  if (handler != handlers_.end())
    handler->second(state);
  else
    presenter_.control(id) = state;
  refresh();
}

void PageView::refresh() {
  refreshing_ = true;
  // Arrows share their edit's enabled and visible state and skip the per-kind part.
  for (const auto& [id, widget] : widgets_) {
    const bool arrow = id >= 100000;
    const Control& state = presenter_.control(arrow ? id / 100 : id);
    const QSignalBlocker block(widget);
    widget->setEnabled(state.enabled);
    widget->setVisible(state.visible);
    if (arrow) continue;
    switch (kinds_[id]) {
      case Kind::Check:
      case Kind::Radio: {
        auto* button = static_cast<QAbstractButton*>(widget);
        button->setChecked(state.checked);
        // A caption the page composes (a platform's name in it) replaces the template's.
        if (!state.text.empty()) button->setText(QString::fromStdString(state.text));
        break;
      }
      case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        // The combo is refilled on every refresh, so the selection index always refers to the
        // presenter's current items.
        combo->clear();
        for (int name : state.items) combo->addItem(lp::resString(name));
        combo->setCurrentIndex(state.selection);
        break;
      }
      case Kind::Edit:
      case Kind::PathEdit:
      case Kind::NumberEdit: {
        auto* edit = static_cast<QLineEdit*>(widget);
        const QString text = QString::fromStdString(state.text);
        // changed refreshes after each keystroke, and setText moves the cursor to the end.
        // Skipping equal text keeps the cursor where the user is typing.
        if (edit->text() != text) edit->setText(text);
        break;
      }
      default:
        break;
    }
  }
  refreshing_ = false;
}

void PageView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // A title of 0 leaves the band blank; the proxy dialogs pass 0.
  if (!title_) return;
  QPainter painter(this);
  const QRect band = header_->geometry();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(kHeaderColour));
  painter.drawRect(band);
  painter.setPen(Qt::black);
  painter.drawText(band, Qt::AlignLeft | Qt::AlignTop, lp::resString(title_));
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  // Returning true swallows Escape; returning false lets it reach the dialog, which cancels.
  if (key == Qt::Key_Escape) return !escapeCancels_;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Enter works the focused button, check box or radio button; elsewhere it does nothing.
    if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Focusing the view on show lets keys reach its filter at once.
void PageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
}

}  // namespace lp::settings_dialog
