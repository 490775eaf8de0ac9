// Sorting, view modes, button states and the selection queries of the video page.
#include "video/page/movie_panel.h"

#include <QMimeDatabase>

#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/model/sorting.h"

namespace {

const QString kButtonClass = QStringLiteral("CPnItemButton");
constexpr int kSelectAllString = 378;
constexpr int kSelectNoneString = 379;

using lp::sorting::SortKey;
using lp::sorting::SortKeyKind;

// Whether the first selected element's type has a program; empty while the desktop is asked.
std::optional<bool> canOpenFirstSelected(CPnItemListView* list) {
  // No list, or no selected element, counts as a definite no. Only IsRegisteredExtension can leave
  // the answer empty.
  if (!list) return false;
  CPnItemListViewElement* element = list->GetElement(list->GetSelectedElementIndex());
  if (!element) return false;
  return IsRegisteredExtension(element->GetName());
}

// A preview button: off without a single selection; with one, on when its type has a program,
// and as it was while the desktop has not answered yet.
void setPreviewEnable(CPnItemButton* button, bool single, CPnItemListView* list) {
  // Without a single selection the button is disabled. An unanswered query leaves it as it was.
  const std::optional<bool> open = single ? canOpenFirstSelected(list) : false;
  if (open) button->SetEnable(*open);
}

}  // namespace

void CPnItemMovieFileViewerPanel::orderList(CPnItemListView& list, bool source, const QString& column, int state) {
  auto& movies = static_cast<CListView&>(list);
  const int count = list.GetElementCount();
  std::vector<SortKey> keys(static_cast<size_t>(count));
  SortKeyKind kind = SortKeyKind::Text;
  // The rate column is State on the source list and Format on the target list. Its text is
  // converted by RateSortText before comparison.
  const bool rateColumn = column == QLatin1String(source ? "State" : "Format");
  for (int i = 0; i < count; ++i) {
    CListView::CElement* element = movies.GetMovieElement(i);
    SortKey& key = keys[static_cast<size_t>(i)];
    const std::string path = lp::localpath::toBytes(element->GetName());
    // Only Long sorts numerically. The source list uses the stored file time, and the target list
    // uses the video's duration.
    if (column == QLatin1String("Long")) {
      kind = SortKeyKind::Number;
      if (source) {
        key.number = m_pFileInfo->GetFileTime(path);
      } else {
        // A duration of 0 means not yet read. It is read from the metadata once and cached on the
        // element, but a video whose duration really is 0 is read again on every sort.
        if (element->GetDuration() == 0) {
          MovieMetaData record;
          Movie::GetMovieMetaData(path.c_str(), &record);
          element->SetDuration(record.duration);
        }
        key.number = element->GetDuration();
      }
    } else if (column == QLatin1String("Date")) {
      key.text = lp::video::DateSortText(path);
    } else {
      key.text = element->GetText(column);
      if (rateColumn) key.text = lp::video::RateSortText(key.text);
    }
  }
  list.SetOrder(lp::sorting::SortOrder(keys, kind, state));
}

void CPnItemMovieFileViewerPanel::SaveSortState() {
  // Writes through a CFileInfo of its own rather than m_pFileInfo.
  fileprops::CFileInfo info;
  lp::video::SaveSortState(info, lp::sorting::ListSide::Source, {m_strSourceSortColumn.toStdString(), m_nSourceSortOrder});
  lp::video::SaveSortState(info, lp::sorting::ListSide::Target, {m_strTargetSortColumn.toStdString(), m_nTargetSortOrder});
}

