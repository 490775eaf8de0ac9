#include "list_sorting/list_sorting.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>

#include "fileprops/FileInfo.h"

namespace lp::sorting {

namespace {

const char* viewValue(ListSide side) {
  return side == ListSide::Source ? "VIEWMODE_LLIST" : "VIEWMODE_RLIST";
}

}  // namespace

std::vector<int> SortOrder(const std::vector<SortKey>& keys, SortKeyKind kind, int state) {
  const bool ascending = state >= 1;
  // The rule places each element before the first placed key it may precede. For texts (both
  // directions) and ascending numbers that is before equal keys, so equal keys end up later
  // element first: a stable sort of the reversed list. Descending numbers keep equal keys in
  // order: a stable sort of the list as it is.
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  const bool laterFirst = kind != SortKeyKind::Number || ascending;
  if (laterFirst) std::reverse(order.begin(), order.end());
  if (kind == SortKeyKind::Number) {
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const int64_t x = keys[static_cast<size_t>(a)].number, y = keys[static_cast<size_t>(b)].number;
      return ascending ? x < y : x > y;
    });
    return order;
  }
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const QString& x = keys[static_cast<size_t>(a)].text;
    const QString& y = keys[static_cast<size_t>(b)].text;
    const int c = kind == SortKeyKind::PlainText ? QString::compare(x, y, Qt::CaseInsensitive)
                                                 : collator.compare(x, y);
    return ascending ? c < 0 : c > 0;
  });
  return order;
}

int NextSortState(int number, int state) { return number == state ? -number : number; }

QString HeaderMode(bool sortedColumn, int state) {
  if (!sortedColumn) return QStringLiteral("Normal");
  return state >= 1 ? QStringLiteral("CheckUp") : QStringLiteral("CheckDown");
}

int LoadViewMode(fileprops::CFileInfo& info, ListSide side) {
  auto key = info.GetRegCurrentUserHandleVersion();
  uint32_t mode = 0;
  const bool read = info.GetRegCurrentUser(key, viewValue(side), &mode) == 0;
  info.CloseRegKeyHandle(key);
  return read ? static_cast<int>(mode) : 0;
}

void SaveViewMode(fileprops::CFileInfo& info, ListSide side, int mode) {
  auto key = info.GetRegCurrentUserHandleVersion();
  info.SetRegCurrentUser(key, viewValue(side), mode);
  info.CloseRegKeyHandle(key);
}

}  // namespace lp::sorting
