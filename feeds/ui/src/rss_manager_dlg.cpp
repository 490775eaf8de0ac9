// The feed manager window: stage, timers, menu commands and their enabling rules, keys,
// placement and close.
#include "feed_ui/rss_manager_dlg.h"

#include "brindle/window_fit.h"
#include "feed_rows.h"
#include "feed_ui/feed_dialogs.h"
#include "feed_ui/rss_viewer_panel.h"
#include "help/html_help.h"
#include "panel_texts.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "video/page/movie_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QUrl>
#include <QWindowStateChangeEvent>

#include <optional>

using lp::feeds::ChannelPtr;
using lp::feeds::ItemPtr;
using namespace lp::feed_ui;

namespace {

// Show states ReadRssWindowPlacement returns; it returns 0 when the stored Maximize is missing or
// neither 0 nor 1.
constexpr int kShowMaximized = 3;
constexpr int kShowNormal = 1;
constexpr uint32_t kPlacementLength = 44;
// Pixel count of the primary screen from which the larger default size is used: 1920x1080
// (2073600) counts as large, 800x600 (480000) does not.
constexpr long long kLargeScreenPixels = 786432;

}  // namespace

// --- placement ----------------------------------------------------------------------------------

int lp::feed_ui::ReadRssWindowPlacement(const lp::ScreenInfo& screens, QRect& normal) {
  // No key yet (a first start): the window keeps the size the video page gave it.
  const lp::reg::Key key = lp::reg::Key::open(lp::reg::Hive::CurrentUser, kPlacementKey);
  // The caller tests for a non-negative result before it uses normal, so normal stays untouched
  // here.
  if (!key.valid()) return -1;
  const QRect screen = screens.primaryGeometry();
  // The product is taken in long long so a very large screen cannot overflow int.
  const bool large = static_cast<long long>(screen.width()) * screen.height() >= kLargeScreenPixels;
  auto read = [&](const char* name, uint32_t fallback) {
    uint32_t value = 0;
    // Any value that cannot be read falls back to its default, so a partly written key still
    // yields a rectangle.
    return key.readDword(name, value) == lp::reg::Status::Ok ? value : fallback;
  };
  const int left = lp::StoredWindowEdge(read("left", 0)), top = lp::StoredWindowEdge(read("top", 0));
  const int right = lp::StoredWindowEdge(read("right", large ? 1024 : 800));
  // Large-screen defaults are right 1024 and bottom 768 less the taskbar, e.g. 728 with a 40-pixel
  // taskbar; otherwise 800 by 600.
  const int bottom = lp::StoredWindowEdge(read("bottom", large ? 768 - screens.taskbarHeight() : 600));
  // Stored right and bottom are exclusive (WriteRssWindowPlacement writes left plus width), so one
  // comes off for QRect's inclusive corner: left 10, right 810 gives width 800.
  normal = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  const uint32_t maximize = read("Maximize", 0xFFFFFFFFu);
  // Stored 0 means maximized and 1 normal, as WriteRssWindowPlacement writes them.
  if (maximize == 0) return kShowMaximized;
  return maximize == 1 ? kShowNormal : 0;
}

void lp::feed_ui::WriteRssWindowPlacement(bool maximized, int showState, const QRect& normal) {
  const lp::reg::Key key = lp::reg::Key::create(lp::reg::Hive::CurrentUser, kPlacementKey);
  if (!key.valid()) return;
  // A maximized window leaves the last normal rectangle stored, so it can later be restored there;
  // only state and Maximize are rewritten.
  if (!maximized) {
    key.writeDword("left", static_cast<uint32_t>(normal.left()));
    key.writeDword("top", static_cast<uint32_t>(normal.top()));
    key.writeDword("right", static_cast<uint32_t>(normal.left() + normal.width()));
    key.writeDword("bottom", static_cast<uint32_t>(normal.top() + normal.height()));
    key.writeDword("length", kPlacementLength);
  }
  key.writeDword("state", static_cast<uint32_t>(showState));
  key.writeDword("Maximize", maximized ? 0 : 1);
}

