// The feed panel: construction, the command dispatcher, the lists and their texts, sorting,
// protection and button states.
#include "feed_ui/rss_viewer_panel.h"

#include "appstate/app_state.h"
#include "feed_ui/rss_manager_dlg.h"
#include "feeds/store_feed_settings.h"
#include "panel_texts.h"
#include "pick_up_handle.h"
#include "platform/paths.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"
#include "settings_dialog/settings_dialog.h"
#include "stage/stage.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QMimeData>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <list>

using lp::feeds::ChannelPtr;
using lp::feeds::ItemPtr;
using namespace lp::feed_ui;

namespace {

constexpr int kFailureText = 102;
constexpr int kUpdatingText = 284;
constexpr int kKiloBytesText = 224;
constexpr int kChannelMenu = 128;
constexpr int kItemMenu = 141;
constexpr int kHandOverAfterDownloadMs = 30000;
constexpr int kHandOverAppendMs = 20000;
constexpr int kDescriptionOffset = 36;
constexpr int kDescriptionHeight = 84;

bool onUiThread() { return QThread::currentThread() == qApp->thread(); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// --- list views ---------------------------------------------------------------------------------

CPnItemRSSViewerPanel::CListView::CListView(CPnItemRSSViewerPanel* panel) : panel_(panel) {
  AddDragProp(QRect(), QSize(3, 3));
  SetDropTarget(true);
  SetViewMode(kViewModeReport);
}

namespace {

bool offersFeedData(const QMimeData* data) { return data && (data->hasUrls() || data->hasText()); }

}  // namespace

int CPnItemRSSViewerPanel::CListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  if (!DraggedIndices(data).empty()) return kDropEffectNone;
  return offersFeedData(data) ? kDropEffectCopy : kDropEffectNone;
}

int CPnItemRSSViewerPanel::CListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  const int base = CPnItemListView::OnDragOver(data, pos);
  if (!DraggedIndices(data).empty()) return kDropEffectNone;
  return offersFeedData(data) ? kDropEffectCopy : base;
}

int CPnItemRSSViewerPanel::CListView::OnDrop(const QMimeData* data, const QPoint&) {
  if (!DraggedIndices(data).empty() || !offersFeedData(data)) return kDropEffectNone;
  return panel_->OnChannelListDrop(data) ? kDropEffectCopy : kDropEffectNone;
}

bool CPnItemRSSViewerPanel::CListView::BeginDrop() {
  std::lock_guard hold(dropMutex_);
  if (dropBusy_) return false;
  dropBusy_ = true;
  return true;
}

void CPnItemRSSViewerPanel::CListView::EndDrop() {
  std::lock_guard hold(dropMutex_);
  dropBusy_ = false;
}

// --- construction -------------------------------------------------------------------------------

CPnItemRSSViewerPanel::CPnItemRSSViewerPanel()
    : m_pSettings(std::make_unique<lp::feeds::StoreFeedSettings>()),
      m_pRssManager(std::make_unique<lp::feeds::CRSSMamager>(lp::feeds::FeedRole::MainProgram, *m_pSettings)) {
  m_pRssManager->SetMessageSink(this);
  makeWorkers();
  m_pPickUp = std::make_shared<PickUpHandle>(*m_pRssManager, this, [this] {
    if (CPnItemRSSManagerDlg* window = GetFeedWindow()) window->OnFeedsReload();
  });
  SetCurrentPickUp(m_pPickUp);
  lp::settings_dialog::setFeedHost(this);
}

CPnItemRSSViewerPanel::~CPnItemRSSViewerPanel() {
  lp::settings_dialog::setFeedHost(nullptr);
  SetCurrentPickUp(nullptr);
  m_pPickUp->Detach();
  stopWorkers();
  m_pRssManager->SetMessageSink(nullptr);
}

void CPnItemRSSViewerPanel::makeWorkers() {
  m_pUpdates = std::make_unique<lp::feeds::ChannelUpdates>(
      *m_pRssManager,
      [this](int index) {
        lp::postCall(this, [this, index] {
          if (CPnItemRSSManagerDlg* window = GetFeedWindow()) window->OnChannelUpdated(index);
        });
      },
      lp::resString(kFailureText).toStdString());
  lp::feeds::EnclosureDownloads::Hooks hooks;
  hooks.handOver = [this](const std::string& path) { handOver(path); };
  hooks.postMessage = [this](int id, const std::string& argument) { ShowFeedMessage(id, argument); };
  m_pDownloads = std::make_unique<lp::feeds::EnclosureDownloads>(*m_pRssManager, std::move(hooks));
}

