// Dragging a list's elements inside it: whether they may be dragged and dropped, where a drag in
// progress would put them, and the drag data (the list's handle and the rows).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QMimeData;

namespace lp::stage {

class ElementDrag {
 public:
  bool Draggable() const { return draggable_; }
  void SetDraggable() { draggable_ = true; }
  bool DropTarget() const { return dropTarget_; }
  void SetDropTarget(bool on) { dropTarget_ = on; }

  // -1 when no drag is over the list.
  int InsertIndex() const { return insertIndex_; }
  // False when the index stays as it was.
  bool SetInsertIndex(int index);

  // The data of a drag of rows of the list listId, and back: the rows below count that data of
  // the same list carries (none for other data).
  static QMimeData* Encode(uint64_t listId, const std::vector<int>& rows);
  static std::vector<int> Decode(const QMimeData* data, uint64_t listId, int count);

 private:
  bool draggable_ = false;
  bool dropTarget_ = false;
  int insertIndex_ = -1;
};

}  // namespace lp::stage
