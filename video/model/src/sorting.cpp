/*
 * Keeps each list's sort column and order in current-user settings and builds the sort keys for
 * the rate and date columns.
 */
#include "video/model/sorting.h"

#include <QDateTime>

#include "fileprops/FileInfo.h"
#include "video/model/texts.h"

namespace lp::video {

using lp::sorting::ListSide;

namespace {

const char* titleValue(ListSide side) {
  switch (side) {
    case ListSide::Source: return "SORT_MOVIE_SRC_TITLE";
    case ListSide::Target: return "SORT_MOVIE_TAR_TITLE";
    // The converted list falls through to the generic SORT_TYPE and SORT_INDEX names.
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

}  // namespace

QString RateSortText(const QString& text) {
  if (!text.contains(QLatin1String("96"))) return text;
  QString key = text;
  const qsizetype feed = key.indexOf(QLatin1Char('\n'));
  // A '0' goes right after the first line break, so "a\n 96" becomes "a\n0 96"; text with "96" but
  // no line break is returned unchanged.
  if (feed >= 0) key.insert(feed + 1, QLatin1Char('0'));
  return key;
}

QString DateSortText(const std::string& path) {
  QDateTime created, written;
  if (!ReadFileTimes(path, created, written)) return {};
  // Year-first text sorts chronologically as plain strings; unreadable times give empty text.
  return created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SortState LoadSortState(fileprops::CFileInfo& info, ListSide side) {
  SortState loaded;
  auto key = info.GetRegCurrentUserHandleVersion();
  // A missing store or unreadable column falls back to "FileName", and it is written back when the
  // key is valid so that the next load finds it.
  if (!key.valid() || key.readString(titleValue(side), loaded.column) != lp::reg::Status::Ok) {
    loaded.column = "FileName";
    if (key.valid()) key.writeString(titleValue(side), loaded.column);
  }
  uint32_t order = 0;
  if (info.GetRegCurrentUser(key, orderValue(side), &order) == 0) {
    loaded.state = static_cast<int>(order);
  } else {
    // A missing order is stored as 0, while loaded.state keeps its default.
    info.SetRegCurrentUser(key, orderValue(side), 0);
  }
  info.CloseRegKeyHandle(key);
  return loaded;
}

void SaveSortState(fileprops::CFileInfo& info, ListSide side, const SortState& state) {
  auto key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) key.writeString(titleValue(side), state.column);
  // The order is stored negated: a state of 1 is written as -1, and LoadSortState later returns
  // that -1 unchanged.
  info.SetRegCurrentUser(key, orderValue(side), -state.state);
  info.CloseRegKeyHandle(key);
}

}  // namespace lp::video