void CPnItemRSSViewerPanel::RestartWorkers() {
  stopWorkers();
  makeWorkers();
}

void CPnItemRSSViewerPanel::stopWorkers() {
  // A worker's box waits for nobody; cancelled refreshes leave their channels as they were.
  ForgetPostedMessages();
  m_pDownloads->Stop();
  m_pUpdates->Stop();
  if (!m_pImport) return;
  // A stopped import refuses later ones; it stays alive while its call may still be returning.
  m_pImport->Stop();
  m_RetiredImports.push_back(std::move(m_pImport));
}

CPnItem* CPnItemRSSViewerPanel::NewItem(const QString& className) {
  if (className.compare(QLatin1String("CPnItemRSSViewerPanel::CListView"), Qt::CaseInsensitive) == 0)
    return new CListView(this);
  if (className.compare(QLatin1String("CPnItemRSSViewerPanel::CItemListView"), Qt::CaseInsensitive) == 0)
    return new CItemListView;
  return nullptr;
}

void CPnItemRSSViewerPanel::SetFeedWindow(CPnItemRSSManagerDlg* window) { m_pFeedWindow = window; }
CPnItemRSSManagerDlg* CPnItemRSSViewerPanel::GetFeedWindow() const { return m_pFeedWindow.data(); }

void CPnItemRSSViewerPanel::InitPanel() {
  if (CPnItemTextBox* anchor = GetChannelDescription(); anchor && !m_pDescription) {
    // Feed texts are shown as they are: markup stays text.
    m_pDescription = new QPlainTextEdit(anchor->parentWidget());
    m_pDescription->setObjectName(QStringLiteral("ChannelDescriptionBox"));
    m_pDescription->setReadOnly(true);
    m_pDescription->setFont(QApplication::font());
    m_pDescription->setFrameShape(QFrame::StyledPanel);
    LayoutDescriptionWindow();
    m_pDescription->show();
  }
  InitListViews();
  m_nItemSortMark = 0;
  m_nChannelSortMark = 0;
  m_nLastSortIsChannel = 0;
}

void CPnItemRSSViewerPanel::resizeEvent(QResizeEvent* event) {
  CPnItemPlain::resizeEvent(event);
  LayoutDescriptionWindow();
}

void CPnItemRSSViewerPanel::LayoutDescriptionWindow() {
  CPnItemTextBox* anchor = GetChannelDescription();
  if (!m_pDescription || !anchor) return;
  const QRect rect = anchor->geometry().translated(0, kDescriptionOffset);
  if (rect == m_rcLayout) return;
  m_pDescription->setGeometry(rect.left(), rect.top(), rect.width(), kDescriptionHeight);
  m_rcLayout = rect;
}

// --- look-ups -----------------------------------------------------------------------------------

CPnItemRSSViewerPanel::CListView* CPnItemRSSViewerPanel::GetChannelListView() const {
  return SearchChild<CListView>(QStringLiteral("RSSChannelListView"), QStringLiteral("CPnItemRSSViewerPanel::CListView"));
}
CPnItemRSSViewerPanel::CItemListView* CPnItemRSSViewerPanel::GetItemListView() const {
  return SearchChild<CItemListView>(QStringLiteral("ChannelItemListView"),
                                    QStringLiteral("CPnItemRSSViewerPanel::CItemListView"));
}
CPnItemTextBox* CPnItemRSSViewerPanel::GetChannelTitle() const {
  return SearchChild<CPnItemTextBox>(QStringLiteral("ChannelTitle"), QStringLiteral("CPnItemTextBox"));
}
CPnItemTextBox* CPnItemRSSViewerPanel::GetChannelDescription() const {
  return SearchChild<CPnItemTextBox>(QStringLiteral("ChannelDescription"), QStringLiteral("CPnItemTextBox"));
}
CPnItemDrawDIB* CPnItemRSSViewerPanel::GetChannelImage() const {
  return SearchChild<CPnItemDrawDIB>(QStringLiteral("ChannelImage"), QStringLiteral("CPnItemDrawDIB"));
}
CPnItemTextBox* CPnItemRSSViewerPanel::GetDisableComment() const {
  return SearchChild<CPnItemTextBox>(QStringLiteral("RSSDisableComment"), QStringLiteral("CPnItemTextBox"));
}
CPnItemButton* CPnItemRSSViewerPanel::GetUpdateButton() const {
  return SearchChild<CPnItemButton>(QStringLiteral("RSSUpdate"), QStringLiteral("CPnItemButton"));
}
CPnItemButton* CPnItemRSSViewerPanel::GetDeleteButton() const {
  return SearchChild<CPnItemButton>(QStringLiteral("DeleteButton"), QStringLiteral("CPnItemButton"));
}
CPnItemButton* CPnItemRSSViewerPanel::GetAppendButton() const {
  return SearchChild<CPnItemButton>(QStringLiteral("AppendItemToList"), QStringLiteral("CPnItemButton"));
}
CPnItemButton* CPnItemRSSViewerPanel::GetDeleteItemButton() const {
  return SearchChild<CPnItemButton>(QStringLiteral("DeleteItem"), QStringLiteral("CPnItemButton"));
}

