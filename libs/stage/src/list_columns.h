// A list's columns as the stage file declares them: their order and sizes, the sort mark of each
// (its mode) with the header item that carries it, and the text settings of the default drawing.
// Where a column stands on screen is the report view's business.
#pragma once

#include "stage/list_view.h"

#include <QHash>

#include <memory>
#include <vector>

namespace lp::stage {

class ListColumns {
 public:
  explicit ListColumns(CPnItemListView* list) : list_(list) {}
  ~ListColumns();

  // Adds a column and its header item.
  void Add(const CItemListViewColumnInfo& column);
  int Count() const { return static_cast<int>(columns_.size()); }
  const std::vector<CItemListViewColumnInfo>& All() const { return columns_; }
  const CItemListViewColumnInfo& At(int column) const { return columns_[static_cast<size_t>(column)]; }
  bool Has(const QString& name) const;
  // The header item of the column, null for none.
  CItem* Item(const QString& name) const;

  void SetMode(const QString& name, const QString& mode) { modes_.insert(name, mode); }
  QString Mode(const QString& name) const { return modes_.value(name, QStringLiteral("Normal")); }

  // A column without a setting of its own has the default one.
  CPnHookListViewElementDraw::CTextSetting TextSetting(const QString& name) const { return textSettings_.value(name); }
  bool HasTextSetting(const QString& name) const { return textSettings_.contains(name); }
  void SetTextSetting(const QString& name, const CPnHookListViewElementDraw::CTextSetting& setting) {
    textSettings_.insert(name, setting);
  }

 private:
  CPnItemListView* list_;
  std::vector<CItemListViewColumnInfo> columns_;
  std::vector<std::unique_ptr<CItem>> items_;
  QHash<QString, QString> modes_;
  QHash<QString, CPnHookListViewElementDraw::CTextSetting> textSettings_;
};

}  // namespace lp::stage
