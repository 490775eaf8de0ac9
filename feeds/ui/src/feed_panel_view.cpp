/*
 * Holds the channel list view's drag-and-drop handling and FeedPanelView, which looks up the
 * panel's named children by name and class on each call and writes rows, texts, pictures and
 * button states into them. CListView accepts URL or text drops from outside, refuses drags that
 * carry list rows, and lets only one drop run at a time through BeginDrop and EndDrop.
 * FeedPanelView also creates a read-only plain-text box once, placed below the ChannelDescription
 * text box. It remembers that box's text and geometry so repeated calls with the same values
 * change nothing. An accessor can return null, and most methods then skip that widget.
 */
#include "feed_panel_view.h"

#include "panel_texts.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QMimeData>

// --- the list views -----------------------------------------------------------------------------

CPnItemRSSViewerPanel::CListView::CListView(CPnItemRSSViewerPanel* panel) : panel_(panel) {
  AddDragProp(QRect(), QSize(3, 3));
  SetDropTarget(true);
  SetViewMode(kViewModeReport);
}

namespace {

// Only URL or plain-text payloads can carry a feed address or feed file. Null mime data is
// refused.
bool offersFeedData(const QMimeData* data) { return data && (data->hasUrls() || data->hasText()); }

}  // namespace

int CPnItemRSSViewerPanel::CListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  // When DraggedIndices finds indices in the data, the drag carries list rows, not a feed, and is
  // refused.
  if (!DraggedIndices(data).empty()) return kDropEffectNone;
  return offersFeedData(data) ? kDropEffectCopy : kDropEffectNone;
}

int CPnItemRSSViewerPanel::CListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  // The base handler runs on every drag-over. Its effect is returned only when the data holds
  // neither URLs nor text.
  const int base = CPnItemListView::OnDragOver(data, pos);
  if (!DraggedIndices(data).empty()) return kDropEffectNone;
  return offersFeedData(data) ? kDropEffectCopy : base;
}

int CPnItemRSSViewerPanel::CListView::OnDrop(const QMimeData* data, const QPoint&) {
  if (!DraggedIndices(data).empty() || !offersFeedData(data)) return kDropEffectNone;
  // The panel handles the drop. A zero from OnChannelListDrop reports no copy to the drag source.
  return panel_->OnChannelListDrop(data) ? kDropEffectCopy : kDropEffectNone;
}

bool CPnItemRSSViewerPanel::CListView::BeginDrop() {
  // The mutex makes test-and-set one step, so a second drop that arrives while one is being
  // handled (the handler can open modal boxes) gets false.
  std::lock_guard hold(dropMutex_);
  if (dropBusy_) return false;
  dropBusy_ = true;
  return true;
}

void CPnItemRSSViewerPanel::CListView::EndDrop() {
  // Called by the drop's guard on every exit, so the next drop is accepted.
  std::lock_guard hold(dropMutex_);
  dropBusy_ = false;
}