// --- list set-up and rows -----------------------------------------------------------------------

void CPnItemRSSViewerPanel::InitListViews() {
  CListView* channels = GetChannelListView();
  CItemListView* items = GetItemListView();
  if (channels) {
    CRegulateElementAnime anime(channels, false);
    channels->SetViewMode(kViewModeReport);
    AttachListViewMap(channels);
    CPnHookListViewElementDraw::CTextSetting setting;
    channels->GetTextSetting(QStringLiteral("ChannelTitle"), setting);
    setting.flag = true;
    setting.format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_WORDBREAK;
    channels->SetTextSetting(QStringLiteral("ChannelTitle"), setting);
  }
  if (items) {
    items->SetViewMode(kViewModeReport);
    AttachListViewMap(items);
  }
}

void CPnItemRSSViewerPanel::AddChannelElement(const std::string& name, const std::string& lastUpdate) {
  CListView* list = GetChannelListView();
  if (!list) return;
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(1, &created);
  if (!created.empty()) {
    created.front()->SetText(QStringLiteral("ChannelTitle"), fromUtf8(name));
    created.front()->SetText(QStringLiteral("ChannelLastUpdate"), fromUtf8(lastUpdate));
  }
  UpdateEmptyComment();
}

void CPnItemRSSViewerPanel::DeleteChannelElement(int row) {
  if (CListView* list = GetChannelListView()) list->DeleteElement(row);
  update();
  UpdateEmptyComment();
}

void CPnItemRSSViewerPanel::UpdateEmptyComment() {
  CPnItemTextBox* comment = GetDisableComment();
  CListView* list = GetChannelListView();
  if (comment && list) comment->setVisible(list->GetElementCount() == 0);
}

void CPnItemRSSViewerPanel::ScrollChannelIntoView(int row) {
  CListView* list = GetChannelListView();
  if (!list) return;
  if (row < 0) row = list->GetSelectedElementIndex();
  if (row >= 0) list->ScrollToElement(row);
}

bool CPnItemRSSViewerPanel::SetItemLockIcon(int row, bool locked) {
  CItemListView* list = GetItemListView();
  CPnItemListViewElement* element = list ? list->GetElement(row) : nullptr;
  if (!element) return false;
  const auto folder = lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS" / "MYCHECKBOX";
  const auto path = locked ? folder / "ON" / "lock.png" : folder / "OFF" / "";
  element->GetDrawModule()->SetPicture(QStringLiteral("Icon"), QString::fromStdString(path.string()), 0, 0, 4);
  list->RepaintElement(row);
  return true;
}

int CPnItemRSSViewerPanel::GetSelectedChannelCount() const {
  CListView* list = GetChannelListView();
  return list ? list->GetSelectedCount() : 0;
}

void CPnItemRSSViewerPanel::ShowChannelImage(const std::string& path) {
  CPnItemDrawDIB* picture = GetChannelImage();
  if (!picture) return;
  if (path.empty()) {
    picture->setVisible(false);
    return;
  }
  picture->Reset();
  picture->setVisible(true);
  picture->SetBackgroundFlag(true);
  picture->SetBackgroundColor(QColor(0xDD, 0xDD, 0xDD));
  if (!picture->LoadPicture(fromUtf8(path), 96, 96)) picture->setVisible(false);
}

// --- texts --------------------------------------------------------------------------------------

namespace {

QString withProgress(const QString& text, float percent) {
  const int whole = static_cast<int>(percent);
  if (whole == 0 && percent == 0) return text;
  return QStringLiteral("%1 %2%").arg(text).arg(whole);
}

}  // namespace

