/*
 * Gives items numeric handles through a registry that each CItem joins on construction and leaves
 * on destruction. A handle, or its "item:<id>" sender string, therefore resolves to null once the
 * item is gone. Commands built from an item's event bindings go up its host widget's parents to
 * the command observers and end at the stage of the first items window. Posted messages reach a
 * target only if it, and any element they name, still lives. Popup menus come from the
 * application's menu resources, pass a shared update hook, and go to a shared handler or a
 * BrindleMenu.
 */
#include "stage/item.h"

#include "stage/stage.h"

#include "brindle/menu.h"

#include "platform/resources.h"
#include "platform/ui_call.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <unordered_map>

namespace {

// Live items by handle id. Items are made and destroyed on the UI thread only, and handles are
// resolved there, so the map needs no lock.
std::unordered_map<std::uint64_t, CItem*>& registry() {
  static std::unordered_map<std::uint64_t, CItem*> items;
  return items;
}

// Ids start at 1, because id 0 is the empty handle that get resolves to null. Ids only count up,
// so a handle kept past its item finds nothing rather than a later item.
std::atomic<std::uint64_t> nextId{1};

PopupMenuHandler& popupHandler() {
  static PopupMenuHandler handler;
  return handler;
}

PopupMenuUpdateHook& popupUpdateHook() {
  static PopupMenuUpdateHook hook;
  return hook;
}

const QString kSenderPrefix = QStringLiteral("item:");

}  // namespace

CItem* ItemHandle::get() const {
  if (id_ == 0) return nullptr;
  auto it = registry().find(id_);
  return it == registry().end() ? nullptr : it->second;
}

CItem* CPnHookCommandSender::String2ItemPtr(const QString& sender) {
  if (!sender.startsWith(kSenderPrefix)) return nullptr;
  bool ok = false;
  // "item:42" gives the item with id 42 if it still lives; a non-numeric tail gives null.
  const std::uint64_t id = sender.mid(kSenderPrefix.size()).toULongLong(&ok);
  return ok ? ItemHandle(id).get() : nullptr;
}

QString CPnHookCommandSender::ItemPtr2String(const CItem* item) {
  return item ? kSenderPrefix + QString::number(item->GetHandle().id()) : QString();
}

CPnHookTextDraw* CPnHookTextDraw::CreateModule(CItem* item) {
  return item ? item->GetTextDraw() : nullptr;
}

void CPnHookTextDraw::SetDisableTranslucent(bool value) {
  disableTranslucent_ = value;
  item_->UpdateItem();
}

CItem::CItem() : handle_(nextId++) { registry()[handle_.id()] = this; }

CItem::~CItem() { registry().erase(handle_.id()); }

void CItem::GetClassNames(QStringList& names) const { names << QStringLiteral("CItem"); }

bool CItem::ExistClassName(const QString& name) const { return name == QLatin1String("CItem"); }

void CItem::SetItemMode(const QString& mode) {
  mode_ = mode;
  UpdateItem();
}

void CItem::SetCommand(const QString& event, const CommandBinding& binding) {
  // A later binding for the same event replaces the earlier one.
  commands_[event] = binding;
}

const CommandBinding* CItem::GetCommand(const QString& event) const {
  auto it = commands_.find(event);
  return it == commands_.end() ? nullptr : &it->second;
}

bool CItem::SendCommand(const QString& event, const QString& parameter) {
  const CommandBinding* binding = GetCommand(event);
  if (!binding || binding->handler.isEmpty()) return false;
  CPnCommand command;
  // An empty target sends to the item's own name, and an empty parameter falls back to the
  // binding's parameter.
  command.itemName = binding->target.isEmpty() ? name_ : binding->target;
  command.handlerName = binding->handler;
  command.sender = CPnHookCommandSender::ItemPtr2String(this);
  command.parameter = parameter.isEmpty() ? binding->parameter : parameter;
  DeliverCommand(command);
  return true;
}