std::string lp::feed_ui::FeedDirectoryAddress() {
  char site[kSettingsTextSize] = {};
  GetSupportSiteAddress(site, sizeof site);
  const QUrl url(QString::fromUtf8(site));
  // Without a scheme and a host no directory address is built, and the caller gets an empty
  // string.
  if (url.scheme().isEmpty() || url.host().isEmpty()) return {};
  // Only the support site's scheme and authority are kept; its path and query give way to
  // kFeedDirectoryPath.
  return (url.scheme() + QStringLiteral("://") + url.authority() + QString::fromLatin1(kFeedDirectoryPath)).toStdString();
}

// --- construction -------------------------------------------------------------------------------

CPnItemRSSManagerDlg::CPnItemRSSManagerDlg(QWidget* parent)
    : BrindleDialog(kTemplateId, parent), m_pStage(std::make_unique<CPnStageCustom>()) {
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(lp::resString(kCaptionString));
  if (lp::ResourceBundle* bundle = lp::appResources()) {
    const QImage icon = bundle->image(128);
    if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  }
  connect(&m_ItemTimer, &QTimer::timeout, this, &CPnItemRSSManagerDlg::OnFeedTimer);
  // The button timer re-evaluates the panel's buttons; the panel is looked up on each tick, since
  // it may be gone.
  connect(&m_ButtonTimer, &QTimer::timeout, this, [this] {
    if (CPnItemRSSViewerPanel* panel = GetPanel()) panel->UpdateButtonStates();
  });
}

CPnItemRSSManagerDlg::~CPnItemRSSManagerDlg() {
  qApp->removeEventFilter(this);
  m_ItemTimer.stop();
  m_ButtonTimer.stop();
  // Puts back the hook saved in OnInitDialog, so popups of other windows no longer pass through
  // this window's hook.
  if (m_OuterPopupHook || CItem::GetPopupMenuUpdateHook()) CItem::SetPopupMenuUpdateHook(m_OuterPopupHook);
  // The stage (and the panel with the store) goes before the window.
  m_pStage.reset();
}

CPnItemRSSViewerPanel* CPnItemRSSManagerDlg::GetPanel() const {
  // The panel is found in the stage by name and class; without a stage there is none.
  return m_pStage ? m_pStage->Search<CPnItemRSSViewerPanel>(QStringLiteral("RSSViewerPanel"),
                                                            QStringLiteral("CPnItemRSSViewerPanel"))
                  : nullptr;
}

CPnItemMenuBar* CPnItemRSSManagerDlg::GetMenuBar() const {
  return m_pStage ? m_pStage->Search<CPnItemMenuBar>(QStringLiteral("RSSMenuBar"), QStringLiteral("CPnItemMenuBar"))
                  : nullptr;
}

bool CPnItemRSSManagerDlg::OnInitDialog() {
  const auto data = lp::paths::programDataFolder();
  // The stage is built from a layout file and an image folder under the program data folder.
  m_pStage->Create(this, QString::fromStdString((data / "Clipwright" / "Data" / "RSSMain.xml").string()),
                   QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string()));
  m_pStage->SetAutoResize(true);
  if (CItemsWnd* items = m_pStage->GetItemsWnd()) resize(items->size());
  const QRect work = lp::screenInfo().primaryAvailableGeometry();
  // The minimum is 760x570, capped by the work area: a 1280x540 work area gives 760x540, so a
  // small screen can still hold the window.
  setMinimumSize(std::min(work.width(), 760), std::min(work.height(), 570));
  if (CPnItemRSSViewerPanel* panel = GetPanel()) {
    panel->SetFeedWindow(this);
    panel->InitPanel();
  }
  if (CPnItemMenuBar* bar = GetMenuBar()) bar->CreateMenuBar(2);
  // The earlier hook is kept and called for menus hosted outside this window; menus of this window
  // are enabled by updatePopup alone.
  m_OuterPopupHook = CItem::GetPopupMenuUpdateHook();
  CItem::SetPopupMenuUpdateHook([this](const CItem& item, std::vector<lp::MenuEntry>& entries) {
    QWidget* host = item.GetHostWidget();
    if (host && host->window() == this)
      updatePopup(entries);
    else if (m_OuterPopupHook)
      m_OuterPopupHook(item, entries);
  });
  // An application-wide filter, so keys reach PreTranslateKey whichever child has focus; the
  // destructor removes it.
  qApp->installEventFilter(this);
  return true;
}

