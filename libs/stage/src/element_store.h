// The elements of a list in their order. No widgets: the list tells its model around each
// change.
#pragma once

#include "stage/list_element.h"

#include <memory>
#include <vector>

namespace lp::stage {

class ElementStore {
 public:
  int Count() const { return static_cast<int>(elements_.size()); }
  bool Empty() const { return elements_.empty(); }
  // Null out of range.
  CPnItemListViewElement* At(int index) const {
    return index >= 0 && index < Count() ? elements_[static_cast<size_t>(index)].get() : nullptr;
  }
  // -1 for an element not in the store.
  int IndexOf(const CPnItemListViewElement* element) const;
  // Appends the elements; created (when given) gets them in turn.
  void Append(std::vector<std::unique_ptr<CPnItemListViewElement>> made,
              std::vector<CPnItemListViewElement*>* created);
  void Erase(int index);
  void Clear() { elements_.clear(); }
  // Puts the elements in order (a valid order: see IsOrderOf); oldToNew[r] is the new index of
  // the element that stood at r.
  std::vector<int> Reorder(const std::vector<int>& order);

 private:
  std::vector<std::unique_ptr<CPnItemListViewElement>> elements_;
};

// The whole order that moving the rows indices (their order kept, out-of-range ones ignored)
// just before the row now at insertIndex makes; empty when no row moves.
std::vector<int> MovedOrder(int count, int insertIndex, const std::vector<int>& indices);

// Whether order holds each index below count exactly once.
bool IsOrderOf(const std::vector<int>& order, int count);

}  // namespace lp::stage