void CItem::DeliverCommand(const CPnCommand& command) {
  // Observers may delete items (the sender too) while they act, so the chain is taken first and
  // each link checked before it is called.
  std::vector<QPointer<QWidget>> chain;
  for (QWidget* w = GetHostWidget(); w; w = w->parentWidget()) chain.emplace_back(w);
  // Each widget that is a command observer is called, from the host widget outward. The walk ends
  // at the first items window after its stage acts, so widgets above that window never see the
  // command.
  for (const auto& link : chain) {
    if (!link) continue;
    if (auto* observer = dynamic_cast<CPnCommandObserver*>(link.data())) observer->OnCommand(command);
    if (auto* itemsWnd = qobject_cast<CItemsWnd*>(link.data())) {
      if (CPnStage* stage = itemsWnd->GetStage()) stage->OnCommand(command);
      break;
    }
  }
}

void CItem::PostMessage(const CItemsMsg& msg) const { PostItemMessage(handle_, msg); }

void CItem::PostItemMessage(ItemHandle target, const CItemsMsg& msg) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The handle, not the pointer, is captured and resolved only when the call runs, so an item
  // destroyed in between gets nothing.
  lp::postCall(app, [target, msg] {
    CItem* item = target.get();
    if (!item) return;
    // A message that names an element which has since gone is dropped as well.
    if (msg.element && !msg.element.get()) return;
    item->OnNotifyMessage(msg);
  });
}

void CItem::SetPopupMenuHandler(PopupMenuHandler handler) { popupHandler() = std::move(handler); }

void CItem::SetPopupMenuUpdateHook(PopupMenuUpdateHook hook) {
  popupUpdateHook() = std::move(hook);
}

PopupMenuUpdateHook CItem::GetPopupMenuUpdateHook() { return popupUpdateHook(); }

void CItem::UpdatePopupMenu(const CItem& item, std::vector<lp::MenuEntry>& entries) {
  if (popupUpdateHook()) popupUpdateHook()(item, entries);
}

int CItem::ShowPopupMenu(int menuId, int subMenu, QPoint point) {
  std::vector<lp::MenuEntry> entries;
  if (lp::ResourceBundle* bundle = lp::appResources()) entries = bundle->menu(menuId);
  // A menu resource is a bar whose sub-menus are the popups; a flat menu is the popup itself.
  if (subMenu >= 0 && subMenu < static_cast<int>(entries.size()) &&
      !entries[static_cast<size_t>(subMenu)].children.empty()) {
    std::vector<lp::MenuEntry> popup = entries[static_cast<size_t>(subMenu)].children;
    entries = std::move(popup);
  }
  UpdatePopupMenu(*this, entries);
  // A handler, once set, replaces the built-in menu, and its result is returned as it stands.
  if (popupHandler()) return popupHandler()(*this, menuId, entries, point);
  QWidget* host = GetHostWidget();
  // No host widget or an empty menu shows nothing and returns 0.
  if (!host || entries.empty()) return 0;
  BrindleMenu menu(host);
  menu.Attach(entries);
  // Elements are drawn inside their list's view: their point is relative to their rectangle.
  const QPoint origin = dynamic_cast<QWidget*>(this) == host ? QPoint() : GetRect().topLeft();
  return menu.TrackContextMenu(host->mapToGlobal(origin + point));
}

CItemsAttachModule* CItem::GetAttachModule(const char* typeName) const {
  for (const auto& m : attachModules_) {
    // qstrcmp compares the type names as text, so the first module whose name matches is returned.
    if (qstrcmp(m->TypeName(), typeName) == 0) return m.get();
  }
  return nullptr;
}

CItemsAttachModule* CItem::AddAttachModule(std::unique_ptr<CItemsAttachModule> module) {
  attachModules_.push_back(std::move(module));
  return attachModules_.back().get();
}

CItemHookModule* CItem::GetHookModule(const char* typeName) const {
  for (const auto& m : hooks_) {
    if (qstrcmp(m->TypeName(), typeName) == 0) return m.get();
  }
  return nullptr;
}

CItemHookModule* CItem::AddHookModule(std::unique_ptr<CItemHookModule> module) {
  hooks_.push_back(std::move(module));
  UpdateItem();
  return hooks_.back().get();
}

CPnHookTextDraw* CItem::GetTextDraw() {
  // The module is made on the first request and kept by the item, so later calls return the same
  // module.
  if (!textDraw_) textDraw_.reset(new CPnHookTextDraw(this));
  return textDraw_.get();
}
