/*
 * Batches row selection changes for a QItemSelectionModel. Queue stores (row, selected) pairs and
 * schedules one Apply on context's event loop, and each read runs Apply first. Apply rebuilds the
 * whole selection from the model's current rows plus the queue. changes_ counts queued changes,
 * select-all calls and every selectionChanged the model emits, including those Apply itself
 * causes.
 */
#include "element_selection.h"

#include <algorithm>

namespace lp::stage {

void ElementSelection::Attach(QItemSelectionModel* model, QObject* context) {
  model_ = model;
  context_ = context;
  QObject::connect(model, &QItemSelectionModel::selectionChanged, context, [this] { ++changes_; });
}

void ElementSelection::Queue(int row, bool select) {
  // Only the first change of a batch schedules Apply; later changes join the same queue until it
  // runs.
  if (pending_.empty()) QMetaObject::invokeMethod(context_, [this] { Apply(); }, Qt::QueuedConnection);
  pending_.emplace_back(row, select);
  ++changes_;
}

void ElementSelection::Apply() const {
  if (pending_.empty()) return;
  // The queue is emptied before select runs, so a selectionChanged handler that reads the
  // selection finds nothing waiting and does not apply it again.
  const auto changes = std::move(pending_);
  pending_.clear();
  const QAbstractItemModel* items = model_->model();
  const int count = items->rowCount();
  std::vector<bool> rows(static_cast<size_t>(count), false);
  for (const QItemSelectionRange& range : model_->selection()) {
    for (int r = std::max(0, range.top()); r <= range.bottom() && r < count; ++r) rows[static_cast<size_t>(r)] = true;
  }
  for (const auto& [row, select] : changes) {
    if (row < count) rows[static_cast<size_t>(row)] = select;
  }
  // One range per run of selected rows.
  QItemSelection selection;
  const int lastColumn = std::max(0, items->columnCount() - 1);
  // For example, rows 1, 2, 3 and 6 selected out of 8 give two ranges, 1–3 and 6–6, each spanning
  // every column.
  for (int first = 0; first < count;) {
    if (!rows[static_cast<size_t>(first)]) {
      ++first;
      continue;
    }
    int last = first;
    while (last + 1 < count && rows[static_cast<size_t>(last + 1)]) ++last;
    selection.append(QItemSelectionRange(items->index(first, 0), items->index(last, lastColumn)));
    first = last + 1;
  }
  model_->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ElementSelection::SelectAll(bool select) {
  // Select-all overrides anything still waiting.
  pending_.clear();
  ++changes_;
  const QAbstractItemModel* items = model_->model();
  const int count = items->rowCount();
  if (!select || count == 0) {
    model_->clearSelection();
    return;
  }
  const int lastColumn = std::max(0, items->columnCount() - 1);
  model_->select(QItemSelection(items->index(0, 0), items->index(count - 1, lastColumn)),
                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::vector<int> ElementSelection::Rows() const {
  Apply();
  std::vector<int> rows;
  for (const QItemSelectionRange& range : model_->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace lp::stage
