// The feed manager window: a top-level window without owner whose whole client area is the stage
// RSSMain.xml (the menu bar "RSSMenuBar" and the feed panel "RSSViewerPanel"). It forwards its
// menu commands and keys to the panel, refreshes the episode texts on its timers, keeps its
// placement per user and, on close, stops the downloads and writes the store.
#pragma once

#include "brindle/dialog.h"
#include "main_window/seams.h"
#include "menubar/menu_bar.h"
#include "stage_glue/stage_custom.h"

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class CPnItemRSSViewerPanel;

namespace lp::handover {
class FeedPickUp;
}

namespace lp::feed_ui {

inline constexpr const char* kPlacementKey = "SOFTWARE\\Orvane Corporation\\Lumaport 3\\RSSWinPlacement";
inline constexpr int kTemplateId = 229;
inline constexpr int kCaptionString = 357;
inline constexpr int kItemTimerMs = 2500;    // timer 100: episode texts
inline constexpr int kButtonTimerMs = 1000;  // timer 101: button states
inline constexpr const char* kFeedDirectoryPath = "/LP_Rss/";

// The stored placement: the show command the window opens with (3 maximised, 1 normal, 0
// hidden), -1 when the key cannot be opened; normal is the stored normal rectangle.
int ReadRssWindowPlacement(const lp::ScreenInfo& screens, QRect& normal);
// Writes the placement at close: maximised keeps only "state" and "Maximize" 0.
void WriteRssWindowPlacement(bool maximized, int showState, const QRect& normal);
// The feed directory page: the scheme and host of the support site with "/LP_Rss/".
std::string FeedDirectoryAddress();

}  // namespace lp::feed_ui

class CPnItemRSSManagerDlg : public BrindleDialog, public lp::FeedManagerWindow, public CMenuCommandTarget {
  Q_OBJECT

 public:
  explicit CPnItemRSSManagerDlg(QWidget* parent = nullptr);
  ~CPnItemRSSManagerDlg() override;

  // FeedManagerWindow.
  QWidget* window() const override { return const_cast<CPnItemRSSManagerDlg*>(this); }
  CPnStageCustom* stage() const override { return m_pStage.get(); }
  bool IsAddChannelDialogOpen() const override;
  bool HasDownloadingItems() override;
  void ResetDownloadingItems() override;
  bool IsShowingOwnDialog() const override;
  void SaveChannelInfoIfRewriteFlag() override;

  CPnStageCustom* GetStage() const { return m_pStage.get(); }
  CPnItemRSSViewerPanel* GetPanel() const;
  CPnItemMenuBar* GetMenuBar() const;

  bool OnInitDialog() override;
  // Escape and Enter never close the window: only its close does.
  void OnOK() override {}
  void OnCancel() override {}
  // Each showing: the panel reloads the store (or rebuilds from memory while workers run) and
  // the timers start.
  void ReloadFeedsAndStartTimers();
  int RestoreRssWindowPlacement();
  bool SetFeedItemConvertPath(const std::string& source, const std::string& converted);
  void SetFeedItemConvertPath(const QString& source, const QString& output) override {
    SetFeedItemConvertPath(source.toStdString(), output.toStdString());
  }

  void OnMenuCommand(int id) override;
  // The menu's enabling rules for one command id.
  bool IsCommandEnabled(int id) const;
  void OnFeedTimer();
  // Posted by the update workers (0x464) and by the pick-up's reload request (0x465).
  void OnChannelUpdated(int index);
  void OnFeedsReload();
  void ExportOpml();
  void ImportOpmlCommand();
  void ShowFeedSettings();

  QTimer& itemTimer() { return m_ItemTimer; }
  QTimer& buttonTimer() { return m_ButtonTimer; }

  // Shown by the video page: reloads, restores the placement, then shows.
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The window's handling of a key pressed in it; true when it took the key.
  bool PreTranslateKey(QKeyEvent* key);
  // Close steps from the downloads question on; false when the user keeps the window open.
  bool CloseFeeds();
  void updatePopup(std::vector<lp::MenuEntry>& entries) const;

  std::unique_ptr<CPnStageCustom> m_pStage;
  QTimer m_ItemTimer;
  QTimer m_ButtonTimer;
  PopupMenuUpdateHook m_OuterPopupHook;
  bool m_bRestoresMaximized = false;
  bool m_bClosing = false;
};

namespace lp::feed_ui {

// Registers the feed panel's class ("CPnItemRSSViewerPanel") with the program's item factory.
void RegisterFeedViewerPanelItem();
// The feed manager window the video page owns, created hidden.
std::unique_ptr<lp::FeedManagerWindow> MakeFeedManagerWindow();
// The live panel's pick-up handle (null while there is no panel); any thread.
std::shared_ptr<lp::handover::FeedPickUp> CurrentPickUp();

}  // namespace lp::feed_ui