void CPnItemRSSManagerDlg::ReloadFeedsAndStartTimers() {
  if (CPnItemRSSViewerPanel* panel = GetPanel()) {
    panel->SetFeedWindow(this);
    panel->ReloadOrRefresh();
  }
  // The timers start only once the panel has its window and has reloaded.
  m_ItemTimer.start(kItemTimerMs);
  m_ButtonTimer.start(kButtonTimerMs);
}

int CPnItemRSSManagerDlg::RestoreRssWindowPlacement() {
  QRect normal;
  const int show = ReadRssWindowPlacement(lp::screenInfo(), normal);
  // A maximized show keeps the geometry (setVisible maximizes afterwards); -1 or an invalid
  // rectangle leaves the video page's placement as it is.
  if (show != kShowMaximized && show >= 0 && normal.isValid()) {
    // The stored rectangle takes over from the first placement the video page gave.
    lp::ForgetFramePlacement(this);
    setGeometry(normal);
  }
  return show;
}

void CPnItemRSSManagerDlg::setVisible(bool visible) {
  // Hiding, or showing an already visible window, skips the setup below.
  if (!visible || isVisible()) {
    BrindleDialog::setVisible(visible);
    return;
  }
  // Order: initialize, reload and start the timers, place, show; showMaximized only runs once the
  // window is visible.
  EnsureInitialized();
  ReloadFeedsAndStartTimers();
  const int show = RestoreRssWindowPlacement();
  BrindleDialog::setVisible(true);
  if (show == kShowMaximized) showMaximized();
}

bool CPnItemRSSManagerDlg::SetFeedItemConvertPath(const std::string& source, const std::string& converted) {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel) return false;
  panel->SetFeedWindow(this);
  return panel->store().SetItemConvertPath(source, converted);
}

// --- FeedManagerWindow --------------------------------------------------------------------------

bool CPnItemRSSManagerDlg::IsAddChannelDialogOpen() const { return CPnItemRSSViewerPanel::FindAddChannelDialog(); }

bool CPnItemRSSManagerDlg::HasDownloadingItems() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  return panel && panel->CollectDownloadingItems();
}

void CPnItemRSSManagerDlg::ResetDownloadingItems() {
  // Only the episodes gathered by the last CollectDownloadingItems, through HasDownloadingItems,
  // go back to new.
  if (CPnItemRSSViewerPanel* panel = GetPanel())
    for (const ItemPtr& item : panel->workList()) item->itemStatus = lp::feeds::kItemNew;
}

bool CPnItemRSSManagerDlg::IsShowingOwnDialog() const {
  const CPnItemRSSViewerPanel* panel = GetPanel();
  return panel && panel->isAddDialogRunning();
}

void CPnItemRSSManagerDlg::SaveChannelInfoIfRewriteFlag() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  // Only a store in the old format is saved here; for the other kind CloseFeeds saves the channel
  // info.
  if (panel && panel->store().IsOldStore()) panel->store().SaveChannelInfo(panel->store().GetRssFolder());
}

// --- menu commands ------------------------------------------------------------------------------

void CPnItemRSSManagerDlg::OnMenuCommand(int id) {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel) return;
  switch (id) {
    case 40025: panel->OpenFeedDirectory(); break;
    case 40004: panel->OnAddChannel(); break;
    case 40007: ImportOpmlCommand(); break;
    case 40009: ExportOpml(); break;
    case 40011: ShowFeedSettings(); break;
    case 40015: panel->OnDeleteChannel(); break;
    case 40017: panel->UpdateAllChannels(); break;
    case 40019: panel->DeleteSelectedItems(); break;
    case 40021: panel->AppendVideoToList(); break;
    case 40024: {
      CMyHtmlHelp help;
      if (help.DisplayTopic(QStringLiteral("IDH_RSS_GUI"))) help.HelpContext(1160);
      break;
    }
    // Queued so the close runs after this menu command has returned, not inside it.
    case 40058: QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection); break;
    default: break;
  }
}

