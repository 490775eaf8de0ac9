// The feed panel: its collaborators' wiring, the command dispatcher with its two context menus,
// and the window's and tests' entry points, each handed to the collaborator whose job it is.
#include "feed_ui/rss_viewer_panel.h"

#include "appstate/app_state.h"
#include "channel_browser.h"
#include "channel_subscriptions.h"
#include "feed_commands.h"
#include "feed_panel_view.h"
#include "feed_window_ref.h"
#include "feeds/store_feed_settings.h"
#include "panel_messages.h"
#include "panel_texts.h"
#include "panel_workers.h"
#include "pick_up_handle.h"
#include "settings_dialog/settings_dialog.h"
#include "stage_glue/stage_custom.h"

using namespace lp::feed_ui;

namespace {

// The ids of the two context menus. showMenu hands them to ShowPopupMenu and also uses
// kChannelMenu to pick the fallback host list and the command switch that runs the chosen entry;
// any id other than kChannelMenu is treated as the item menu.
constexpr int kChannelMenu = 128;
constexpr int kItemMenu = 141;

}  // namespace

// --- construction -------------------------------------------------------------------------------

CPnItemRSSViewerPanel::CPnItemRSSViewerPanel()
    : m_pSettings(std::make_unique<lp::feeds::StoreFeedSettings>()),
      m_pRssManager(std::make_unique<lp::feeds::CRSSMamager>(lp::feeds::FeedRole::MainProgram, *m_pSettings)),
      m_pWindow(std::make_unique<FeedWindowRef>()),
      m_pView(std::make_unique<FeedPanelView>(*this)),
      m_pMessages(std::make_unique<PanelMessages>(*this, *m_pWindow)),
      m_pWorkers(std::make_unique<PanelWorkers>(*m_pRssManager, *this, *m_pWindow, *m_pMessages)),
      m_pBrowser(std::make_unique<ChannelBrowser>(*m_pRssManager, *m_pView, *m_pWindow)) {
  // These two are built in the body because they take the bundle of collaborators made in the
  // initializer list, so every object in the bundle must exist first.
  const PanelParts parts{*m_pRssManager, *m_pView, *m_pBrowser, *m_pWorkers, *m_pMessages, *m_pWindow};
  m_pSubscriptions = std::make_unique<ChannelSubscriptions>(parts);
  m_pCommands = std::make_unique<FeedCommands>(parts);
  // The manager's messages go to the panel's message collaborator; the destructor clears this sink
  // last, after the workers have stopped.
  m_pRssManager->SetMessageSink(m_pMessages.get());
  // When the pick-up handle fires, the feed window reloads its feeds; with no window set, the
  // callback does nothing.
  m_pPickUp = std::make_shared<PickUpHandle>(*m_pRssManager, this, [this] {
    if (CPnItemRSSManagerDlg* window = GetFeedWindow()) window->OnFeedsReload();
  });
  // The handle is shared, so it is registered here and unregistered in the destructor before it is
  // detached.
  SetCurrentPickUp(m_pPickUp);
  // The panel is the settings dialog's feed host until the destructor clears it.
  lp::settings_dialog::setFeedHost(this);
}

// Teardown runs in reverse of the outside registrations: the settings host and the current pick-up
// are cleared, and the handle is detached, before any messages are dropped or any workers are
// stopped.
CPnItemRSSViewerPanel::~CPnItemRSSViewerPanel() {
  lp::settings_dialog::setFeedHost(nullptr);
  SetCurrentPickUp(nullptr);
  m_pPickUp->Detach();
  // Posted messages are forgotten before the workers stop, and the message sink is cleared only
  // after that.
  ForgetPostedMessages();
  m_pWorkers->Stop();
  m_pRssManager->SetMessageSink(nullptr);
}

// Posted messages are dropped before the restart, the same order the destructor uses before it
// stops the workers.
void CPnItemRSSViewerPanel::RestartWorkers() {
  // A worker's box waits for nobody.
  ForgetPostedMessages();
  m_pWorkers->Restart();
}

// Class names are matched case-insensitively, so "cpnitemrssviewerpanel::clistview" also matches.
// Only the channel list gets the panel as its parent, and any other name gives null.
CPnItem* CPnItemRSSViewerPanel::NewItem(const QString& className) {
  if (className.compare(QLatin1String("CPnItemRSSViewerPanel::CListView"), Qt::CaseInsensitive) == 0)
    return new CListView(this);
  if (className.compare(QLatin1String("CPnItemRSSViewerPanel::CItemListView"), Qt::CaseInsensitive) == 0)
    return new CItemListView;
  return nullptr;
}

// The window is held in FeedWindowRef and may be unset, so callers of GetFeedWindow check for
// null, as the pick-up callback does.
void CPnItemRSSViewerPanel::SetFeedWindow(CPnItemRSSManagerDlg* window) { m_pWindow->Set(window); }
CPnItemRSSManagerDlg* CPnItemRSSViewerPanel::GetFeedWindow() const { return m_pWindow->get(); }

