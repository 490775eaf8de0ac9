/*
 * Owns a list's elements and keeps an index hint on each one so IndexOf usually finds it without a
 * scan. Append and Reorder set exact hints, Erase leaves the later ones one too high, and IndexOf
 * rewrites whatever it finds. MovedOrder builds, and IsOrderOf checks, the order that Reorder
 * takes, where order[n] is the old index of the element placed at n.
 */
#include "element_store.h"

#include <algorithm>

namespace lp::stage {

int ElementStore::IndexOf(const CPnItemListViewElement* element) const {
  if (!element) return -1;
  // Where it was, or one before (an element ahead of it went).
  for (int guess : {element->indexHint_, element->indexHint_ - 1}) {
    if (guess >= 0 && guess < Count() && elements_[static_cast<size_t>(guess)].get() == element) {
      // A hit at hint-1 is stored back, so the next lookup succeeds on its first try.
      element->indexHint_ = guess;
      return guess;
    }
  }
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i].get() == element) {
      element->indexHint_ = static_cast<int>(i);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ElementStore::Append(std::vector<std::unique_ptr<CPnItemListViewElement>> made,
                          std::vector<CPnItemListViewElement*>* created) {
  elements_.reserve(elements_.size() + made.size());
  for (auto& element : made) {
    if (created) created->push_back(element.get());
    element->indexHint_ = static_cast<int>(elements_.size());
    elements_.push_back(std::move(element));
  }
}

// Later elements shift down one but keep their hints, so IndexOf finds them at hint-1; further
// erasures ahead of an element send it to the full scan.
void ElementStore::Erase(int index) { elements_.erase(elements_.begin() + index); }

// For example, order {2,0,1} puts old element 2 first and returns oldToNew {1,2,0}.
std::vector<int> ElementStore::Reorder(const std::vector<int>& order) {
  const size_t count = elements_.size();
  std::vector<std::unique_ptr<CPnItemListViewElement>> reordered(count);
  std::vector<int> oldToNew(count);
  for (size_t n = 0; n < count; ++n) {
    const auto old = static_cast<size_t>(order[n]);
    reordered[n] = std::move(elements_[old]);
    reordered[n]->indexHint_ = static_cast<int>(n);
    oldToNew[old] = static_cast<int>(n);
  }
  elements_ = std::move(reordered);
  return oldToNew;
}

// For example, count 5, insertIndex 2 and indices {4,0} give moving {0,4}, anchor 2 and order
// {1,0,4,2,3}.
std::vector<int> MovedOrder(int count, int insertIndex, const std::vector<int>& indices) {
  std::vector<int> moving;
  for (int i : indices) {
    if (i >= 0 && i < count) moving.push_back(i);
  }
  std::sort(moving.begin(), moving.end());
  moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
  if (moving.empty()) return {};
  // The anchor: the first element at or after insertIndex that does not move.
  std::vector<bool> moves(static_cast<size_t>(count), false);
  for (int i : moving) moves[static_cast<size_t>(i)] = true;
  // When the row at insertIndex moves too, the anchor slides on to the next staying row: count 3,
  // rows {0,1} and insertIndex 0 give anchor 2.
  int anchor = std::clamp(insertIndex, 0, count);
  while (anchor < count && moves[static_cast<size_t>(anchor)]) ++anchor;

  std::vector<int> order;  // old rows in their new order
  order.reserve(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    if (r == anchor) order.insert(order.end(), moving.begin(), moving.end());
    if (!moves[static_cast<size_t>(r)]) order.push_back(r);
  }
  // When no staying row lies at or after the anchor, the moved rows go last.
  if (anchor == count) order.insert(order.end(), moving.begin(), moving.end());
  return order;
}

bool IsOrderOf(const std::vector<int>& order, int count) {
  if (static_cast<int>(order.size()) != count) return false;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int old : order) {
    if (old < 0 || old >= count || seen[static_cast<size_t>(old)]) return false;
    seen[static_cast<size_t>(old)] = true;
  }
  return true;
}

}  // namespace lp::stage