void CPnItemRSSManagerDlg::ImportOpmlCommand() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel || !feedDialogs().pickOpmlFile) return;
  std::string path;
  {
    FeedModalState modal;
    // The modal state lasts only while the picker is up and ends before the message box or the
    // import.
    path = feedDialogs().pickOpmlFile(this);
  }
  if (path.empty()) return;
  // The name's bytes, as the file system knows it: a name that is no UTF-8 is read all the same.
  const QString name = lp::localpath::fromBytes(path);
  // Compared case-insensitively: "feeds.OPML" is imported, "feeds.xml" gets the not-OPML box.
  if (!name.endsWith(QLatin1String(".opml"), Qt::CaseInsensitive)) {
    FeedMessageBox(FormatResource(kNotOpml, lp::localpath::shown(name)), lp::MB_ICONEXCLAMATION, this);
    return;
  }
  panel->ImportOpmlFile(path);
}

void CPnItemRSSManagerDlg::ExportOpml() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel || !feedDialogs().exportOpml) return;
  FeedModalState modal;
  feedDialogs().exportOpml(this, panel->store());
}

void CPnItemRSSManagerDlg::ShowFeedSettings() {
  lp::MainWindowHost* host = lp::GetMainWindow();
  {
    FeedModalState modal;
    // Drive polling is stopped while the settings dialog is up; it restarts only after the modal
    // state has ended.
    if (host) host->StopDrivePolling();
    // The folder changes only through the feed page's own reload, which refuses while the
    // panel is busy: a folder set here would let later writes put the old channels there.
    if (feedDialogs().feedSettings) feedDialogs().feedSettings(this);
    if (host) host->PostSettingsChanged();
  }
  if (host) host->StartDrivePolling();
}

bool CPnItemRSSManagerDlg::IsCommandEnabled(int id) const {
  const CPnItemRSSViewerPanel* panel = GetPanel();
  // Without a panel only ids from 0xF000 up and 40025 stay enabled.
  if (!panel) return id >= 0xF000 || id == 40025;
  // GetChannelCount and store() are called on a non-const panel, hence the cast.
  auto* mutablePanel = const_cast<CPnItemRSSViewerPanel*>(panel);
  const int channels = mutablePanel->GetChannelCount();
  const bool busy = panel->IsSelectedChannelBusy();
  const auto* items = panel->GetItemListView();
  const int row = items ? items->GetSelectedElementIndex() : -1;
  // The selected episode's state; -1 when it cannot be looked up.
  auto selectedState = [&]() {
    // The channel is fetched before the lock; its item is then looked up under the lock.
    ChannelPtr channel = mutablePanel->store().GetChannel(panel->CommandChannelIndex());
    auto hold = mutablePanel->store().channels().lock();
    ItemPtr item = channel ? channel->GetItem(row) : nullptr;
    return item ? item->itemStatus.load() : -1;
  };
  switch (id) {
    // 40011 has a command and no rule of its own: as in any frame window, a command with a
    // handler stays enabled.
    case 40004: case 40007: case 40011: case 40024: case 40025: case 40038: case 40056:
    case 40057: case 40058:
      return true;
    case 40009: return channels > 0;
    case 40015: return panel->GetSelectedChannelCount() > 0 && !busy;
    case 40017: return channels > 0 && !busy;
    // Enabled when no channel is selected, or when the selected channel is not busy.
    case 40037: case 50033: return panel->GetSelectedChannelCount() == 0 || !busy;
    // An unknown state (-1) is not a busy one, so an episode that cannot be looked up still allows
    // these.
    case 40019: case 40054: return row >= 0 && !IsBusyEpisodeState(selectedState());
    case 40021: case 40048: {
      if (row < 0) return false;
      const int state = selectedState();
      // An unknown state enables; otherwise busy episodes and episodes that are not video disable.
      return state == -1 || (!IsBusyEpisodeState(state) && state != lp::feeds::kItemNotVideo);
    }
    case 40052: return row >= 0 && selectedState() == lp::feeds::kItemDownloading;
    default: return id >= 0xF000;
  }
}

void CPnItemRSSManagerDlg::updatePopup(std::vector<lp::MenuEntry>& entries) const {
  for (lp::MenuEntry& entry : entries) {
    if (entry.separator) continue;
    if (!entry.children.empty()) {
      // A submenu is walked recursively; the parent entry's own enabled flag is left as it is.
      updatePopup(entry.children);
      continue;
    }
    entry.enabled = IsCommandEnabled(entry.id);
  }
}

// --- timers and posted notices ------------------------------------------------------------------