void CPnItemRSSViewerPanel::InitPanel() { m_pView->Init(); }

void CPnItemRSSViewerPanel::resizeEvent(QResizeEvent* event) {
  CPnItemPlain::resizeEvent(event);
  m_pView->LayoutDescriptionBox();
}

void CPnItemRSSViewerPanel::ForgetPostedMessages() { m_pMessages->ForgetPosted(); }

void CPnItemRSSViewerPanel::ShowFeedMessage(int resourceId, const std::string& argument) {
  m_pMessages->ShowFeedMessage(resourceId, argument);
}

// --- the view -----------------------------------------------------------------------------------

CPnItemRSSViewerPanel::CListView* CPnItemRSSViewerPanel::GetChannelListView() const { return m_pView->channelList(); }
CPnItemRSSViewerPanel::CItemListView* CPnItemRSSViewerPanel::GetItemListView() const { return m_pView->itemList(); }
CPnItemTextBox* CPnItemRSSViewerPanel::GetChannelTitle() const { return m_pView->channelTitle(); }
CPnItemTextBox* CPnItemRSSViewerPanel::GetDisableComment() const { return m_pView->disableComment(); }
CPnItemButton* CPnItemRSSViewerPanel::GetUpdateButton() const { return m_pView->updateButton(); }
QPlainTextEdit* CPnItemRSSViewerPanel::GetDescriptionBox() const { return m_pView->descriptionBox(); }
// The channel count comes from the manager, not from the view; the selected count comes from the
// view.
int CPnItemRSSViewerPanel::GetChannelCount() const { return m_pRssManager->GetChannelCount(); }
int CPnItemRSSViewerPanel::GetSelectedChannelCount() const { return m_pView->selectedChannelCount(); }

// --- the lists ----------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::OnChannelClick() { m_pBrowser->OnChannelClick(); }
void CPnItemRSSViewerPanel::RefreshAfterUpdate() { m_pBrowser->RefreshAfterUpdate(); }
void CPnItemRSSViewerPanel::ReloadChannelsFromStore() { m_pBrowser->ReloadChannelsFromStore(); }
void CPnItemRSSViewerPanel::ReloadOrRefresh() {
  // The browser gets the workers' idle state to choose between reloading and refreshing.
  m_pBrowser->ReloadOrRefresh(m_pWorkers->IsIdle());
  // An index set aside since the window last showed (at the start, a reload or a save) is said
  // once, over the shown window.
  if (const auto aside = m_pRssManager->TakeIndexSetAside())
    m_pMessages->Post(aside->restored ? kIndexRestoredText : kIndexSetAsideText, aside->aside);
}
void CPnItemRSSViewerPanel::OnColumnClick(const QString& column) { m_pBrowser->OnColumnClick(column); }
void CPnItemRSSViewerPanel::UpdateButtonStates() { m_pBrowser->UpdateButtonStates(); }
bool CPnItemRSSViewerPanel::IsSelectedChannelBusy() const { return m_pBrowser->IsSelectedChannelBusy(); }
int CPnItemRSSViewerPanel::CommandChannelIndex() const { return m_pBrowser->CommandChannelIndex(); }
int CPnItemRSSViewerPanel::currentChannelIndex() const { return m_pBrowser->current(); }

// --- workers ------------------------------------------------------------------------------------

bool CPnItemRSSViewerPanel::CollectDownloadingItems() { return m_pWorkers->CollectDownloadingItems(); }
std::vector<lp::feeds::ItemPtr>& CPnItemRSSViewerPanel::workList() { return m_pWorkers->workList(); }
bool CPnItemRSSViewerPanel::IsWorking() const { return m_pWorkers->IsWorking(); }
bool CPnItemRSSViewerPanel::isBusy() const { return m_pWorkers->IsBusy(); }

// While the workers are busy the reload request is dropped with no message.
void CPnItemRSSViewerPanel::reloadFrom(const std::string& folder) {
  if (isBusy()) return;
  m_pBrowser->ReloadFrom(folder);
}

// --- commands -----------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::UpdateAllChannels() { m_pCommands->UpdateAllChannels(); }
void CPnItemRSSViewerPanel::AppendVideoToList() { m_pCommands->AppendVideoToList(); }
void CPnItemRSSViewerPanel::CancelItemDownload() { m_pCommands->CancelItemDownload(); }
void CPnItemRSSViewerPanel::DeleteSelectedItems() { m_pCommands->DeleteSelectedItems(); }
void CPnItemRSSViewerPanel::ShowChannelIntro() { m_pCommands->ShowChannelIntro(); }
void CPnItemRSSViewerPanel::ShowItemProperties() { m_pCommands->ShowItemProperties(); }
void CPnItemRSSViewerPanel::OpenFeedDirectory() { m_pCommands->OpenFeedDirectory(); }

