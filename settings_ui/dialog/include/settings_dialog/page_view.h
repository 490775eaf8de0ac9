// A settings page's view: the controls a presenter's state describes, laid out from a small
// row list, with the header band every page paints and the pages' key handling.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "settings_pages/page_state.h"

namespace lp::settings_dialog {

// PathEdit: an Edit holding a path (lp::PathEdit: as wide as its path, the middle elided when narrower).
enum class Kind { Label, Check, Radio, Combo, Edit, PathEdit, NumberEdit, Button, Group };

struct ControlSpec {
  int id;
  Kind kind;
  int low = 0, high = 0;  // a number edit's arrow range
  int caption = 0;        // string id; 0: the template's (controlCaption)
};
using Row = std::vector<ControlSpec>;

// The caption of a template control: string 62000 + (id - 1000).
QString controlCaption(int id);

class PageView : public QWidget {
  Q_OBJECT

 public:
  using Handler = std::function<void(const settings_pages::Control& changed)>;
  // title: the header band's string id (0: none).
  PageView(settings_pages::PagePresenter& presenter, int title, const std::vector<Row>& rows,
           QWidget* parent = nullptr);

  // A control's handler: it gets the control's new state; without one the state is copied.
  void on(int id, Handler handler) { handlers_[id] = std::move(handler); }
  // Shows the presenter's state.
  void refresh();
  QWidget* item(int id) const;
  // A settings page swallows Escape, so the dialog around it never closes from a page; a view
  // that fills a dialog of its own lets Escape through, and the dialog cancels.
  void setEscapeCancels(bool cancels) { escapeCancels_ = cancels; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void changed(int id, const settings_pages::Control& state);
  void build(const std::vector<Row>& rows);

  settings_pages::PagePresenter& presenter_;
  int title_;
  QWidget* header_ = nullptr;
  std::map<int, QWidget*> widgets_;
  std::map<int, Kind> kinds_;
  std::map<int, Handler> handlers_;
  bool refreshing_ = false;
  bool escapeCancels_ = false;
};

}  // namespace lp::settings_dialog