namespace lp::feed_ui {

namespace {

// The description box sits 36 units below the top of its anchor and is 84 units high, whatever the
// anchor's own height.
constexpr int kDescriptionOffset = 36;
constexpr int kDescriptionHeight = 84;

// Store strings are UTF-8, which fromStdString decodes.
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Each accessor looks its child up again on every call, so a removed child gives null instead of a
// stale pointer.
CPnItemRSSViewerPanel::CListView* FeedPanelView::channelList() const {
  return panel_.SearchChild<CPnItemRSSViewerPanel::CListView>(QStringLiteral("RSSChannelListView"),
                                                              QStringLiteral("CPnItemRSSViewerPanel::CListView"));
}
CPnItemRSSViewerPanel::CItemListView* FeedPanelView::itemList() const {
  return panel_.SearchChild<CPnItemRSSViewerPanel::CItemListView>(QStringLiteral("ChannelItemListView"),
                                                                  QStringLiteral("CPnItemRSSViewerPanel::CItemListView"));
}
CPnItemTextBox* FeedPanelView::channelTitle() const {
  return panel_.SearchChild<CPnItemTextBox>(QStringLiteral("ChannelTitle"), QStringLiteral("CPnItemTextBox"));
}
CPnItemTextBox* FeedPanelView::disableComment() const {
  return panel_.SearchChild<CPnItemTextBox>(QStringLiteral("RSSDisableComment"), QStringLiteral("CPnItemTextBox"));
}
CPnItemButton* FeedPanelView::updateButton() const {
  return panel_.SearchChild<CPnItemButton>(QStringLiteral("RSSUpdate"), QStringLiteral("CPnItemButton"));
}

namespace {

CPnItemTextBox* descriptionAnchor(const CPnItem& panel) {
  return panel.SearchChild<CPnItemTextBox>(QStringLiteral("ChannelDescription"), QStringLiteral("CPnItemTextBox"));
}
CPnItemDrawDIB* channelImage(const CPnItem& panel) {
  return panel.SearchChild<CPnItemDrawDIB>(QStringLiteral("ChannelImage"), QStringLiteral("CPnItemDrawDIB"));
}
CPnItemButton* button(const CPnItem& panel, const char* name) {
  return panel.SearchChild<CPnItemButton>(QString::fromLatin1(name), QStringLiteral("CPnItemButton"));
}

}  // namespace

// Returns -1 when the list can't be found.
int FeedPanelView::selectedChannelRow() const {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  return list ? list->GetSelectedElementIndex() : -1;
}

int FeedPanelView::selectedChannelCount() const {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  return list ? list->GetSelectedCount() : 0;
}

// --- set-up -------------------------------------------------------------------------------------

void FeedPanelView::Init() {
  // description_ is a QPointer, so a box destroyed with its parent reads as null and a new one is
  // made on the next Init.
  if (CPnItemTextBox* anchor = descriptionAnchor(panel_); anchor && !description_) {
    // Feed texts are shown as they are: markup stays text.
    description_ = new QPlainTextEdit(anchor->parentWidget());
    description_->setObjectName(QStringLiteral("ChannelDescriptionBox"));
    description_->setReadOnly(true);
    description_->setFont(QApplication::font());
    description_->setFrameShape(QFrame::StyledPanel);
    // A feed's word may be longer than any line: it breaks where the line ends.
    description_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Placed before show so it first appears in position.
    LayoutDescriptionBox();
    description_->show();
  }
  if (CPnItemRSSViewerPanel::CListView* channels = channelList()) {
    CRegulateElementAnime anime(channels, false);
    channels->SetViewMode(kViewModeReport);
    AttachListViewMap(channels);
    CPnHookListViewElementDraw::CTextSetting setting;
    channels->GetTextSetting(QStringLiteral("ChannelTitle"), setting);
    setting.flag = true;
    // These Win32-style DrawText flags make channel titles wrap at words, show '&' literally and
    // end in an ellipsis when they still overflow.
    setting.format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_WORDBREAK;
    channels->SetTextSetting(QStringLiteral("ChannelTitle"), setting);
  }
  if (CPnItemRSSViewerPanel::CItemListView* items = itemList()) {
    items->SetViewMode(kViewModeReport);
    // The episode list gets report mode and the list-view map, like the channel list, but no title
    // text setting.
    AttachListViewMap(items);
  }
}

void FeedPanelView::LayoutDescriptionBox() {
  CPnItemTextBox* anchor = descriptionAnchor(panel_);
  if (!description_ || !anchor) return;
  const QRect rect = anchor->geometry().translated(0, kDescriptionOffset);
  // Returns early when the anchor has not moved, so calling this on every layout pass leaves the
  // box alone.
  if (rect == layout_) return;
  // Only the anchor's position and width are used, and the height is fixed. For example, an anchor
  // at (10, 200) with size 300x20 gives a box at (10, 236) with size 300x84.
  description_->setGeometry(rect.left(), rect.top(), rect.width(), kDescriptionHeight);
  layout_ = rect;
}

void FeedPanelView::RepaintDescription() {
  if (description_) description_->update();
}

// --- channel list -------------------------------------------------------------------------------

namespace {

void setChannelTexts(CPnItemListViewElement* element, const ChannelRow& row) {
  element->SetText(QStringLiteral("ChannelTitle"), fromUtf8(row.name));
  element->SetText(QStringLiteral("ChannelLastUpdate"), fromUtf8(row.lastUpdate));
}

}  // namespace

void FeedPanelView::SetChannelRows(const std::vector<ChannelRow>& rows) {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  if (!list) return;
  // The whole list is rebuilt, because rows and elements match by index only.
  list->DeleteElementAll();
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(static_cast<int>(rows.size()), &created);
  // The loop is bounded by the elements actually created, which may be fewer than the rows.
  for (size_t i = 0; i < created.size(); ++i) setChannelTexts(created[i], rows[i]);
}

void FeedPanelView::AddChannelRow(const ChannelRow& row) {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  if (!list) return;
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(1, &created);
  // Refreshed because the list may just have stopped being empty.
  if (!created.empty()) setChannelTexts(created.front(), row);
  UpdateEmptyComment();
}

void FeedPanelView::DeleteChannelRow(int row) {
  if (CPnItemRSSViewerPanel::CListView* list = channelList()) list->DeleteElement(row);
  Repaint();
  UpdateEmptyComment();
}

void FeedPanelView::MarkChannelsUpdating(int row) {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  if (!list) return;
  // Any negative row means every row. For example, row -1 with 5 elements marks rows 0 to 4, while
  // row 2 marks only row 2.
  const int first = row < 0 ? 0 : row;
  const int end = row < 0 ? list->GetElementCount() : row + 1;
  for (int i = first; i < end; ++i)
    list->GetElement(i)->SetText(QStringLiteral("ChannelLastUpdate"), lp::resString(kUpdatingText));
}

void FeedPanelView::SelectChannelRow(int row) {
  if (CPnItemRSSViewerPanel::CListView* list = channelList()) {
    // The selection is cleared first, so exactly one row ends up selected.
    list->SetSelectAll(false);
    list->SetElementSelect(row, true);
  }
}

void FeedPanelView::ScrollChannelIntoView(int row) {
  CPnItemRSSViewerPanel::CListView* list = channelList();
  if (!list) return;
  // If the fallback is also negative, nothing scrolls.
  if (row < 0) row = list->GetSelectedElementIndex();
  if (row >= 0) list->ScrollToElement(row);
}

void FeedPanelView::UpdateEmptyComment() {
  CPnItemTextBox* comment = disableComment();
  CPnItemRSSViewerPanel::CListView* list = channelList();
  // The comment is visible exactly when the channel list has no elements.
  if (comment && list) comment->setVisible(list->GetElementCount() == 0);
}

void FeedPanelView::EnableChannelButtons(bool busy) {
  CPnItemRSSViewerPanel::CListView* channels = channelList();
  if (!channels) return;
  if (CPnItemButton* remove = button(panel_, "DeleteButton")) remove->SetEnable(channels->GetSelectedCount() > 0 && !busy);
  if (CPnItemButton* update = updateButton()) update->SetEnable(channels->GetElementCount() > 0 && !busy);
}

// --- the shown channel --------------------------------------------------------------------------

void FeedPanelView::ShowChannelTexts(const std::string& name, const std::string& description) {
  if (CPnItemTextBox* title = channelTitle()) title->SetText(fromUtf8(lp::utf8::shownText(name)));
  if (!description_) return;
  // Laid out once: showing the same channel again leaves the box as it is.
  QString shown = fromUtf8(lp::utf8::shownText(description));
  // Skipping unchanged text leaves the box's scroll position and cursor where the user left them.
  if (shown == shownDescription_) return;
  description_->setPlainText(shown);
  shownDescription_ = std::move(shown);
}

void FeedPanelView::ShowChannelImage(const std::string& path) {
  CPnItemDrawDIB* picture = channelImage(panel_);
  if (!picture) return;
  if (path.empty()) {
    picture->setVisible(false);
    return;
  }
  picture->Reset();
  picture->setVisible(true);
  picture->SetBackgroundFlag(true);
  picture->SetBackgroundColor(QColor(0xDD, 0xDD, 0xDD));
  // The picture is loaded at 96 by 96 on a light grey background. A file that fails to load leaves
  // the picture hidden.
  if (!picture->LoadPicture(fromUtf8(path), 96, 96)) picture->setVisible(false);
}

void FeedPanelView::ClearShownChannel() {
  if (CPnItemTextBox* title = channelTitle()) title->SetText({});
  if (description_) description_->clear();
  // Cleared as well, or showing the same channel again would match the old text and leave the box
  // empty.
  shownDescription_.clear();
  // An empty path hides the picture.
  ShowChannelImage({});
  ClearEpisodes();
  Repaint();
}

// --- episode list -------------------------------------------------------------------------------

void FeedPanelView::ClearEpisodes() {
  // Removes only the rows. The title, description and picture are left as they are.
  if (CPnItemRSSViewerPanel::CItemListView* list = itemList()) list->DeleteElementAll();
}

void FeedPanelView::AddEpisodeRows(const std::vector<EpisodeRow>& rows) {
  CPnItemRSSViewerPanel::CItemListView* list = itemList();
  if (!list) return;
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(static_cast<int>(rows.size()), &created);
  for (size_t i = 0; i < created.size(); ++i) {
    created[i]->SetText(QStringLiteral("ItemTitle"), fromUtf8(rows[i].title));
    // State and size arrive as display text already; only the title and date need UTF-8 decoding.
    created[i]->SetText(QStringLiteral("State"), rows[i].state);
    created[i]->SetText(QStringLiteral("PubDate"), fromUtf8(rows[i].date));
    created[i]->SetText(QStringLiteral("Long"), rows[i].size);
    // The icon is set by i, the index within rows, which is the list row when the list was empty
    // beforehand, as after ClearEpisodes.
    SetItemLockIcon(static_cast<int>(i), rows[i].locked);
  }
}

bool FeedPanelView::SetItemLockIcon(int row, bool locked) {
  CPnItemRSSViewerPanel::CItemListView* list = itemList();
  CPnItemListViewElement* element = list ? list->GetElement(row) : nullptr;
  if (!element) return false;
  // The icon is programDataFolder/Data_Image/IMAGE_PGS/MYCHECKBOX, then ON/lock.png for a locked
  // episode or the OFF folder path for an unlocked one.
  const auto folder = lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS" / "MYCHECKBOX";
  const auto path = locked ? folder / "ON" / "lock.png" : folder / "OFF" / "";
  element->GetDrawModule()->SetPicture(QStringLiteral("Icon"), QString::fromStdString(path.string()), 0, 0, 4);
  // Only this element is repainted, so a toggle shows at once.
  list->RepaintElement(row);
  return true;
}

void FeedPanelView::EnableEpisodeButtons(bool enable) {
  if (CPnItemButton* remove = button(panel_, "DeleteItem")) remove->SetEnable(enable);
  if (CPnItemButton* append = button(panel_, "AppendItemToList")) append->SetEnable(enable);
}

}  // namespace lp::feed_ui