QString CPnItemRSSViewerPanel::ItemStateText(lp::feeds::CRSSItemInfo& item) {
  const int status = item.itemStatus;
  switch (status) {
    case lp::feeds::kItemDownloading:
    case lp::feeds::kItemTrayDownloading:
      if (item.itemDownloadedPercent < 0) item.itemDownloadedPercent = 0;
      return withProgress(lp::resString(286), item.itemDownloadedPercent);
    case lp::feeds::kItemConvertingOld:
    case lp::feeds::kItemTrayConverting:
      if (static_cast<int>(item.itemDownloadedPercent) <= 0) item.itemDownloadedPercent = 0;
      return withProgress(lp::resString(289), item.itemDownloadedPercent);
    default:
      if (status < 0 || status > 8) return {};
      return lp::resString(lp::feeds::RssItemStatusTextId(status));
  }
}

QString CPnItemRSSViewerPanel::ItemSizeText(int64_t size) {
  if (size <= 1024) return {};
  return QStringLiteral("%1 %2").arg(static_cast<int>(size / 1024)).arg(lp::resString(kKiloBytesText).trimmed());
}

// --- the shown channel --------------------------------------------------------------------------

void CPnItemRSSViewerPanel::SelectChannel(int index) {
  if (index < 0) index = 0;
  if (CListView* list = GetChannelListView()) {
    list->SetSelectAll(false);
    list->SetElementSelect(index, true);
  }
  if (m_pRssManager->GetChannelCount() == 0) {
    if (CPnItemTextBox* title = GetChannelTitle()) title->SetText({});
    if (m_pDescription) m_pDescription->clear();
    ShowChannelImage({});
    if (CItemListView* items = GetItemListView()) items->DeleteElementAll();
    update();
    return;
  }
  m_pRssManager->SetCurrentChannel(index);
  if (ChannelPtr channel = m_pRssManager->GetChannel(index)) {
    std::string name, description;
    {
      auto hold = m_pRssManager->channels().lock();
      name = channel->name;
      description = channel->description;
    }
    if (CPnItemTextBox* title = GetChannelTitle()) title->SetText(fromUtf8(name));
    if (m_pDescription) m_pDescription->setPlainText(fromUtf8(description));
  }
  const std::string image = m_pRssManager->GetCurrentChannelImage();
  ShowChannelImage(!image.empty() && image.back() == '/' ? std::string() : image);
  FillItemList(index);
  update();
}

void CPnItemRSSViewerPanel::RefreshChannelList() {
  CListView* list = GetChannelListView();
  if (list) {
    list->DeleteElementAll();
    std::vector<std::pair<std::string, std::string>> rows;
    {
      auto hold = m_pRssManager->channels().lock();
      for (const ChannelPtr& channel : m_pRssManager->channels().entries())
        rows.emplace_back(channel->name, channel->updateTime);
    }
    std::vector<CPnItemListViewElement*> created;
    list->CreateElements(static_cast<int>(rows.size()), &created);
    for (size_t i = 0; i < created.size(); ++i) {
      created[i]->SetText(QStringLiteral("ChannelTitle"), fromUtf8(rows[i].first));
      created[i]->SetText(QStringLiteral("ChannelLastUpdate"), fromUtf8(rows[i].second));
    }
  }
  SelectChannel(m_nCurrentChannel);
  UpdateEmptyComment();
}

void CPnItemRSSViewerPanel::FillItemList(int index) {
  uint32_t autoDelete = 0, keep = 5;
  GetRssAutoDelete(&autoDelete);
  GetRssEpisodeNum(&keep);
  ChannelPtr channel = m_pRssManager->GetChannel(index);
  if (!channel) return;
  CItemListView* list = GetItemListView();
  if (list) list->DeleteElementAll();
  struct Row {
    std::string title, date;
    QString state, size;
    bool locked;
  };
  std::vector<Row> rows;
  {
    auto hold = m_pRssManager->channels().lock();
    if (channel->items.empty()) return;
    std::vector<ItemPtr> kept;
    uint32_t counted = 0;
    for (const ItemPtr& item : channel->items) {
      if (!item->itemProtect && item->itemStatus == lp::feeds::kItemDownloaded && autoDelete == 1) {
        if (counted >= keep) continue;
        ++counted;
      }
      rows.push_back({item->itemTitle, QString::fromStdString(item->itemPubDate).left(10).toStdString(),
                      ItemStateText(*item), ItemSizeText(item->itemSize), item->itemProtect > 0});
      kept.push_back(item);
    }
    channel->items = std::move(kept);
  }
  if (!list) return;
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(static_cast<int>(rows.size()), &created);
  for (size_t i = 0; i < created.size(); ++i) {
    created[i]->SetText(QStringLiteral("ItemTitle"), fromUtf8(rows[i].title));
    created[i]->SetText(QStringLiteral("State"), rows[i].state);
    created[i]->SetText(QStringLiteral("PubDate"), fromUtf8(rows[i].date));
    created[i]->SetText(QStringLiteral("Long"), rows[i].size);
    SetItemLockIcon(static_cast<int>(i), rows[i].locked);
  }
}

