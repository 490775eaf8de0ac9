#include "video/model/sorting.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <numeric>

#include "fileprops/FileInfo.h"
#include "video/model/texts.h"

namespace lp::video {

namespace {

const char* titleValue(ListSide side) {
  switch (side) {
    case ListSide::Source: return "SORT_MOVIE_SRC_TITLE";
    case ListSide::Target: return "SORT_MOVIE_TAR_TITLE";
    case ListSide::Converted: break;
  }
  return "SORT_TYPE";
}
const char* orderValue(ListSide side) {
  switch (side) {
    case ListSide::Source: return "SORT_MOVIE_SRC_ORDER";
    case ListSide::Target: return "SORT_MOVIE_TAR_ORDER";
    case ListSide::Converted: break;
  }
  return "SORT_INDEX";
}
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

QString RateSortText(const QString& text) {
  if (!text.contains(QLatin1String("96"))) return text;
  QString key = text;
  const qsizetype feed = key.indexOf(QLatin1Char('\n'));
  if (feed >= 0) key.insert(feed + 1, QLatin1Char('0'));
  return key;
}

QString DateSortText(const std::string& path) {
  QDateTime created, written;
  if (!ReadFileTimes(path, created, written)) return {};
  return created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int NextSortState(int number, int state) { return number == state ? -number : number; }

QString HeaderMode(bool sortedColumn, int state) {
  if (!sortedColumn) return QStringLiteral("Normal");
  return state >= 1 ? QStringLiteral("CheckUp") : QStringLiteral("CheckDown");
}

SortState LoadSortState(fileprops::CFileInfo& info, ListSide side) {
  SortState loaded;
  auto key = info.GetRegCurrentUserHandleVersion();
  if (!key.valid() || key.readString(titleValue(side), loaded.column) != lp::reg::Status::Ok) {
    loaded.column = "FileName";
    if (key.valid()) key.writeString(titleValue(side), loaded.column);
  }
  uint32_t order = 0;
  if (info.GetRegCurrentUser(key, orderValue(side), &order) == 0) {
    loaded.state = static_cast<int>(order);
  } else {
    info.SetRegCurrentUser(key, orderValue(side), 0);
  }
  info.CloseRegKeyHandle(key);
  return loaded;
}

void SaveSortState(fileprops::CFileInfo& info, ListSide side, const SortState& state) {
  auto key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) key.writeString(titleValue(side), state.column);
  info.SetRegCurrentUser(key, orderValue(side), -state.state);
  info.CloseRegKeyHandle(key);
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

}  // namespace lp::video
