// The item base every named thing of a stage shares (widget items and list elements): names and
// class names, weak handles, commands raised towards the observers among its ancestors, item
// messages posted from any thread, popup menus and attached modules.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QWidget;
class QPainter;

namespace lp {
struct MenuEntry;
}

class CItem;

// A weak reference to an item; resolves to null once the item is gone. Copyable to any thread;
// resolve it on the UI thread only.
class ItemHandle {
 public:
  ItemHandle() = default;
  explicit ItemHandle(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  CItem* get() const;
  bool operator==(const ItemHandle&) const = default;

 private:
  std::uint64_t id_ = 0;
};

// A command as the observers receive it: the declared target item name, the handler name, the
// sender (a reference that String2ItemPtr turns back into the item) and a parameter.
struct CPnCommand {
  QString itemName;
  QString handlerName;
  QString sender;
  QString parameter;
};

// Receives the commands raised by items below it (and by itself).
class CPnCommandObserver {
 public:
  virtual ~CPnCommandObserver() = default;
  virtual void OnCommand(const CPnCommand& command) = 0;
};

class CPnHookCommandSender {
 public:
  // The item a command's sender text names; null when it is gone or the text is no reference.
  static CItem* String2ItemPtr(const QString& sender);
  static QString ItemPtr2String(const CItem* item);
};

// An item message: posted from any thread, run later by the item's OnNotifyMessage on the UI
// thread. A message that names an element is dropped when that element was deleted meanwhile.
struct CItemsMsg {
  int id = 0;
  std::int64_t param = 0;
  QString text1;   // for ITEMMSG_SET_ELEMENT_TEXT: the column name
  QString text2;   // for ITEMMSG_SET_ELEMENT_TEXT: the text
  ItemHandle element;
  QImage image;    // a ready picture (a thumbnail), when the poster made one
};

// What an event of an item raises, as declared in the stage file.
struct CommandBinding {
  QString target;   // item name carried by the command; empty: the item's own name
  QString handler;
  QString parameter;
};

// Event names of the stage file.
namespace ItemEvent {
inline const QString Click = QStringLiteral("click");
inline const QString Change = QStringLiteral("change");
inline const QString Header = QStringLiteral("header");
inline const QString Element = QStringLiteral("element");
inline const QString DblClick = QStringLiteral("dblclick");
inline const QString Menu = QStringLiteral("menu");
}  // namespace ItemEvent

// A module attached to an item, found again by its type name.
class CItemsAttachModule {
 public:
  virtual ~CItemsAttachModule() = default;
  virtual const char* TypeName() const = 0;
};

// A drawing hook of an item: painted under the item's own content.
class CItemHookModule {
 public:
  virtual ~CItemHookModule() = default;
  virtual const char* TypeName() const = 0;
  virtual void OnDraw(QPainter& painter, const QRect& drawRect, const QRect& clipRect) = 0;
};

// The text-drawing settings of an item.
class CPnHookTextDraw {
 public:
  static CPnHookTextDraw* CreateModule(CItem* item);
  // Whether the text of the item is drawn translucent while the item is disabled (the default).
  // A current tab is disabled but drawn opaque.
  void SetDisableTranslucent(bool value);
  bool GetDisableTranslucent() const { return disableTranslucent_; }

 private:
  friend class CItem;
  explicit CPnHookTextDraw(CItem* item) : item_(item) {}
  CItem* item_;
  bool disableTranslucent_ = true;
};

// Answers popup menus in place of a real menu (tests); returns the chosen command id or 0.
using PopupMenuHandler =
    std::function<int(const CItem& item, int menuId, const std::vector<lp::MenuEntry>& entries,
                      QPoint point)>;
// Sets the enabled and checked state of a popup's entries before it shows: the update rules
// of the window that owns the item.
using PopupMenuUpdateHook = std::function<void(const CItem& item, std::vector<lp::MenuEntry>& entries)>;

class CItem {
 public:
  CItem();
  virtual ~CItem();
  CItem(const CItem&) = delete;
  CItem& operator=(const CItem&) = delete;

  const QString& GetName() const { return name_; }
  virtual void SetName(const QString& name) { name_ = name; }

