// Sorting, view modes, the setting texts, button states, selection queries, preview and the
// file information sheet of the photo page.
#include "photo/page/still_panel.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>
#include <numeric>
#include <optional>

#include "appstate/app_state.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/page_helpers.h"
#include "fileprops/FileInfo.h"
#include "pixkit/pixkit.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "temp_folders.h"
#include "list_sorting/list_sorting.h"

namespace {

// Class name passed with every button lookup by SearchChild in this file.
const QString kButtonClass = QStringLiteral("CPnItemButton");
constexpr int kSelectAllString = 378;
constexpr int kSelectNoneString = 379;
constexpr int kPercentString = 213;
constexpr int kCapabilityString = 374;
constexpr int kFileMissingString = 174;
constexpr int kPropertiesCaptionString = 222;
// Indexed by the stored IMG_QUALITY value; a value of 4 or more shows no quality text.
constexpr int kQualityStrings[] = {244, 245, 246, 193};
// Indexed by IMG_RECOMMAND when IMG_TYPE is 1; a choice of 8 or more leaves the size text empty.
constexpr int kRecommendStrings[] = {216, 14007, 215, 214, 14008, 220, 14009, 221};

// Registry value names for one list's sort column and sort order.
struct SortSetting {
  const char* title;
  const char* order;
};
constexpr SortSetting kSourceSort{"SORT_STILL_SRC_TITLE", "SORT_STILL_SRC_ORDER"};
constexpr SortSetting kTargetSort{"SORT_STILL_TAR_TITLE", "SORT_STILL_TAR_ORDER"};

// "640x480": width before the first 'x', height after the last.
QSize parsedSize(const QString& text) {
  const qsizetype first = text.indexOf(QLatin1Char('x'));
  const qsizetype last = text.lastIndexOf(QLatin1Char('x'));
  // Without any 'x' an invalid QSize (-1 by -1) comes back, which orderList places before every
  // real size; a part that is not a number reads as 0, so "abcx480" gives 0 by 480.
  if (first < 0) return {};
  return {text.left(first).trimmed().toInt(), text.mid(last + 1).trimmed().toInt()};
}

}  // namespace

// --- Sorting ----------------------------------------------------------------------------------

void CPnItemFileViewerPanel::loadSortSettings() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  QString columns[2];
  int* orders[2] = {&m_nSourceSortOrder, &m_nTargetSortOrder};
  const SortSetting settings[2] = {kSourceSort, kTargetSort};
  // Side 0 is the source list and side 1 the target list, matching the columns, orders and
  // settings arrays.
  for (int side = 0; side < 2; ++side) {
    std::string title;
    // A missing key or an unreadable value falls back to the FileName column and stores it, so the
    // next start finds a value.
    if (!key.valid() || key.readString(settings[side].title, title) != lp::reg::Status::Ok) {
      title = "FileName";
      if (key.valid()) key.writeString(settings[side].title, title);
    }
    columns[side] = QString::fromStdString(title);
    // Nothing stored: the default order, also when the page was shown (and sorted) before its
    // set-up, as the start page is.
    uint32_t order = 0;
    if (info.GetRegCurrentUser(key, settings[side].order, &order) != 0) info.SetRegCurrentUser(key, settings[side].order, 0);
    *orders[side] = int(order);
  }
  // The key is closed before sorting, and both orders are already in the members when the two
  // sorts run.
  info.CloseRegKeyHandle(key);
  SortSourceList(columns[0]);
  SortTargetList(columns[1]);
}

void CPnItemFileViewerPanel::saveSortSettings() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) {
    key.writeString(kSourceSort.title, m_strSourceSortColumn.toStdString());
    key.writeString(kTargetSort.title, m_strTargetSortColumn.toStdString());
  }
  info.SetRegCurrentUser(key, kSourceSort.order, -m_nSourceSortOrder);
  info.SetRegCurrentUser(key, kTargetSort.order, -m_nTargetSortOrder);
  info.CloseRegKeyHandle(key);
}