void CPnItemRSSViewerPanel::AddItemRow(const std::string& title, const QString& state, const std::string& date,
                                       const QString& size, bool locked) {
  CItemListView* list = GetItemListView();
  if (!list) return;
  std::vector<CPnItemListViewElement*> created;
  list->CreateElements(1, &created);
  if (created.empty()) return;
  created.front()->SetText(QStringLiteral("ItemTitle"), fromUtf8(title));
  created.front()->SetText(QStringLiteral("State"), state);
  created.front()->SetText(QStringLiteral("PubDate"), fromUtf8(date));
  created.front()->SetText(QStringLiteral("Long"), size);
  SetItemLockIcon(list->GetElementCount() - 1, locked);
}

void CPnItemRSSViewerPanel::stopItemTimer() {
  if (CPnItemRSSManagerDlg* window = GetFeedWindow()) window->itemTimer().stop();
}

void CPnItemRSSViewerPanel::startItemTimer() {
  if (CPnItemRSSManagerDlg* window = GetFeedWindow()) window->itemTimer().start(kItemTimerMs);
}

void CPnItemRSSViewerPanel::OnChannelClick() {
  CListView* list = GetChannelListView();
  if (!list) return;
  const int selected = list->GetSelectedElementIndex();
  if (selected < 0) {
    list->SetElementSelect(m_nCurrentChannel, true);
    return;
  }
  if (selected == m_nCurrentChannel) return;
  m_nCurrentChannel = selected;
  stopItemTimer();
  SelectChannel(selected);
  startItemTimer();
}

void CPnItemRSSViewerPanel::RefreshAfterUpdate() {
  stopItemTimer();
  if (m_pRssManager->GetChannelCount() == 0) return;
  RefreshChannelList();
  startItemTimer();
}

void CPnItemRSSViewerPanel::ReloadChannelsFromStore() {
  stopItemTimer();
  {
    auto hold = m_pRssManager->channels().lock();
    try {
      const std::string folder = m_pRssManager->GetRssFolder();
      for (const ChannelPtr& channel : m_pRssManager->channels().entries()) {
        if (!m_pRssManager->SetChannelUpdatingState(folder, channel->userDefXmlName, lp::feeds::kStateTest, false))
          continue;
        channel->DeleteAllItems();
        channel->ReadChannelXml(channel->userDefXmlName, folder);
      }
    } catch (...) {
    }
  }
  m_nCurrentChannel = 0;
  RefreshChannelList();
  startItemTimer();
}

void CPnItemRSSViewerPanel::ReloadOrRefresh() {
  if (!IsWorking() && m_pRssManager->downloadQueue().GetCount() == 0) {
    m_pRssManager->ClearChannels();
    m_pRssManager->ReloadChannelInfo();
  }
  RefreshChannelList();
}

int CPnItemRSSViewerPanel::CommandChannelIndex() const {
  CListView* list = GetChannelListView();
  const int selected = list ? list->GetSelectedElementIndex() : -1;
  return selected >= 0 ? selected : m_nCurrentChannel;
}

// --- sorting ------------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::OnColumnClick(const QString& column) {
  CListView* channels = GetChannelListView();
  CItemListView* items = GetItemListView();
  CItemListViewColumnInfo info;
  const bool channelList = channels && channels->GetColumnInfo(column, info);
  if (!channelList && !(items && items->GetColumnInfo(column, info))) return;
  m_nLastSortIsChannel = channelList ? 1 : 0;
  const int n = info.number;
  if (channelList)
    m_nChannelSortMark = m_nChannelSortMark == n + 1 ? -(n + 1) : n + 1;
  else
    m_nItemSortMark = m_nItemSortMark == n ? -n : n;
  static const QStringList itemColumns{QStringLiteral("ItemTitle"), QStringLiteral("State"), QStringLiteral("PubDate"),
                                       QStringLiteral("Long")};
  if (const int at = static_cast<int>(itemColumns.indexOf(column)); at >= 0) {
    SortItems(at);
    UpdateItemSortMark(column);
  } else if (column == QLatin1String("ChannelLastUpdate") || column == QLatin1String("ChannelTitle")) {
    SortChannels(column == QLatin1String("ChannelLastUpdate") ? 1 : 0);
    UpdateChannelSortMark(column);
  }
}

