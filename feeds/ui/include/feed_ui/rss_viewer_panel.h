// The feed panel "RSSViewerPanel" of the feed manager window: it owns the main program's feed
// store, shows the subscribed channels and the episodes of one channel, and turns the stage's
// commands and its two context menus into subscriptions, updates, downloads and deletions. Its
// workers (updates, the download queue) run beside the UI thread and report back by posted
// calls; the panel cancels and joins them before it goes.
#pragma once

#include "feeds/channel_updates.h"
#include "feeds/enclosure_downloads.h"
#include "feed_dialogs/opml_import_run.h"
#include "feeds/rss_manager.h"
#include "settings_pages/page_state.h"
#include "stage/list_view.h"
#include "stage/pn_item.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMimeData;
class CPnItemRSSManagerDlg;

namespace lp::feed_ui {
class PickUpHandle;
}

class CPnItemRSSViewerPanel : public CPnItemPlain,
                              public CPnCommandObserver,
                              public lp::feeds::FeedMessageSink,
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
      explicit CElement(CPnItemRSSViewerPanel* panel) : panel_(panel) { GetDrawModule(); }
      LP_STAGE_CLASS_NAMES(CPnItemListViewElement, QStringLiteral("CPnItemRSSViewerPanel::CListView::CElement"))

     private:
      CPnItemRSSViewerPanel* panel_;
    };
    CPnItemListViewElement* NewElement() override { return new CElement(panel_); }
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
  void ForgetPostedMessages() { ++messageGeneration_; }
  // Clears and reloads the store only while no worker runs and nothing is queued; otherwise
  // the lists are rebuilt from memory.
  void ReloadOrRefresh();

  // --- lists ------------------------------------------------------------------------------
  CListView* GetChannelListView() const;
  CItemListView* GetItemListView() const;
  CPnItemTextBox* GetChannelTitle() const;
  CPnItemTextBox* GetChannelDescription() const;
  CPnItemDrawDIB* GetChannelImage() const;
  CPnItemTextBox* GetDisableComment() const;
  CPnItemButton* GetUpdateButton() const;
  CPnItemButton* GetDeleteButton() const;
  CPnItemButton* GetAppendButton() const;
  CPnItemButton* GetDeleteItemButton() const;
  QPlainTextEdit* GetDescriptionBox() const { return m_pDescription; }

  void InitListViews();
  void AddChannelElement(const std::string& name, const std::string& lastUpdate);
  void DeleteChannelElement(int row);
  void UpdateEmptyComment();
  void ScrollChannelIntoView(int row);
  bool SetItemLockIcon(int row, bool locked);
  void UpdateItemSortMark(const QString& column);
  void UpdateChannelSortMark(const QString& column);
  int GetChannelCount() const { return m_pRssManager->GetChannelCount(); }
  int GetSelectedChannelCount() const;
  void LayoutDescriptionWindow();
  void ShowChannelImage(const std::string& path);

  void SelectChannel(int index);
  void RefreshChannelList();
  void FillItemList(int index);
  void AddItemRow(const std::string& title, const QString& state, const std::string& date,
                  const QString& size, bool locked);
  void OnChannelClick();
  void RefreshAfterUpdate();
  void ReloadChannelsFromStore();
  void OnColumnClick(const QString& column);
  void SortChannels(int column);
  void SortItems(int column);
  void ToggleItemProtection(const QString& point, CItem* sender);
  void UpdateButtonStates();
  bool IsSelectedChannelBusy() const;
  bool CollectDownloadingItems();
  std::vector<lp::feeds::ItemPtr>& workList() { return m_WorkList; }
  // The channel a command means: the selected row, else the current channel.
  int CommandChannelIndex() const;
  int currentChannelIndex() const { return m_nCurrentChannel; }
  bool sortDirection() const { return m_bSortDirection; }
  bool lastListIsChannelList() const { return m_bLastListIsChannel; }
  bool isAddDialogRunning() const { return m_bAddDialogRunning; }
  // The episode state texts as the lists show them.
  static QString ItemStateText(lp::feeds::CRSSItemInfo& item);
  static QString ItemSizeText(int64_t size);

  // --- commands ---------------------------------------------------------------------------
  void UpdateAllChannels();
  void UpdateSelectedChannel();
  void AppendVideoToList();
  void CancelItemDownload();
  void DeleteSelectedItems();
  void ShowChannelIntro();
  void ShowItemProperties();
  void OpenChannelLink();
  static void OpenFeedDirectory();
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

  // FeedMessageSink: from any thread; shown on the UI thread, posted from workers.
  void ShowFeedMessage(int resourceId, const std::string& argument) override;
  // FeedHost of the settings dialog's feed page.
  bool isBusy() const override;
  void reloadFrom(const std::string& folder) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showMenu(int menuId, const CPnCommand& command);
  void runChannelMenuCommand(int id);
  void runItemMenuCommand(int id);
  std::vector<lp::feeds::ItemPtr> selectedItems(const lp::feeds::ChannelPtr& channel) const;
  void showMessageNow(int resourceId, const QString& argument);
  int ask(int resourceId, const QString& argument, unsigned flags);
  void handOver(const std::string& path);
  void stopItemTimer();
  void startItemTimer();
  void subscribeDroppedAddress(const std::string& address, int& result);
  void addRowsFrom(int firstChannel);
  void makeWorkers();
  void stopWorkers();

  QRect m_rcLayout;
  bool m_bSortDirection = false;
  QPointer<QPlainTextEdit> m_pDescription;
  int m_nCurrentChannel = 0;
  QPointer<CPnItemRSSManagerDlg> m_pFeedWindow;
  bool m_bLastListIsChannel = true;
  bool m_bAddDialogRunning = false;
  std::unique_ptr<lp::feeds::FeedSettings> m_pSettings;
  std::unique_ptr<lp::feeds::CRSSMamager> m_pRssManager;
  std::vector<lp::feeds::ItemPtr> m_WorkList;
  int m_nItemSortMark = 0;
  int m_nChannelSortMark = 0;
  int m_nLastSortIsChannel = 0;
  std::unique_ptr<lp::feeds::ChannelUpdates> m_pUpdates;
  std::unique_ptr<lp::feeds::EnclosureDownloads> m_pDownloads;
  std::shared_ptr<lp::feed_ui::PickUpHandle> m_pPickUp;
  std::unique_ptr<lp::feeds::OpmlImportRun> m_pImport;
  std::vector<std::unique_ptr<lp::feeds::OpmlImportRun>> m_RetiredImports;
  std::atomic<unsigned> messageGeneration_{0};
};
