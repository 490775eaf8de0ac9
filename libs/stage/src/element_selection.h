// The selection of a list's elements: the selection model both views share, with
// SetElementSelect calls waiting in a queue. Giving each call to the model alone adds a range per
// call, and every later change walks all of them: thousands of calls would take seconds. The
// waiting changes reach the model in one pass (a range per run of rows) before anyone looks.
#pragma once

#include <QItemSelectionModel>

#include <cstdint>
#include <utility>
#include <vector>

namespace lp::stage {

class ElementSelection {
 public:
  // The model comes with the report view; until then nothing waits and nothing is asked.
  // Changes on context's thread (the user's too) count in Changes.
  void Attach(QItemSelectionModel* model, QObject* context);

  // Queues a change; the queue empties by itself once control returns to the event loop.
  void Queue(int row, bool select);
  // Gives the waiting changes to the model.
  void Apply() const;
  // Drops the waiting changes (the rows they name are going).
  void Drop() { pending_.clear(); }
  void SelectAll(bool select);

  bool IsRowSelected(int row) const {
    Apply();
    return model_->isRowSelected(row, {});
  }
  // The selected rows, ascending.
  std::vector<int> Rows() const;
  uint64_t Changes() const { return changes_; }

 private:
  QItemSelectionModel* model_ = nullptr;
  QObject* context_ = nullptr;
  // (row, selected), oldest first.
  mutable std::vector<std::pair<int, bool>> pending_;
  uint64_t changes_ = 0;
};

}  // namespace lp::stage