void CPnItemRSSViewerPanel::SortChannels(int column) {
  {
    auto hold = m_pRssManager->channels().lock();
    auto& list = m_pRssManager->channels().entries();
    if (list.empty()) return;
    lp::feeds::g_rssChannelSortColumn = column;
    std::vector<ChannelPtr> order(list.begin(), list.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const ChannelPtr& a, const ChannelPtr& b) { return a->IsGreaterThan(*b); });
    if (!m_bSortDirection) std::reverse(order.begin(), order.end());
    list.assign(order.begin(), order.end());
  }
  m_pRssManager->SaveChannelInfo(m_pRssManager->GetRssFolder());
  RefreshChannelList();
  m_bSortDirection = !m_bSortDirection;
}

void CPnItemRSSViewerPanel::SortItems(int column) {
  CListView* channels = GetChannelListView();
  if (!channels || channels->GetElementCount() == 0) return;
  const int index = CommandChannelIndex();
  ChannelPtr channel = m_pRssManager->GetChannel(index);
  if (!channel) return;
  stopItemTimer();
  {
    auto hold = m_pRssManager->channels().lock();
    lp::feeds::g_rssItemSortColumn = column;
    auto& items = channel->items;
    if (channel->IsColumnUniform(column)) {
      std::reverse(items.begin(), items.end());
    } else {
      std::stable_sort(items.begin(), items.end(),
                       [](const ItemPtr& a, const ItemPtr& b) { return a->IsGreaterThan(*b); });
      if (!m_bSortDirection) std::reverse(items.begin(), items.end());
    }
  }
  FillItemList(index);
  m_bSortDirection = !m_bSortDirection;
  startItemTimer();
}

void CPnItemRSSViewerPanel::UpdateItemSortMark(const QString& column) {
  CItemListView* list = GetItemListView();
  ChannelPtr channel = m_pRssManager->GetChannel(CommandChannelIndex());
  if (!list || !channel || list->GetElementCount() <= 1) return;
  static const QStringList columns{QStringLiteral("ItemTitle"), QStringLiteral("State"), QStringLiteral("PubDate"),
                                   QStringLiteral("Long")};
  const int at = static_cast<int>(columns.indexOf(column));
  if (at < 0) return;
  bool descending = false;
  {
    auto hold = m_pRssManager->channels().lock();
    if (channel->items.size() <= 1) return;
    if (channel->IsColumnUniform(at)) {
      descending = list->GetColumnMode(column) != QLatin1String("CheckDown");
    } else {
      auto& first = *channel->items.front();
      auto& last = *channel->items.back();
      switch (at) {
        case 0: descending = first.itemTitle > last.itemTitle; break;
        case 1: descending = ItemStateText(first) > ItemStateText(last); break;
        case 2: descending = first.itemPubDate > last.itemPubDate; break;
        default: descending = last.itemSize < first.itemSize; break;
      }
    }
  }
  list->SetColumnMode(column, descending ? QStringLiteral("CheckDown") : QStringLiteral("CheckUp"));
}

void CPnItemRSSViewerPanel::UpdateChannelSortMark(const QString& column) {
  CListView* list = GetChannelListView();
  if (!list || list->GetElementCount() <= 1) return;
  bool descending = false;
  {
    auto hold = m_pRssManager->channels().lock();
    const auto& channels = m_pRssManager->channels().entries();
    if (channels.size() <= 1) return;
    const auto& first = *channels.front();
    const auto& last = *channels.back();
    if (column == QLatin1String("ChannelTitle")) descending = first.name > last.name;
    else if (column == QLatin1String("ChannelLastUpdate")) descending = first.updateTime > last.updateTime;
  }
  list->SetColumnMode(column, descending ? QStringLiteral("CheckDown") : QStringLiteral("CheckUp"));
}