// Builds a permutation of element indices and hands it to list.SetOrder; sorted names the column
// and state the direction, where 1 or more means ascending.
void CPnItemFileViewerPanel::orderList(CPnItemListView& list, bool source, const QString& sorted, int state) {
  const int count = list.GetElementCount();
  // Fewer than two photos sort at once; no wait cursor then (loading it from the cursor theme
  // was a noticeable part of the start, where the empty lists take their saved order).
  std::optional<lp::WaitCursor> wait;
  if (count > 1) wait.emplace();
  // The order starts as 0, 1, ..., count-1 and only this permutation changes, not the elements.
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  const bool ascending = state >= 1;
  if (sorted == QLatin1String("Size")) {
    // By width, then height; equal sizes keep their order either way.
    std::vector<QSize> sizes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      CPnItemListViewElement* element = list.GetElement(i);
      const std::string key = element->GetName().toStdString();
      // Source photos take their pixel size from the file information; target elements only have
      // the text of their Size column.
      sizes[size_t(i)] = source ? QSize(m_pFileInfo->GetFileWidth(key), m_pFileInfo->GetFileHeight(key))
                                : parsedSize(element->GetText(QStringLiteral("Size")));
    }
    // Example, ascending: sizes 640x480, 640x360, 800x600 at indices 0, 1, 2 give order 1, 0, 2;
    // descending gives 2, 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const QSize& x = sizes[size_t(a)];
      const QSize& y = sizes[size_t(b)];
      const auto less = [](const QSize& p, const QSize& q) {
        return p.width() < q.width() || (p.width() == q.width() && p.height() < q.height());
      };
      return ascending ? less(x, y) : less(y, x);
    });
    list.SetOrder(order);
    return;
  }
  std::vector<lp::sorting::SortKey> keys(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CPnItemListViewElement* element = list.GetElement(i);
    // Date sorts on a key that CaptureDateKey builds from the element's name; any other column
    // sorts on the element's text in that column, and SortOrder applies the direction from state
    // itself.
    keys[size_t(i)].text = sorted == QLatin1String("Date") ? lp::photo::CaptureDateKey(element->GetName())
                                                          : element->GetText(sorted);
  }
  list.SetOrder(lp::sorting::SortOrder(keys, lp::sorting::SortKeyKind::Text, state));
}

// --- Setting texts -----------------------------------------------------------------------------

void CPnItemFileViewerPanel::RefreshSettingTexts() {
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  // Returns the default both when the value is absent and when the read fails: quality 2, type 0,
  // percent 100, choice 0, capability on.
  const auto read = [&](const char* name, uint32_t missing) {
    uint32_t value = missing;
    if (info.GetRegCurrentUser(key, name, &value) != 0) value = missing;
    return value;
  };
  const uint32_t quality = read("IMG_QUALITY", 2);
  const uint32_t type = read("IMG_TYPE", 0);
  QString size;
  if (type == 0) {
    // Clamped to 1..100, so a stored 0 reads as 1 and 150 as 100. Only a value below 100 shows, as
    // the number followed by the percent text; 100 leaves the size box empty.
    const uint32_t percent = std::clamp<uint32_t>(read("IMG_PERCENT", 100), 1, 100);
    if (percent != 100) size = QString::number(percent) + lp::resString(kPercentString);
  } else if (type == 1) {
    const uint32_t choice = read("IMG_RECOMMAND", 0);
    if (choice < std::size(kRecommendStrings)) size = lp::resString(kRecommendStrings[choice]);
  }
  const bool capability = read("IMG_CAPABILITY", 1) != 0;
  // Closed once all five values have been read, before any box changes.
  info.CloseRegKeyHandle(key);
  setBoxText(QStringLiteral("Quality"), quality < std::size(kQualityStrings) ? lp::resString(kQualityStrings[quality]) : QString());
  QString capabilityText;
  // With capability on and ReadTargetStillSize() true, the capability text replaces the size text;
  // otherwise the capability box is emptied and the size text stays.
  if (capability && ReadTargetStillSize()) {
    size.clear();
    capabilityText = lp::resString(kCapabilityString);
  }
  setBoxText(QStringLiteral("Capability"), capabilityText);
  setBoxText(QStringLiteral("Size"), size);
}

void CPnItemFileViewerPanel::ShowSettings() {
  // Drive polling stops while the settings dialog is up and restarts afterwards whether or not the
  // dialog was accepted. Without a settings hook, no dialog shows and the texts stay as they are.
  if (m_pHost) m_pHost->StopDrivePolling();
  bool accepted = false;
  if (lp::photoDialogs().settings) {
    ScopedModalState modal(ownerWindow());
    accepted = lp::photoDialogs().settings();
  }
  if (accepted) RefreshSettingTexts();
  if (m_pHost) m_pHost->StartDrivePolling();
}

// --- Selection and button states ----------------------------------------------------------------

void CPnItemFileViewerPanel::updateSelectAllTitle(bool source) {
  // source selects the source list and its AllSelectButton; otherwise the target list and
  // AllSelectButtonR are used.
  CListView* list = source ? GetSourceList() : GetTargetList();
  auto* button = SearchChild<CPnItemButton>(source ? QStringLiteral("AllSelectButton") : QStringLiteral("AllSelectButtonR"),
                                            kButtonClass);
  if (!list || !button) return;
  const int count = list->GetElementCount();
  // Shows the select-none text only when every element of a non-empty list is selected; an empty
  // list shows select-all.
  button->SetButtonTitle(lp::resString(count > 0 && list->GetSelectedCount() == count ? kSelectNoneString : kSelectAllString));
}

