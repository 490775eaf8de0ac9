// The feed panel "RSSViewerPanel" of the feed manager window: it owns the main program's feed
// store and turns the stage's commands and its two context menus into subscriptions, updates,
// downloads and deletions. It holds no job of its own beyond that dispatch: the widgets, the
// two lists, subscriptions, the commands on episodes, the workers and the message boxes are
// collaborators it delegates to. The workers run beside the UI thread and report back by posted
// calls; the panel cancels and joins them before it goes.
#pragma once

#include "feeds/rss_manager.h"
#include "settings_pages/page_state.h"
#include "stage/list_view.h"
#include "stage/pn_item.h"

#include <QPlainTextEdit>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMimeData;
class CPnItemRSSManagerDlg;

namespace lp::feed_ui {
class ChannelBrowser;
class ChannelSubscriptions;
class FeedCommands;
class FeedPanelView;
class FeedWindowRef;
class PanelMessages;
class PanelWorkers;
class PickUpHandle;
}  // namespace lp::feed_ui

class CPnItemRSSViewerPanel : public CPnItemPlain,
                              public CPnCommandObserver,
                              public lp::settings_pages::FeedHost {
  Q_OBJECT

 public:
  // The channel list "RSSChannelListView": takes dropped feed addresses and files.
  class CListView : public CPnItemListView {
   public:
    explicit CListView(CPnItemRSSViewerPanel* panel);
    LP_STAGE_CLASS_NAMES(CPnItemListView, QStringLiteral("CPnItemRSSViewerPanel::CListView"))
    class CElement : public CPnItemListViewElement {
     public:
      CElement() { GetDrawModule(); }
      LP_STAGE_CLASS_NAMES(CPnItemListViewElement, QStringLiteral("CPnItemRSSViewerPanel::CListView::CElement"))
    };
    CPnItemListViewElement* NewElement() override { return new CElement; }
    // Files and text are taken as a copy: the source keeps what it dragged.
    int OnDragEnter(const QMimeData* data, const QPoint& pos) override;
    int OnDragOver(const QMimeData* data, const QPoint& pos) override;
    int OnDrop(const QMimeData* data, const QPoint& pos) override;
    // Raises the drop-busy flag; false when a drop is already being handled.
    bool BeginDrop();
    void EndDrop();

   private:
    CPnItemRSSViewerPanel* panel_;
    std::mutex dropMutex_;
    bool dropBusy_ = false;
  };

  // The episode list "ChannelItemListView".
  class CItemListView : public CPnItemListView {
   public:
    CItemListView() { SetViewMode(kViewModeReport); }
    LP_STAGE_CLASS_NAMES(CPnItemListView, QStringLiteral("CPnItemRSSViewerPanel::CItemListView"))
    class CElement : public CPnItemListViewElement {
     public:
      CElement() { GetDrawModule(); }
      LP_STAGE_CLASS_NAMES(CPnItemListViewElement, QStringLiteral("CPnItemRSSViewerPanel::CItemListView::CElement"))
    };
    CPnItemListViewElement* NewElement() override { return new CElement; }
  };

  CPnItemRSSViewerPanel();
  // Cancels and joins every worker, detaches the pick-up handle, then the store writes what
  // changed.
  ~CPnItemRSSViewerPanel() override;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemRSSViewerPanel"))

  CPnItem* NewItem(const QString& className) override;
  void OnCommand(const CPnCommand& command) override;

  // --- set-up and the window --------------------------------------------------------------
  void SetFeedWindow(CPnItemRSSManagerDlg* window);
  CPnItemRSSManagerDlg* GetFeedWindow() const;
  void InitPanel();
  lp::feeds::CRSSMamager& store() { return *m_pRssManager; }
  // The window was closed: boxes posted before it are dropped.
  void ForgetPostedMessages();
  // Clears and reloads the store only while no worker runs and nothing is queued; otherwise
  // the lists are rebuilt from memory.
  void ReloadOrRefresh();

  // --- lists ------------------------------------------------------------------------------
  CListView* GetChannelListView() const;
  CItemListView* GetItemListView() const;
  CPnItemTextBox* GetChannelTitle() const;
  CPnItemTextBox* GetDisableComment() const;
  CPnItemButton* GetUpdateButton() const;
  QPlainTextEdit* GetDescriptionBox() const;
  int GetChannelCount() const;
  int GetSelectedChannelCount() const;

  void OnChannelClick();
  void RefreshAfterUpdate();
  void ReloadChannelsFromStore();
  void OnColumnClick(const QString& column);
  void UpdateButtonStates();
  bool IsSelectedChannelBusy() const;
  // The episodes in state 1, kept in workList() for the close; true when there is one.
  bool CollectDownloadingItems();
  std::vector<lp::feeds::ItemPtr>& workList();
  // The channel a command means: the selected row, else the current channel.
  int CommandChannelIndex() const;
  int currentChannelIndex() const;
  bool lastListIsChannelList() const { return m_bLastListIsChannel; }
  bool isAddDialogRunning() const;

  // --- commands ---------------------------------------------------------------------------
  void UpdateAllChannels();
  void AppendVideoToList();
  void CancelItemDownload();
  void DeleteSelectedItems();
  void ShowChannelIntro();
  void ShowItemProperties();
  void OpenFeedDirectory();
  static bool FindAddChannelDialog();
  void OnAddChannel();
  void OnDeleteChannel();
  void ImportOpmlFile(const std::string& path);
  // 1 taken, 0 refused.
  int OnChannelListDrop(const QMimeData* data);

  // Cancels and joins the update and download workers (queued episodes go back to state 0,
  // claims are given back) and makes fresh ones for the next showing.
  void RestartWorkers();
  // True while an update, a download or an import runs.
  bool IsWorking() const;

  // The store's messages: from any thread; shown on the UI thread, posted from workers.
  void ShowFeedMessage(int resourceId, const std::string& argument);
  // FeedHost of the settings dialog's feed page.
  bool isBusy() const override;
  void reloadFrom(const std::string& folder) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showMenu(int menuId, const CPnCommand& command);
  void runChannelMenuCommand(int id);
  void runItemMenuCommand(int id);

  bool m_bLastListIsChannel = true;
  // Made in this order, gone in reverse: the workers go before the boxes they post to and the
  // store they work on.
  std::unique_ptr<lp::feeds::FeedSettings> m_pSettings;
  std::unique_ptr<lp::feeds::CRSSMamager> m_pRssManager;
  std::unique_ptr<lp::feed_ui::FeedWindowRef> m_pWindow;
  std::unique_ptr<lp::feed_ui::FeedPanelView> m_pView;
  std::unique_ptr<lp::feed_ui::PanelMessages> m_pMessages;
  std::unique_ptr<lp::feed_ui::PanelWorkers> m_pWorkers;
  std::unique_ptr<lp::feed_ui::ChannelBrowser> m_pBrowser;
  std::unique_ptr<lp::feed_ui::ChannelSubscriptions> m_pSubscriptions;
  std::unique_ptr<lp::feed_ui::FeedCommands> m_pCommands;
  std::shared_ptr<lp::feed_ui::PickUpHandle> m_pPickUp;
};