// --- protection ---------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::ToggleItemProtection(const QString& point, CItem* sender) {
  if (!sender) return;
  const QStringList parts = point.split(QLatin1Char(','));
  if (parts.size() != 2) return;
  const int x = parts[0].toInt(), y = parts[1].toInt();
  if (x < 0 || x > 35 || y < 0 || y > 30) return;
  CItemListView* items = GetItemListView();
  CListView* channels = GetChannelListView();
  if (!items || !channels) return;
  QString column;
  for (const CItemListViewColumnInfo& info : items->GetColumnInfo())
    if (info.visible && x >= info.left && x < info.right) column = info.name;
  if (channels->GetSelectedElementIndex() < 0) channels->SetElementSelect(m_nCurrentChannel, true);
  const int row = items->GetSelectedElementIndex();
  if (row < 0) return;
  ChannelPtr channel = m_pRssManager->GetChannel(CommandChannelIndex());
  if (!channel) return;
  bool locked = false;
  {
    auto hold = m_pRssManager->channels().lock();
    ItemPtr item = channel->GetItem(row);
    if (!item) return;
    const int status = item->itemStatus;
    if (item->itemProtect) {
      item->itemProtect = 0;
    } else if (status == lp::feeds::kItemDownloaded || status == lp::feeds::kItemAddedToList) {
      item->itemProtect = 1;
      locked = true;
    } else {
      return;
    }
    // The whole channel is written: a stored position may no longer be this item's.
    if (column == QLatin1String("Icon") && m_pRssManager->GetChannel(CommandChannelIndex()) == channel)
      channel->WriteChannelXml(channel->userDefXmlName);
  }
  if (column == QLatin1String("Icon")) SetItemLockIcon(row, locked);
}

// --- buttons and busy tests ---------------------------------------------------------------------

bool CPnItemRSSViewerPanel::IsSelectedChannelBusy() const {
  CListView* list = GetChannelListView();
  const int selected = list ? list->GetSelectedElementIndex() : -1;
  if (selected < 0) return false;
  ChannelPtr channel = m_pRssManager->GetChannel(selected);
  if (!channel) return false;
  auto hold = m_pRssManager->channels().lock();
  return std::any_of(channel->items.begin(), channel->items.end(),
                     [](const ItemPtr& item) { return IsBusyEpisodeState(item->itemStatus); });
}

void CPnItemRSSViewerPanel::UpdateButtonStates() {
  if (CListView* channels = GetChannelListView()) {
    const bool busy = IsSelectedChannelBusy();
    if (CPnItemButton* button = GetDeleteButton()) button->SetEnable(channels->GetSelectedCount() > 0 && !busy);
    if (CPnItemButton* button = GetUpdateButton()) button->SetEnable(channels->GetElementCount() > 0 && !busy);
  }
  if (CItemListView* items = GetItemListView()) {
    bool enable = false;
    if (const int row = items->GetSelectedElementIndex(); row >= 0) {
      ChannelPtr channel = m_pRssManager->GetChannel(m_nCurrentChannel);
      auto hold = m_pRssManager->channels().lock();
      ItemPtr item = channel ? channel->GetItem(row) : nullptr;
      enable = !item || !IsBusyEpisodeState(item->itemStatus);
    }
    if (CPnItemButton* button = GetDeleteItemButton()) button->SetEnable(enable);
    if (CPnItemButton* button = GetAppendButton()) button->SetEnable(enable);
  }
}

bool CPnItemRSSViewerPanel::CollectDownloadingItems() {
  m_WorkList.clear();
  auto hold = m_pRssManager->channels().lock();
  for (const ChannelPtr& channel : m_pRssManager->channels().entries())
    for (const ItemPtr& item : channel->items)
      if (item->itemStatus == lp::feeds::kItemDownloading) m_WorkList.push_back(item);
  return !m_WorkList.empty();
}

bool CPnItemRSSViewerPanel::IsWorking() const {
  return m_pUpdates->IsRunning() || m_pDownloads->IsRunning() || (m_pImport && m_pImport->IsRunning());
}

bool CPnItemRSSViewerPanel::isBusy() const {
  if (IsWorking() || IsFeedUpdateRunning()) return true;
  auto hold = m_pRssManager->channels().lock();
  for (const ChannelPtr& channel : m_pRssManager->channels().entries())
    if (channel->HasDownloadingItem()) return true;
  return false;
}

void CPnItemRSSViewerPanel::reloadFrom(const std::string& folder) {
  if (isBusy()) return;
  m_pRssManager->ClearChannels();
  m_pRssManager->SetRssFolder(folder);
  m_pRssManager->ReloadChannelInfo();
  m_nCurrentChannel = 0;
  if (GetFeedWindow() && GetFeedWindow()->isVisible()) RefreshChannelList();
}

// --- messages -----------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::ShowFeedMessage(int resourceId, const std::string& argument) {
  const QString text = QString::fromStdString(argument);
  if (onUiThread()) {
    showMessageNow(resourceId, text);
    return;
  }
  const unsigned generation = messageGeneration_;
  lp::postCall(this, [this, resourceId, text, generation] {
    if (generation == messageGeneration_) showMessageNow(resourceId, text);
  });
}

