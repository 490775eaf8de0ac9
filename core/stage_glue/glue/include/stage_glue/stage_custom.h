// The stage glue of the main program: the stage class every stage window uses, its class
// factory, the page switch "ContentsPanel", the settings-dialog panel, the grid behind list
// views and OpenWebUrl.
#pragma once

#include "stage/list_view.h"
#include "stage/stage.h"
#include "stage_glue/page_interfaces.h"

#include <functional>
#include <memory>
#include <string>

namespace lp {
class DesktopOpener;
}

// The stage of every stage window of the program.
class CPnStageCustom : public CPnStage {
 protected:
  std::unique_ptr<CPnClassFactory> CreateClassFactory() override;
};

// The program's item classes on top of the layer's own. The classes of the pages live in
// libraries the core does not know: the program registers a creator for each at start.
class CPnClassFactoryCustom : public CPnClassFactory {
 public:
  using Creator = std::function<CPnItem*()>;
  using CPnClassFactory::CPnClassFactory;
  CPnItem* NewItem(const QString& className) override;

  // Registers (or replaces) the creator of a class (compared without case).
  static void RegisterItemClass(const QString& className, Creator creator);
  static void ClearItemClasses();
};

// The page switch: two tab buttons that show the photo page or the video page.
class CPnItemContentsPanel : public CPnItemPlain, public CPnCommandObserver {
  Q_OBJECT

 public:
  explicit CPnItemContentsPanel(QWidget* parent = nullptr);
  ~CPnItemContentsPanel() override;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemContentsPanel"))

  // Chooses the first page: the command line's choice, else the stored FILETYPE_PANEL.
  void ChooseStartPage();
  void ShowStillPage();
  void ShowMoviePage();
  void OnCommand(const CPnCommand& command) override;

 private:
  bool showPage(bool still);
  class Settings;
  std::unique_ptr<Settings> settings_;
};

// A page item whose three commands do nothing.
class CPnItemSetenvDlgPanel : public CPnItemPlain, public CPnCommandObserver {
  Q_OBJECT

 public:
  using CPnItemPlain::CPnItemPlain;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemSetenvDlgPanel"))
  CPnItem* NewItem(const QString& className) override;
  void OnCommand(const CPnCommand& command) override;
};

// Striped rows and column lines behind a list view in report mode.
class CPnAttachDrawListViewMap : public CItemsAttachModule {
 public:
  static constexpr const char* kTypeName = "CPnAttachDrawListViewMap";
  explicit CPnAttachDrawListViewMap(CItem* host);
  const char* TypeName() const override { return kTypeName; }

  class CHookMap : public CItemHookModule {
   public:
    static constexpr const char* kTypeName = "CPnAttachDrawListViewMap::CHookMap";
    explicit CHookMap(CPnItemListView* list) : list_(list) {}
    const char* TypeName() const override { return kTypeName; }
    void OnDraw(QPainter& painter, const QRect& drawRect, const QRect& clipRect) override;

   private:
    CPnItemListView* list_;
  };
};

// The list's grid module: the one attached, else a new one; null for a null item.
CPnAttachDrawListViewMap* AttachListViewMap(CItem* list);

// Opens an http:// or https:// address (exact, case-sensitive prefixes) through the desktop;
// any other text is refused. True when the desktop took it.
bool OpenWebUrl(const std::string& address);
// The opener OpenWebUrl uses: the desktop's unless a test installed another (null: back).
void SetWebUrlOpener(lp::DesktopOpener* opener);

// Placeholder items for classes whose own libraries are not linked in: a page or the menu bar
// that shows its child items and takes its nested list classes, and does nothing else.
class CPnItemPlaceholder : public CPnItemPlain,
                           public CPnCommandObserver,
                           public CPnSwitchedPage,
                           public CPnMenuBarHost {
  Q_OBJECT

 public:
  explicit CPnItemPlaceholder(const QString& className);
  void GetClassNames(QStringList& names) const override;
  bool ExistClassName(const QString& name) const override;
  CPnItem* NewItem(const QString& className) override;
  void OnCommand(const CPnCommand&) override {}
  void OnPageShown() override { ++shownCount_; }
  void CreateMenuBar(int type) override { menuType_ = type; }
  int ShownCount() const { return shownCount_; }
  int MenuType() const { return menuType_; }

 private:
  QString className_;
  int shownCount_ = 0;
  int menuType_ = -1;
};

// Registers placeholders for the program classes that have no creator yet.
void RegisterPlaceholderItems();