void CPnItemMovieFileViewerPanel::UpdateButtons() {
  CPnItemButton* buttons[8];
  const char* names[8] = {"DeleteButton", "AllSelectButton", "PreviewButton", "MMButton",
                          "DeleteRButton", "AllSelectButtonR", "PreviewButtonR", "RssManageWnd"};
  // All eight buttons must exist. If any is missing, none of them is updated.
  for (int i = 0; i < 8; ++i)
    if (!(buttons[i] = SearchChild<CPnItemButton>(QLatin1String(names[i]), kButtonClass))) return;
  auto [remove, selectAll, preview, toPc, removeR, selectAllR, previewR, feeds] = std::tuple(
      buttons[0], buttons[1], buttons[2], buttons[3], buttons[4], buttons[5], buttons[6], buttons[7]);
  // The feed button stays disabled while the feed window is visible.
  feeds->SetEnable(!IsFeedManagerVisible());
  CListView* source = GetSourceList();
  CListView* target = GetTargetList();
  const int n = source ? source->GetSelectedCount() : 0;
  remove->SetEnable(n >= 1);
  toPc->SetEnable(n >= 1);
  setPreviewEnable(preview, n == 1, GetSourceList());
  const int m = target ? target->GetSelectedCount() : 0;
  // The target list's buttons also need a chosen target drive.
  const bool drive = m_cTargetDrive != 0;
  removeR->SetEnable(drive && m >= 1);
  setPreviewEnable(previewR, drive && m == 1, GetTargetList());
  UpdateAllSelectButtonTitle();
  selectAll->SetEnable(HasSources());
  UpdateAllSelectRButtonTitle();
  selectAllR->SetEnable(drive && target && target->GetElementCount() > 0);
}

void CPnItemMovieFileViewerPanel::updateSelectAllTitle(bool source) {
  auto* button = SearchChild<CPnItemButton>(source ? QStringLiteral("AllSelectButton") : QStringLiteral("AllSelectButtonR"), kButtonClass);
  if (!button) return;
  CListView* list = source ? GetSourceList() : GetTargetList();
  // With every element selected, the title offers to select none. An empty list always offers to
  // select all, and the target list also needs a drive.
  const bool all = list && list->GetElementCount() > 0 && list->GetSelectedCount() == list->GetElementCount() &&
                   (source || m_cTargetDrive != 0);
  button->SetButtonTitle(lp::resString(all ? kSelectNoneString : kSelectAllString));
}

void CPnItemMovieFileViewerPanel::UpdateAreaVisibility() {
  if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CPnItemTextBox"))) hint->SetVisible(!HasSources());
  if (!m_pDriveCombo) return;
  CItem* area = SearchChildCItem(QStringLiteral("TargetArea"), QStringLiteral("CPnItemWindow"));
  CItem* cover = SearchChildCItem(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItemWindow"));
  char letter = m_cTargetDrive;
  // The area counts as usable only when the combo has entries and yields a drive letter. The
  // usable area is raised and the other one hidden.
  const bool usable = m_pDriveCombo->GetStringNumber() > 0 && GetComboDriveLetter(m_pDriveCombo, &letter);
  m_cTargetDrive = letter;
  CItem* shown = usable ? area : cover;
  CItem* hidden = usable ? cover : area;
  if (shown) {
    shown->SetEnable(true);
    shown->SetVisible(true);
    shown->SetZOrderTop();
  }
  if (hidden) hidden->SetVisible(false);
}

void CPnItemMovieFileViewerPanel::UpdateHelpButton() {
  // The send state is cached in m_bSendButtonEnabled as well as shown on the help button.
  m_bSendButtonEnabled = HasSelectedSources() && m_cTargetDrive != 0;
  if (CItem* help = SearchChildCItem(QStringLiteral("HelpButton"), kButtonClass)) help->SetEnable(m_bSendButtonEnabled);
}

bool CPnItemMovieFileViewerPanel::CanRenameSelectedSource() const {
  CListView* list = GetSourceList();
  return IsSingleSourceSelected() && list->GetElement(list->GetSelectedElementIndex());
}

bool CPnItemMovieFileViewerPanel::CanPreviewSelectedSource() const {
  return IsSingleSourceSelected() && CanOpenSelectedSource();
}

// value_or(false) treats a desktop that has not answered yet as a no.
bool CPnItemMovieFileViewerPanel::CanOpenSelectedSource() const { return canOpenFirstSelected(GetSourceList()).value_or(false); }

bool CPnItemMovieFileViewerPanel::CanOpenSelectedTarget() const { return canOpenFirstSelected(GetTargetList()).value_or(false); }

bool CPnItemMovieFileViewerPanel::HasValidSelectedTarget() const {
  CListView* list = GetTargetList();
  if (!list) return false;
  for (int index : list->GetSelectedElementIndices())
    if (CListView::CElement* element = list->GetMovieElement(index); element && element->IsValid()) return true;
  return false;
}

int CPnItemMovieFileViewerPanel::GetSelectedSourceIndex() const {
  CListView* list = GetSourceList();
  // Returns -1 when there is no source list.
  return list ? list->GetSelectedElementIndex() : -1;
}