void CPnItemRSSManagerDlg::OnFeedTimer() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  CPnItemRSSViewerPanel::CListView* channels = panel ? panel->GetChannelListView() : nullptr;
  // With no channel rows there is nothing to refresh.
  if (!channels || channels->GetElementCount() == 0) return;
  lp::feeds::CRSSMamager& store = panel->store();
  {
    auto hold = store.channels().lock();
    int row = 0;
    // Rows are matched to channels by position; once a row is missing the loop stops, so later
    // channels are not shown.
    for (const ChannelPtr& channel : store.channels().entries()) {
      CPnItemListViewElement* element = channels->GetElement(row++);
      if (!element) break;
      element->SetText(QStringLiteral("ChannelTitle"), QString::fromStdString(channel->name));
      element->SetText(QStringLiteral("ChannelLastUpdate"), QString::fromStdString(channel->updateTime));
    }
  }
  const int selected = channels->GetSelectedElementIndex();
  // Without a selection the current channel stays; a different selection switches through
  // OnChannelClick, as a click would.
  const int shown = selected >= 0 ? selected : panel->currentChannelIndex();
  if (shown != panel->currentChannelIndex()) panel->OnChannelClick();
  ChannelPtr channel = store.GetChannel(panel->currentChannelIndex());
  CPnItemRSSViewerPanel::CItemListView* items = panel->GetItemListView();
  if (!channel || !items) return;
  // Without the video page its list is unknown, not empty: the states are then left alone.
  std::optional<QStringList> sources;
  if (lp::MainWindowHost* host = lp::GetMainWindow(); host && host->stage()) {
    if (auto* page = host->stage()->Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                                        QStringLiteral("CPnItemMovieFileViewerPanel")))
      sources = page->GetSourceFileNames();
  }
  auto hold = store.channels().lock();
  bool changed = false;
  for (size_t n = 0; n < channel->items.size(); ++n) {
    lp::feeds::CRSSItemInfo& item = *channel->items[n];
    // A missing row only skips the texts; the episode's state is still reconciled below.
    if (CPnItemListViewElement* element = items->GetElement(static_cast<int>(n))) {
      element->SetText(QStringLiteral("State"), ItemStateText(item));
      element->SetText(QStringLiteral("Long"), ItemSizeText(item.itemSize));
    }
    if (!sources) continue;
    // An episode counts as listed when either its downloaded path or its converted path is among
    // the video page's source files.
    const bool listed = sources->contains(QString::fromStdString(item.itemVideoPath)) ||
                        sources->contains(QString::fromStdString(item.itemConvertPath));
    // Downloaded and listed becomes added to the list; added but no longer listed goes back to
    // downloaded.
    if (item.itemStatus == lp::feeds::kItemDownloaded && listed) {
      item.itemStatus = lp::feeds::kItemAddedToList;
      changed = true;
    } else if (item.itemStatus == lp::feeds::kItemAddedToList && !listed) {
      item.itemStatus = lp::feeds::kItemDownloaded;
      changed = true;
    }
  }
  // The whole channel is written: a stored position may no longer be this item's.
  if (changed && store.GetChannel(panel->currentChannelIndex()) == channel)
    channel->WriteChannelXml(channel->userDefXmlName);
}

void CPnItemRSSManagerDlg::OnChannelUpdated(int) {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel) return;
  // The update button is enabled again whatever the update's outcome, then the lists are
  // refreshed.
  if (CPnItemButton* button = panel->GetUpdateButton()) button->SetEnable(true);
  panel->RefreshAfterUpdate();
}

void CPnItemRSSManagerDlg::OnFeedsReload() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  if (!panel) return;
  if (CPnItemButton* button = panel->GetUpdateButton()) button->SetEnable(true);
  panel->ReloadChannelsFromStore();
}

// --- keys and close -----------------------------------------------------------------------------

bool CPnItemRSSManagerDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only keys aimed at widgets inside this window are handled; a true result swallows the event.
    if (widget && widget->window() == this && PreTranslateKey(static_cast<QKeyEvent*>(event)))
      return true;
  }
  return BrindleDialog::eventFilter(watched, event);
}