bool CPnItemFileViewerPanel::CanOpenSelectedSource() const {
  const QString name = GetSelectedSourceName();
  // IsRegisteredExtension may give no answer, and that counts as not openable.
  return !name.isEmpty() && IsRegisteredExtension(name).value_or(false);
}

bool CPnItemFileViewerPanel::HasValidSelectedTarget() const {
  CListView* list = GetTargetList();
  if (!list) return false;
  // True at the first selected target that is either absent from m_vecTargetFiles or listed as
  // readable; false for no selection or when every selected target is listed as unreadable.
  for (int index : list->GetSelectedElementIndices()) {
    const std::string path = list->GetElement(index)->GetName().toStdString();
    const auto entry = std::find_if(m_vecTargetFiles.begin(), m_vecTargetFiles.end(),
                                    [&](const lp::photo::TargetFileEntry& e) { return e.path == path; });
    if (entry == m_vecTargetFiles.end() || entry->readable) return true;
  }
  return false;
}

void CPnItemFileViewerPanel::UpdateHelpButton() {
  auto* button = SearchChild<CPnItemButton>(QStringLiteral("HelpButton"), kButtonClass);
  if (!button) return;
  // Kept in the member as well as applied: enabled only with at least one selected source and a
  // target drive letter.
  m_bSendButtonEnabled = HasSelectedSources() && m_cTargetDrive != 0;
  button->SetEnable(m_bSendButtonEnabled);
}

void CPnItemFileViewerPanel::UpdateButtons() {
  const char* names[8] = {"PreviewButton", "DeleteButton", "AllSelectButton", "Rotate90Button",
                          "Rotate270Button", "PreviewButtonR", "DeleteRButton", "AllSelectButtonR"};
  // Indices follow names: 0 to 4 are the source-side buttons, 5 to 7 the target-side ones.
  CPnItemButton* b[8];
  for (int i = 0; i < 8; ++i)
    if (!(b[i] = SearchChild<CPnItemButton>(QLatin1String(names[i]), kButtonClass))) return;
  CListView* source = GetSourceList();
  CListView* target = GetTargetList();
  const int n = source ? source->GetSelectedCount() : 0;
  // While the desktop has not answered for a type, its preview button stays as it was.
  std::optional<bool> previewable = false;
  // Only a single selected source can be previewed; with none or several, the optional holds false
  // and the button is disabled. A picked object (contents type 5) is always previewable.
  if (n == 1) {
    const QString name = GetSelectedSourceName();
    previewable = m_pFileInfo->GetFileContentsType(name.toStdString()) == 5 ? true : IsRegisteredExtension(name);
  }
  if (previewable) b[0]->SetEnable(*previewable);
  // Delete and both rotate buttons need any source selection at all.
  for (int i : {1, 3, 4}) b[i]->SetEnable(n >= 1);
  const bool drive = m_cTargetDrive != 0;
  // Without a target drive the target selection counts as 0, which disables the target delete and
  // open buttons.
  const int m = drive && target ? target->GetSelectedCount() : 0;
  b[6]->SetEnable(m >= 1);
  // The optional is empty only when IsRegisteredExtension gives no answer for the one selected
  // target; with none or several selected it holds false and disables the button.
  if (const std::optional<bool> open = m == 1 ? IsRegisteredExtension(GetSelectedTargetName()) : false) b[5]->SetEnable(*open);
  updateSelectAllTitle(true);
  // Source select-all needs only sources; target select-all needs a non-empty target list and a
  // drive.
  b[2]->SetEnable(HasSources());
  updateSelectAllTitle(false);
  b[7]->SetEnable(target && target->GetElementCount() > 0 && drive);
}