void CPnItemRSSViewerPanel::showMessageNow(int resourceId, const QString& argument) {
  FeedMessageBox(FormatResource(resourceId, argument), lp::MB_ICONEXCLAMATION, GetFeedWindow());
}

int CPnItemRSSViewerPanel::ask(int resourceId, const QString& argument, unsigned flags) {
  return FeedMessageBox(FormatResource(resourceId, argument), flags, GetFeedWindow());
}

void CPnItemRSSViewerPanel::handOver(const std::string& path) {
  lp::MainWindowHost* host = lp::GetMainWindow();
  if (!host) return;
  // Episodes downloaded before are handed over from the append command on the UI thread.
  const int timeout = onUiThread() ? kHandOverAppendMs : kHandOverAfterDownloadMs;
  host->SendAddVideoFile(QString::fromStdString(path), timeout, &m_pDownloads->stopFlag());
}

// --- dispatcher ---------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::OnCommand(const CPnCommand& command) {
  if (IsModalStateRaised()) return;
  const QString& item = command.itemName;
  const QString& handler = command.handlerName;
  if (item == QLatin1String("RSSViewerPanel")) {
    if (handler == QLatin1String("AddChannel")) OnAddChannel();
    else if (handler == QLatin1String("DeleteChannel")) OnDeleteChannel();
    else if (handler == QLatin1String("UpdateAllRSS")) UpdateAllChannels();
    else if (handler == QLatin1String("RSSIntroduce")) OpenFeedDirectory();
    else if (handler == QLatin1String("DeleteItem")) DeleteSelectedItems();
    else if (handler == QLatin1String("AppendVideoToList")) AppendVideoToList();
  } else if (item == QLatin1String("RSSChannelListView")) {
    m_bLastListIsChannel = true;
    CListView* list = GetChannelListView();
    if (list && list->GetSelectedCount() == 0 && (m_nCurrentChannel < 0 || m_nCurrentChannel > list->GetElementCount()))
      m_nCurrentChannel = 0;
    if (handler == QLatin1String("Click")) {
      OnChannelClick();
    } else if (handler == QLatin1String("SortChannelList")) {
      OnColumnClick(command.parameter);
    } else if (handler == QLatin1String("Menu")) {
      OnChannelClick();
      if (!list || list->GetSelectedElementIndex() < 0) return;
      m_nCurrentChannel = list->GetSelectedElementIndex();
      showMenu(kChannelMenu, command);
    }
  } else if (item == QLatin1String("ItemListView")) {
    m_bLastListIsChannel = false;
    if (handler == QLatin1String("ProtectedFlg"))
      ToggleItemProtection(command.parameter, CPnHookCommandSender::String2ItemPtr(command.sender));
    else if (handler == QLatin1String("SortFileList"))
      OnColumnClick(command.parameter);
    else if (handler == QLatin1String("Menu"))
      showMenu(kItemMenu, command);
  }
}

void CPnItemRSSViewerPanel::showMenu(int menuId, const CPnCommand& command) {
  CItem* sender = CPnHookCommandSender::String2ItemPtr(command.sender);
  CItem* host = sender ? sender : (menuId == kChannelMenu ? static_cast<CItem*>(GetChannelListView())
                                                          : static_cast<CItem*>(GetItemListView()));
  if (!host) return;
  const QStringList parts = command.parameter.split(QLatin1Char(','));
  QPoint point(parts.value(0).toInt(), parts.value(1).toInt());
  if (point.x() < 0 || point.y() < 0) point = QPoint(10, host->GetRect().height() / 2);
  const int id = host->ShowPopupMenu(menuId, 0, point);
  if (menuId == kChannelMenu) runChannelMenuCommand(id);
  else runItemMenuCommand(id);
}

void CPnItemRSSViewerPanel::runChannelMenuCommand(int id) {
  switch (id) {
    case 40037: OnDeleteChannel(); break;
    case 40038: ShowChannelIntro(); break;
    case 40057: OpenChannelLink(); break;
    case 50033: UpdateSelectedChannel(); break;
    default: break;
  }
}

void CPnItemRSSViewerPanel::runItemMenuCommand(int id) {
  switch (id) {
    case 40048: AppendVideoToList(); break;
    case 40052: CancelItemDownload(); break;
    case 40054: DeleteSelectedItems(); break;
    case 40056: ShowItemProperties(); break;
    default: break;
  }
}