  // Class names of this item, most general first; each class appends its own.
  virtual void GetClassNames(QStringList& names) const;
  // True for the item's class and its bases (exact compare).
  virtual bool ExistClassName(const QString& name) const;

  ItemHandle GetHandle() const { return handle_; }

  // The widget that shows this item (the item itself, or the list that holds an element).
  virtual QWidget* GetHostWidget() const = 0;
  // The item's rectangle in its host's coordinates.
  virtual QRect GetRect() const = 0;
  QRect GetRectBaseScale() const { return GetRect(); }

  // Item state. Elements keep what applies to them.
  virtual void SetVisible(bool visible) = 0;
  virtual void SetEnable(bool enable) = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsEnable() const = 0;
  virtual void SetZOrderTop() {}
  virtual void UpdateItem(bool now = false) = 0;
  // Element animation of the item layer; we draw without animation, so it is only kept.
  virtual void SetAnimationEnable(bool enable) { animationEnabled_ = enable; }
  bool GetAnimationEnable() const { return animationEnabled_; }
  // Item modes of skinned items: "Normal", "CheckDown", "CheckUp".
  virtual void SetItemMode(const QString& mode);
  const QString& GetItemMode() const { return mode_; }

  // Commands declared for this item's events.
  void SetCommand(const QString& event, const CommandBinding& binding);
  const CommandBinding* GetCommand(const QString& event) const;
  // Raises the command declared for event (nothing when none is declared). Returns true when
  // one was declared.
  bool SendCommand(const QString& event, const QString& parameter = {});

  // Queues msg for OnNotifyMessage on the UI thread. Safe from any thread as long as the
  // caller knows the item is alive; workers that do not use PostItemMessage with a handle.
  void PostMessage(const CItemsMsg& msg) const;
  static void PostItemMessage(ItemHandle target, const CItemsMsg& msg);
  virtual void OnNotifyMessage(const CItemsMsg& msg) {}

  // Shows sub-menu subMenu of resource menu menuId at point (item coordinates) and returns the
  // chosen command id, 0 when none.
  int ShowPopupMenu(int menuId, int subMenu, QPoint point);
  static void SetPopupMenuHandler(PopupMenuHandler handler);
  // One hook for every popup of the program (null: entries keep the resource's state).
  static void SetPopupMenuUpdateHook(PopupMenuUpdateHook hook);
  // The hook in use (a window that installs its own for a while puts this one back after).
  static PopupMenuUpdateHook GetPopupMenuUpdateHook();
  // Runs that hook over a popup of item (menus shown by other means, such as the menu bar).
  static void UpdatePopupMenu(const CItem& item, std::vector<lp::MenuEntry>& entries);

  CItemsAttachModule* GetAttachModule(const char* typeName) const;
  CItemsAttachModule* AddAttachModule(std::unique_ptr<CItemsAttachModule> module);
  CItemHookModule* GetHookModule(const char* typeName) const;
  CItemHookModule* AddHookModule(std::unique_ptr<CItemHookModule> module);
  const std::vector<std::unique_ptr<CItemHookModule>>& GetHookModules() const { return hooks_; }

  CPnHookTextDraw* GetTextDraw();

 protected:
  // Runs the command's delivery: observers from this item's host up to the stage.
  void DeliverCommand(const CPnCommand& command);

 private:
  QString name_;
  QString mode_ = QStringLiteral("Normal");
  ItemHandle handle_;
  bool animationEnabled_ = true;
  std::map<QString, CommandBinding> commands_;
  std::vector<std::unique_ptr<CItemsAttachModule>> attachModules_;
  std::vector<std::unique_ptr<CItemHookModule>> hooks_;
  std::unique_ptr<CPnHookTextDraw> textDraw_;
};

// Class-name helper for the usual pair of overrides.
#define LP_STAGE_CLASS_NAMES(Base, ...)                                                   \
  void GetClassNames(QStringList& names) const override {                                 \
    Base::GetClassNames(names);                                                           \
    names << QStringList{__VA_ARGS__};                                                    \
  }                                                                                       \
  bool ExistClassName(const QString& name) const override {                               \
    return QStringList{__VA_ARGS__}.contains(name) || Base::ExistClassName(name);         \
  }
