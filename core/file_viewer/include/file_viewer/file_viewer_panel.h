// What the photo page and the video page share: a panel with a source list and a target list on
// the chosen drive, the drive combo, the command dispatch of the panel and its lists, sorting
// and view modes, selection and the list states the menu bar asks. Each page gives what tells
// it apart as data (its names, menus and extra commands) and overrides what it does otherwise.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "file_viewer/drive_combo.h"
#include "main_window/seams.h"
#include "stage/list_view.h"
#include "stage/pn_item.h"
#include "stage_glue/page_interfaces.h"

namespace fileprops {
class CFileInfo;
}

class CPnItemFileViewerBase : public CPnItemPlain,
                              public CPnCommandObserver,
                              public CPnSwitchedPage,
                              public virtual lp::ListPage {
 public:
  // A command of the panel's own item: its handler name and what it runs.
  struct PanelCommand {
    QString handler;
    std::function<void()> run;
  };
  // An entry of a list's popup menu that only one page has; name: the clicked element's.
  struct MenuCommand {
    int id;
    std::function<void(const QString& name)> run;
  };
  // A list's popup menu: its resource and the entries both pages' menus have (0: none).
  struct ListMenu {
    int menu;
    int preview, remove, properties;
    int selectAll = 0, selectNone = 0;
    std::vector<MenuCommand> own = {};
  };
  // What tells the pages apart.
  struct Layout {
    QString panelName;  // the panel's item name, which its commands name
    QString listClass;  // the class name of its lists in the stage file
    ListMenu sourceMenu, targetMenu;
    std::vector<PanelCommand> ownCommands;  // beside the commands both pages have
    const char* helpTopic;
    long helpContext;
    // The drive list is scanned again at each refresh, and the combo blinks whenever it shows
    // another drive than the target (else only after a poll).
    bool rescanDrives;
  };

  explicit CPnItemFileViewerBase(Layout layout);
  ~CPnItemFileViewerBase() override;

  CPnItem* NewItem(const QString& className) override;
  void OnCommand(const CPnCommand& command) override;

  // --- lp::ListPage, as both pages answer it --------------------------------------------------
  void SetOwnerWindow(lp::MainWindowHost* host) override { m_pHost = host; }
  char targetDriveLetter() const override { return m_cTargetDrive; }
  void setTargetDriveLetter(char letter) override { m_cTargetDrive = letter; }
  bool IsTargetDriveLost() const override;
  void RefreshDriveCombo(bool polledBefore) override;
  bool IsSendButtonEnabled() const override { return m_bSendButtonEnabled; }
  void ShowHelp() override;
  QString GetSelectedSourceName() const override;
  QString GetSelectedTargetName() const override;
  void SelectAllSources(bool select) override;
  void SelectAllTargets() override;
  void SetReportMode(bool source) override { setViewMode(source, kViewModeReport); }
  void SetLargeIconMode(bool source) override { setViewMode(source, kViewModeLargeIcon); }
  bool IsLargeIconMode(bool source) const override;
  bool HasSources() const override;
  bool HasTargets() const override;
  bool HasSelectedSources() const override;
  bool HasSelectedTargets() const override;
  bool IsSingleSourceSelected() const override;
  bool IsSingleTargetSelected() const override;

  fileprops::CFileInfo* GetFileInfo() const { return m_pFileInfo.get(); }
  // The usable drive letter of the combo's selection; false (and the combo back at entry 1)
  // for a drive no longer usable. No combo or a short text: true with letter 0.
  bool GetComboDriveLetter(CPnItemComboBox* combo, char* letter);
  void SortSourceList(const QString& column) { sortList(true, column); }
  void SortTargetList(const QString& column) { sortList(false, column); }
  void ToggleSelectAllSources();
  void ToggleSelectAllTargets();
  virtual void LoadTargetList() = 0;

 protected:
  // The source list ("ListView") or the target list ("TListView"); null when the stage lacks it.
  CPnItemListView* listView(bool source) const;
  // A new list of the page's own class.
  virtual CPnItemListView* newListView() = 0;
  // Orders list by column (already resolved, state the new sort state) as the page sorts.
  virtual void orderList(CPnItemListView& list, bool source, const QString& column, int state) = 0;
  void sortList(bool source, const QString& column);
  void setViewMode(bool source, int mode);
  // Both lists in the view modes stored for them.
  void restoreViewModes();
  // Takes the combo's drive as the target; a new one has its files listed and sorted.
  void changeTargetDrive();
  // Lists the target drive's files again, in the order the header marks (a page shown again
  // or a new drive): the listing itself comes in path order.
  void reloadTargetList();
  QWidget* ownerWindow() const;

  lp::MainWindowHost* m_pHost = nullptr;
  CPnItemComboBox* m_pDriveCombo = nullptr;
  std::unique_ptr<fileprops::CFileInfo> m_pFileInfo;
  int m_nSourceSortOrder = 0;
  int m_nTargetSortOrder = 0;
  QString m_strSourceSortColumn = QStringLiteral("FileName");
  QString m_strTargetSortColumn = QStringLiteral("FileName");
  int m_nSourceViewMode = 0;
  int m_nTargetViewMode = 0;
  std::atomic<char> m_cTargetDrive{0};  // the photo batch reads it on its thread
  bool m_bSendButtonEnabled = false;
  CDriveComboRefresher m_DriveCombo{this};

 private:
  void showListMenu(bool source, const CPnCommand& command);
  const Layout m_Layout;
  std::vector<PanelCommand> m_Commands;
};