bool CPnItemRSSViewerPanel::isAddDialogRunning() const { return m_pSubscriptions->isAddDialogRunning(); }
bool CPnItemRSSViewerPanel::FindAddChannelDialog() { return ChannelSubscriptions::FindAddChannelDialog(); }
void CPnItemRSSViewerPanel::OnAddChannel() { m_pSubscriptions->OnAddChannel(); }
void CPnItemRSSViewerPanel::OnDeleteChannel() { m_pSubscriptions->OnDeleteChannel(); }
void CPnItemRSSViewerPanel::ImportOpmlFile(const std::string& path) { m_pSubscriptions->ImportOpmlFile(path); }
int CPnItemRSSViewerPanel::OnChannelListDrop(const QMimeData* data) { return m_pSubscriptions->OnChannelListDrop(data); }

// --- dispatcher ---------------------------------------------------------------------------------

void CPnItemRSSViewerPanel::OnCommand(const CPnCommand& command) {
  // Every command is ignored while a modal state is raised, including menu requests.
  if (IsModalStateRaised()) return;
  const QString& item = command.itemName;
  const QString& handler = command.handlerName;
  // Dispatch goes first by the sending item's name, then by handler name; unknown item or handler
  // names do nothing.
  if (item == QLatin1String("RSSViewerPanel")) {
    if (handler == QLatin1String("AddChannel")) OnAddChannel();
    else if (handler == QLatin1String("DeleteChannel")) OnDeleteChannel();
    else if (handler == QLatin1String("UpdateAllRSS")) UpdateAllChannels();
    else if (handler == QLatin1String("RSSIntroduce")) OpenFeedDirectory();
    else if (handler == QLatin1String("DeleteItem")) DeleteSelectedItems();
    else if (handler == QLatin1String("AppendVideoToList")) AppendVideoToList();
  } else if (item == QLatin1String("RSSChannelListView")) {
    // The flag is set before the handler check, so even an unrecognised channel-list handler marks
    // the channel list as the last one used.
    m_bLastListIsChannel = true;
    // The current channel is brought into range before any handler below reads it.
    m_pBrowser->KeepCurrentInRange();
    if (handler == QLatin1String("Click")) {
      OnChannelClick();
    } else if (handler == QLatin1String("SortChannelList")) {
      OnColumnClick(command.parameter);
    } else if (handler == QLatin1String("Menu")) {
      // The click runs first so the selection is applied; when TakeSelectedAsCurrent fails, no
      // menu is shown.
      OnChannelClick();
      if (!m_pBrowser->TakeSelectedAsCurrent()) return;
      showMenu(kChannelMenu, command);
    }
  } else if (item == QLatin1String("ItemListView")) {
    m_bLastListIsChannel = false;
    // The sender string is decoded to the clicked item, and the parameter is passed along with it.
    if (handler == QLatin1String("ProtectedFlg"))
      m_pBrowser->ToggleItemProtection(command.parameter, CPnHookCommandSender::String2ItemPtr(command.sender));
    else if (handler == QLatin1String("SortFileList"))
      OnColumnClick(command.parameter);
    else if (handler == QLatin1String("Menu"))
      showMenu(kItemMenu, command);
  }
}

// The host is the sender decoded from the command, or, when that fails, the list view that matches
// the menu id; with no host nothing is shown.
void CPnItemRSSViewerPanel::showMenu(int menuId, const CPnCommand& command) {
  CItem* sender = CPnHookCommandSender::String2ItemPtr(command.sender);
  CItem* host = sender ? sender : (menuId == kChannelMenu ? static_cast<CItem*>(GetChannelListView())
                                                          : static_cast<CItem*>(GetItemListView()));
  if (!host) return;
  // The parameter is read as "x,y". Missing or non-numeric parts read as 0, so "" gives (0,0).
  // Negative parts give (10, half the host height): "-1,-1" on a host 200 high gives (10,100).
  const QStringList parts = command.parameter.split(QLatin1Char(','));
  QPoint point(parts.value(0).toInt(), parts.value(1).toInt());
  if (point.x() < 0 || point.y() < 0) point = QPoint(10, host->GetRect().height() / 2);
  // Whatever id the menu returns is passed to the switch for that menu.
  const int id = host->ShowPopupMenu(menuId, 0, point);
  if (menuId == kChannelMenu) runChannelMenuCommand(id);
  else runItemMenuCommand(id);
}

// Channel-menu entries go to the panel's own handlers or straight to the commands collaborator;
// any id not listed is ignored.
void CPnItemRSSViewerPanel::runChannelMenuCommand(int id) {
  switch (id) {
    case 40037: OnDeleteChannel(); break;
    case 40038: ShowChannelIntro(); break;
    case 40057: m_pCommands->OpenChannelLink(); break;
    case 50033: m_pCommands->UpdateSelectedChannel(); break;
    default: break;
  }
}

// Item-menu entries all go through the panel's command forwarders; any id not listed is ignored.
void CPnItemRSSViewerPanel::runItemMenuCommand(int id) {
  switch (id) {
    case 40048: AppendVideoToList(); break;
    case 40052: CancelItemDownload(); break;
    case 40054: DeleteSelectedItems(); break;
    case 40056: ShowItemProperties(); break;
    default: break;
  }
}