void CPnItemFileViewerPanel::UpdateAreaVisibility() {
  CListView* source = GetSourceList();
  // A missing source list counts as empty and shows the DisableCom box.
  const bool empty = !source || source->GetElementCount() == 0;
  setBoxVisible(QStringLiteral("DisableCom"), empty);
  if (empty && source) AttachListViewMap(source);
  if (!m_pDriveCombo) return;
  char letter = 0;
  // With an empty drive combo, m_cTargetDrive keeps its earlier value and the target area counts
  // as unusable.
  bool usable = m_pDriveCombo->GetStringNumber() > 0;
  if (usable) {
    const QString text = m_pDriveCombo->GetSelectedString();
    // The drive letter is the second character of the selected entry; an entry shorter than two
    // characters gives no letter.
    letter = text.size() >= 2 ? text.at(1).toLatin1() : 0;
    usable = letter != 0 && IsDriveAvailable(letter);
    m_cTargetDrive = usable ? letter : 0;
  }
  CItem* area = SearchChildCItem(QStringLiteral("TargetArea"), QStringLiteral("CPnItemWindow"));
  CItem* cover = SearchChildCItem(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItemWindow"));
  // Exactly one of the target area and its cover is enabled and shown, and that one is raised to
  // the top below.
  if (area) {
    area->SetEnable(usable);
    area->SetVisible(usable);
  }
  if (cover) {
    cover->SetEnable(!usable);
    cover->SetVisible(!usable);
  }
  if (usable && area) area->SetZOrderTop();
  if (!usable && cover) cover->SetZOrderTop();
  if (!usable)
    if (CListView* target = GetTargetList()) AttachListViewMap(target);
  // Runs last, after m_cTargetDrive has been settled.
  UpdateCapacity();
}

// --- Preview and properties ---------------------------------------------------------------------

QString CPnItemFileViewerPanel::previewCopy(const QString& shown, int orientation) {
  // A folder of its own for every copy: two photos of one name never meet, and a pasted
  // picture is never the copy's own source.
  const std::filesystem::path folder = lp::photo::MakeFreshTempFolder("preview");
  // No folder means no copy; the empty result makes PreviewSelectedSources stop.
  if (folder.empty()) return {};
  const QFileInfo source(shown);
  lp::pixkit::Picture picture;
  const bool decoded = lp::pixkit::decode(shown, {}, picture) == lp::pixkit::Result::kOk;
  QString name = source.fileName();
  const char* format = "JPEG";
  // PNG, TIFF, BMP and JPEG keep their format and name; any other kind is saved as JPEG under its
  // base name with .JPG, so scan.dat becomes scan.JPG.
  switch (picture.flag) {
    case lp::pixkit::kPng: format = "PNG"; break;
    case lp::pixkit::kTiff: format = "TIFF"; break;
    case lp::pixkit::kBmp: format = "BMP"; break;
    case lp::pixkit::kJpeg: break;
    default: name = source.completeBaseName() + QStringLiteral(".JPG"); break;
  }
  const QString copy = QString::fromStdString((folder / name.toStdString()).string());
  // Recorded before saving, so the destructor removes the folder even when no file was written.
  m_astrPreviewTempFiles << copy;
  // A picture that does not decode leaves no copy: opening it then reports the failure.
  if (decoded) lp::pixkit::turn(lp::pixkit::onWhite(picture.image), orientation).save(copy, format);
  return copy;
}

void CPnItemFileViewerPanel::PreviewSelectedSources() {
  CListView* list = GetSourceList();
  if (!list) return;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // Selected elements open from last to first; the first copy that cannot be made or opened stops
  // the rest.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const QString name = list->GetElement(*it)->GetName();
    const std::string key = name.toStdString();
    // Picked objects (contents type 5) open their thumbnail; others open the photo file itself.
    const QString shown = m_pFileInfo->GetFileContentsType(key) == 5
                              ? QString::fromStdString(m_pFileInfo->GetFileThumnailPath(key))
                              : name;
    const int orientation = m_pFileInfo->GetFileOrientaion(key);
    // Orientation 0 opens the file as it is; any other orientation opens a turned copy.
    const QString opened = orientation != 0 ? previewCopy(shown, orientation) : shown;
    if (opened.isEmpty() || !ShellOpenFile(opened)) return;
  }
}

void CPnItemFileViewerPanel::PreviewSelectedTargets() {
  CListView* list = GetTargetList();
  if (!list) return;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // The first target that fails to open stops the remaining ones.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (!ShellOpenFile(list->GetElement(*it)->GetName())) return;
}

void CPnItemFileViewerPanel::ShowFileProperties(const QString& path) {
  const std::string key = path.toStdString();
  // Picked objects skip the existence check; any other path that no longer exists shows the
  // missing-file message instead of the sheet.
  if (m_pFileInfo->GetFileContentsType(key) != 5 && !QFileInfo::exists(path)) {
    lp::ShowPageMessage(kFileMissingString, lp::MB_ICONEXCLAMATION);
    return;
  }
  QString title = QString::fromStdString(m_pFileInfo->GetFileTitle(key));
  // Without a stored title the file name is used; the sheet's caption is the title followed by the
  // caption string.
  if (title.isEmpty()) title = QFileInfo(path).fileName();
  // Without a property sheet hook nothing is shown.
  if (!lp::photoDialogs().propertySheet) return;
  ScopedModalState modal(ownerWindow());
  lp::photoDialogs().propertySheet(title + lp::resString(kPropertiesCaptionString), path, *m_pFileInfo);
}
