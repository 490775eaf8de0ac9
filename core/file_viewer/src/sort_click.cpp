/*
 * Handles a list's header click, picking the sort column (FileName as fallback), advancing the
 * sort state and resetting every header's mode, and a view-mode switch, which sets the list's
 * mode, its FileName text layout and which view button shows selected.
 */
#include "file_viewer/sort_click.h"

#include "stage/list_view.h"
#include "stage/pn_item.h"
#include "stage_glue/stage_custom.h"
#include "list_sorting/list_sorting.h"

bool ApplySortClick(CPnItemListView& list, const QString& requested, int& state, QString& column) {
  CItemListViewColumnInfo info;
  QString resolved = requested;
  // An unknown column, or one numbered 0, sorts by FileName; if that is missing too, false returns
  // with state and column untouched.
  if (!list.GetColumnInfo(resolved, info) || info.number == 0) {
    resolved = QStringLiteral("FileName");
    if (!list.GetColumnInfo(resolved, info)) return false;
  }
  state = lp::sorting::NextSortState(info.number, state);
  // Only the resolved column is passed true; each header gets the new state.
  for (const CItemListViewColumnInfo& each : list.GetColumnInfo())
    list.SetColumnMode(each.name, lp::sorting::HeaderMode(each.name == resolved, state));
  column = resolved;
  return true;
}

void ApplyListViewMode(CPnItem& panel, CPnItemListView* list, const QString& buttonSuffix, int mode) {
  if (list) {
    CRegulateElementAnime still(list, false);
    list->SetViewMode(mode);
    AttachListViewMap(list);
    CPnHookListViewElementDraw::CTextSetting setting;
    list->GetTextSetting(QStringLiteral("FileName"), setting);
    setting.flag = true;
    // Large icons keep the name on one line; other modes let it wrap.
    setting.format = mode == kViewModeLargeIcon ? (DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS)
                                                : (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
    list->SetTextSetting(QStringLiteral("FileName"), setting);
  }
  const QString buttonClass = QStringLiteral("CPnItemButton");
  if (auto* large = panel.SearchChild<CPnItemButton>(QStringLiteral("LargeIconButton") + buttonSuffix, buttonClass))
    large->SetSelect(mode == kViewModeLargeIcon);
  if (auto* report = panel.SearchChild<CPnItemButton>(QStringLiteral("ReportIconButton") + buttonSuffix, buttonClass))
    report->SetSelect(mode != kViewModeLargeIcon);
}