bool CPnItemRSSManagerDlg::PreTranslateKey(QKeyEvent* key) {
  const int code = key->key();
  CPnItemRSSViewerPanel* panel = GetPanel();
  const bool delete_ = code == Qt::Key_Delete;
  const bool upDown = code == Qt::Key_Up || code == Qt::Key_Down;
  // Escape and Enter never close the window.
  if (code == Qt::Key_Escape || code == Qt::Key_Return || code == Qt::Key_Enter) return true;
  // Without a panel, Delete and the arrow keys are swallowed and other keys pass on.
  if (!panel) return delete_ || upDown;
  if (delete_) {
    auto* items = panel->GetItemListView();
    // Delete acts on the list used last: selected episodes when the episode list was last and has
    // a selection, else any selected channels; the key is swallowed either way.
    if (!panel->lastListIsChannelList() && items && items->GetSelectedCount() > 0)
      panel->DeleteSelectedItems();
    else if (panel->GetSelectedChannelCount() > 0)
      panel->OnDeleteChannel();
    return true;
  }
  if (upDown && panel->lastListIsChannelList()) {
    // Queued rather than called, so OnChannelClick runs after this key event has been delivered.
    QMetaObject::invokeMethod(panel, [panel] { panel->OnChannelClick(); }, Qt::QueuedConnection);
    return false;  // the list moves its selection first
  }
  return false;
}

void CPnItemRSSManagerDlg::changeEvent(QEvent* event) {
  BrindleDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Remembers whether the window was maximized before it was minimized, so a close while
    // minimized still stores it as maximized.
    if (windowState() & Qt::WindowMinimized)
      m_bRestoresMaximized = change->oldState() & Qt::WindowMaximized;
    else
      m_bRestoresMaximized = false;
  }
}

void CPnItemRSSManagerDlg::closeEvent(QCloseEvent* event) {
  // The event is always ignored; the window is hidden and the dialog ended by hand, and only when
  // CloseFeeds agrees.
  event->ignore();
  m_ButtonTimer.stop();
  const bool maximized = isMaximized() || (isMinimized() && m_bRestoresMaximized);
  // The placement is written before the close question, so it is saved even when the close is then
  // refused.
  WriteRssWindowPlacement(maximized, maximized ? kShowMaximized : kShowNormal, normalGeometry());
  // A refused close restarts the button timer stopped above and leaves the window open.
  if (!CloseFeeds()) {
    m_ButtonTimer.start(kButtonTimerMs);
    return;
  }
  hide();
  EndDialog(lp::IDCANCEL);
}

bool CPnItemRSSManagerDlg::CloseFeeds() {
  CPnItemRSSViewerPanel* panel = GetPanel();
  // The question is asked only while an episode is being downloaded here; any answer but Yes keeps
  // the window open.
  if (panel && HasDownloadingItems() &&
      FeedMessageBox(lp::resString(kDownloadsRunning), lp::MB_YESNO | lp::MB_ICONEXCLAMATION, this) != lp::IDYES)
    return false;
  m_ItemTimer.stop();
  if (!panel) return true;
  lp::feeds::CRSSMamager& store = panel->store();
  // The queue is emptied first, so the restarted download worker finds nothing to take.
  store.downloadQueue().RemoveAll();
  // The workers end before the store is written: none writes after the close.
  panel->RestartWorkers();
  auto hold = store.channels().lock();
  try {
    if (!store.IsOldStore()) store.SaveChannelInfo(store.GetRssFolder());
    for (const ChannelPtr& channel : store.channels().entries())
      for (const ItemPtr& item : channel->items) {
        const int status = item->itemStatus;
        // Episodes downloading here or in the background go back to new, and converting ones to
        // downloaded, so no busy state is written to disk.
        if (status == lp::feeds::kItemDownloading || status == lp::feeds::kItemTrayDownloading)
          item->itemStatus = lp::feeds::kItemNew;
        else if (status == lp::feeds::kItemTrayConverting)
          item->itemStatus = lp::feeds::kItemDownloaded;
      }
    store.ResetUpdatingStates();
    store.WriteChangedChannels();
  } catch (...) {
  }
  return true;
}

// --- registration -------------------------------------------------------------------------------

void lp::feed_ui::RegisterFeedViewerPanelItem() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemRSSViewerPanel"),
                                           [] { return new CPnItemRSSViewerPanel; });
}

std::unique_ptr<lp::FeedManagerWindow> lp::feed_ui::MakeFeedManagerWindow() {
  auto window = std::make_unique<CPnItemRSSManagerDlg>();
  // The window is created before it is handed out, so the caller gets it ready to show.
  window->Create();
  return window;
}
