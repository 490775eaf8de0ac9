/*
 * Keeps a list's declared columns in order, each paired with a header item. The item takes its
 * rect from the list's live column geometry and hands mode changes back to the list, so the header
 * redraws its sort mark.
 */
#include "list_columns.h"

#include "list_views.h"

#include <algorithm>

namespace lp::stage {

namespace {

// A column header entry as an item: its mode is the sort mark.
class ColumnItem : public CItem {
 public:
  ColumnItem(CPnItemListView* list, const QString& column) : list_(list) { SetName(column); }
  QWidget* GetHostWidget() const override { return list_; }
  // The rect follows scrolling and resizing. For an unknown name, info stays default-constructed.
  QRect GetRect() const override {
    CItemListViewColumnInfo info;
    list_->GetColumnInfo(GetName(), info);
    return QRect(info.left, 0, info.right - info.left, kHeaderHeight);
  }
  void SetVisible(bool) override {}
  void SetEnable(bool) override {}
  bool IsVisible() const override { return true; }
  bool IsEnable() const override { return true; }
  void UpdateItem(bool) override {}
  // Stores the mode on the item, then on the list, which repaints the header.
  void SetItemMode(const QString& mode) override {
    CItem::SetItemMode(mode);
    list_->SetColumnMode(GetName(), mode);
  }

 private:
  CPnItemListView* list_;
};

}  // namespace

ListColumns::~ListColumns() = default;

void ListColumns::Add(const CItemListViewColumnInfo& column) {
  columns_.push_back(column);
  // items_ stays index-aligned with columns_. For a repeated name, Item only ever finds the first.
  items_.push_back(std::make_unique<ColumnItem>(list_, column.name));
}

bool ListColumns::Has(const QString& name) const {
  return std::any_of(columns_.begin(), columns_.end(), [&](const auto& c) { return c.name == name; });
}

CItem* ListColumns::Item(const QString& name) const {
  for (const auto& item : items_) {
    if (item->GetName() == name) return item.get();
  }
  return nullptr;
}

}  // namespace lp::stage
