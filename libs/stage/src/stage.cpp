/*
 * Builds a stage from an XML file and manages its window. CPnStage::Create parses the file and
 * sets up the skin folder. It puts a CItemsWnd into the host window, or into a scroll area when
 * the file gives a minimum size. StageLoader then creates items recursively: the nearest ancestor
 * item that knows a class makes it, otherwise the stage's factory does. Problems go into problems_
 * instead of stopping the load. StageSkin caches pictures by base name plus state and prefers
 * "@2x" files on dense screens. CItemsWnd takes focus away from widgets that a sibling item fully
 * covers.
 */
#include "stage/stage.h"

#include "stage/list_view.h"

#include "platform/resources.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <deque>

// --- factory --------------------------------------------------------------------------------

CPnItem* CPnClassFactory::NewItem(const QString& className) {
  // Matching ignores case. An unknown class gives null, which the loader reports.
  const QString name = className.toLower();
  if (name == QLatin1String("cpnitemplain")) return new CPnItemPlain;
  if (name == QLatin1String("cpnitemwindow")) return new CPnItemWindow;
  if (name == QLatin1String("cpnitembutton")) return new CPnItemButton;
  if (name == QLatin1String("cpnitemtextbox")) return new CPnItemTextBox;
  if (name == QLatin1String("cpnitemcombobox")) return new CPnItemComboBox;
  if (name == QLatin1String("cpnitemlistview")) return new CPnItemListView;
  if (name == QLatin1String("cpnitemdrawdib")) return new CPnItemDrawDIB;
  return nullptr;
}

// --- skin -----------------------------------------------------------------------------------

QPixmap StageSkin::load(const QString& name) const {
  const QDir dir(folder_);
  // The "@2x" file is marked with ratio 2, so it draws at half its pixel size in logical units.
  if (ratio_ > 1.0) {
    const QString hi = dir.filePath(name + QStringLiteral("@2x.png"));
    if (QFileInfo::exists(hi)) {
      QPixmap pixmap = QPixmap::fromImage(lp::loadPicture(hi));
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  const QString path = dir.filePath(name + QStringLiteral(".png"));
  // A missing file gives a null pixmap.
  return QFileInfo::exists(path) ? QPixmap::fromImage(lp::loadPicture(path)) : QPixmap();
}

QPixmap StageSkin::Image(const QString& base, const QString& state) const {
  if (base.isEmpty()) return {};
  // The result is cached even when it is null, so a missing file is not looked up again.
  const QString key = base + state;
  auto it = cache_.constFind(key);
  if (it != cache_.constEnd()) return it.value();
  QPixmap pixmap = load(key);
  // A missing state picture falls back to the plain base picture, which is looked up and cached
  // under its own key as well.
  if (pixmap.isNull() && !state.isEmpty()) pixmap = Image(base);
  cache_.insert(key, pixmap);
  return pixmap;
}

bool StageSkin::Exists(const QString& base) const {
  // Only the plain 1x file is checked.
  return QFileInfo::exists(QDir(folder_).filePath(base + QStringLiteral(".png")));
}

// --- items window ---------------------------------------------------------------------------

CItemsWnd::CItemsWnd(CPnStage* stage, QWidget* parent) : QWidget(parent), stage_(stage) {
  // A click on the background takes focus from an edit box; Tab never stops here, where nothing
  // would show it.
  setFocusPolicy(Qt::ClickFocus);
}

namespace {

// The focus policy a widget had before a cover came over it.
const char* const kPolicyUnderCover = "lpFocusPolicyUnderCover";

void setCovered(QWidget* widget, bool covered) {
  // A widget that hands its focus on (a view's viewport) mirrors its policy to the receiver.
  if (widget->focusProxy()) return;
  // The property keeps the original policy exactly once and marks the widget as covered;
  // applyCovers reads that mark. Uncovering restores the policy and removes the mark.
  const QVariant saved = widget->property(kPolicyUnderCover);
  if (covered && !saved.isValid()) {
    widget->setProperty(kPolicyUnderCover, static_cast<int>(widget->focusPolicy()));
    widget->setFocusPolicy(Qt::NoFocus);
  } else if (!covered && saved.isValid()) {
    widget->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
    widget->setProperty(kPolicyUnderCover, QVariant());
  }
}

// Whether a shown item above the widget among its siblings takes the mouse over all of it.
bool coveredBySibling(const QWidget* widget, const QObjectList& siblings, qsizetype position) {
  // Only later siblings, which stack higher, are checked. A sibling covers only if it is a shown
  // item that takes the mouse and contains the whole rectangle; a partial overlap never covers.
  for (qsizetype i = position + 1; i < siblings.size(); ++i) {
    const auto* cover = dynamic_cast<const CPnItem*>(siblings[i]);
    if (cover && !cover->isHidden() && !cover->testAttribute(Qt::WA_TransparentForMouseEvents) &&
        cover->geometry().contains(widget->geometry())) {
      return true;
    }
  }
  return false;
}

void markCovered(QWidget* parent, bool covered) {
  // A covered parent covers all its descendants. Separate windows are skipped.
  const QObjectList children = parent->children();  // in stacking order, the top one last
  for (qsizetype i = 0; i < children.size(); ++i) {
    auto* child = qobject_cast<QWidget*>(children[i]);
    if (!child || child->isWindow()) continue;
    const bool under = covered || coveredBySibling(child, children, i);
    setCovered(child, under);
    markCovered(child, under);
  }
}

}  // namespace

void CItemsWnd::ScheduleCoverCheck() {
  // Many events before the queued pass runs cost a single pass.
  if (coverCheckPending_) return;
  coverCheckPending_ = true;
  QMetaObject::invokeMethod(this, [this] { applyCovers(); }, Qt::QueuedConnection);
}

void CItemsWnd::applyCovers() {
  // The flag clears first, so events raised during this pass schedule a new one.
  coverCheckPending_ = false;
  markCovered(this, false);
  // Keys must not reach an item that a cover now hides.
  QWidget* focused = window()->focusWidget();
  // Focus on a now-covered widget moves to the items window, which accepts it under its
  // click-focus policy.
  if (focused && isAncestorOf(focused) && focused->property(kPolicyUnderCover).isValid()) {
    setFocus(Qt::OtherFocusReason);
  }
}

void CItemsWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  // The palette's window colour shows wherever the background picture is missing or transparent.
  const QPixmap background = stage_->GetSkin().Image(property("lpBackground").toString());
  if (!background.isNull()) painter.drawPixmap(rect(), background);
}

void CItemsWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QObject* child : children()) {
    // Top-level items measure their shift against the stage's base size.
    if (auto* item = dynamic_cast<CPnItem*>(child)) item->FollowParentSize(baseSize_, size());
  }
}

// --- loader ---------------------------------------------------------------------------------

namespace {

// Expects "x,y,w,h", for example "10, 20, 100, 30". Any other number of parts gives a null rect,
// which FollowParentSize leaves alone. A part that is not a number reads as 0.
QRect parseRect(const char* text) {
  const QStringList parts = QString::fromUtf8(text).split(QLatin1Char(','));
  if (parts.size() != 4) return {};
  return QRect(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt(),
               parts[3].trimmed().toInt());
}

// An item without the attribute keeps its distance to the left and top; an empty one names no
// edge, so the item stays centred.
unsigned parseAnchors(const pugi::xml_attribute& attribute) {
  // The letters count anywhere in the value and only in lower case. For example, "lr" stretches
  // the width, and "b" follows the bottom edge while staying centred across.
  if (!attribute) return AnchorLeft | AnchorTop;
  const QString a = QString::fromUtf8(attribute.value());
  unsigned anchors = 0;
  if (a.contains(QLatin1Char('l'))) anchors |= AnchorLeft;
  if (a.contains(QLatin1Char('t'))) anchors |= AnchorTop;
  if (a.contains(QLatin1Char('r'))) anchors |= AnchorRight;
  if (a.contains(QLatin1Char('b'))) anchors |= AnchorBottom;
  return anchors;
}

Qt::Alignment parseAlign(const QString& text) {
  // Text is always centred vertically. An empty or unknown value aligns left.
  Qt::Alignment align = Qt::AlignVCenter;
  if (text == QLatin1String("center")) return align | Qt::AlignHCenter;
  if (text == QLatin1String("right")) return align | Qt::AlignRight;
  return align | Qt::AlignLeft;
}

}  // namespace

// Builds the items of one stage file. Problems are collected, never fatal for the rest.
class StageLoader {
 public:
  StageLoader(CPnStage& stage, CPnClassFactory& factory) : stage_(stage), factory_(factory) {}

  void loadChildren(const pugi::xml_node& node, QWidget* parent, CPnItem* parentItem) {
    for (pugi::xml_node child : node.children("Item")) loadItem(child, parent, parentItem);
  }

  std::vector<CPnItem*> created;

 private:
  // Only a value starting with '@' is looked up, for example "@12" for string 12. A bad number, no
  // bundle or a missing string records a problem and gives empty text.
  QString text(const pugi::xml_attribute& attribute, const QString& itemName) {
    const QString value = QString::fromUtf8(attribute.value());
    if (!value.startsWith(QLatin1Char('@'))) return value;
    bool ok = false;
    const int id = value.mid(1).toInt(&ok);
    bool found = false;
    lp::ResourceBundle* bundle = lp::appResources();
    const QString resolved = ok && bundle ? bundle->string(id, &found) : QString();
    if (!ok || !found) problem(QStringLiteral("string %1 of item \"%2\" not found").arg(value, itemName));
    return resolved;
  }

  void problem(const QString& text) { stage_.problems_ << text; }

  void loadItem(const pugi::xml_node& node, QWidget* parent, CPnItem* parentItem) {
    const QString name = QString::fromUtf8(node.attribute("name").value());
    const QString className = QString::fromUtf8(node.attribute("class").value());
    // The nearest item above that knows the class makes it (a page makes its lists also inside
    // its areas); else the stage's factory.
    CPnItem* item = nullptr;
    // The search starts at the parent item. Top-level items have none, so the factory makes them.
    for (QWidget* w = parentItem; w && !item; w = w->parentWidget()) {
      if (auto* ancestor = dynamic_cast<CPnItem*>(w)) item = ancestor->NewItem(className);
    }
    if (!item) item = factory_.NewItem(className);
    if (!item) {
      problem(QStringLiteral("class \"%1\" of item \"%2\" unknown").arg(className, name));
      return;
    }
    // The parent, stage and name are in place before OnXMLLoadBegin and before any attribute or
    // node is applied.
    item->setParent(parent);
    item->SetStage(&stage_);
    item->SetName(name);
    item->setObjectName(name);
    item->OnXMLLoadBegin();
    applyAttributes(node, item, name);
    for (pugi::xml_node child : node.children()) {
      const QString tag = QString::fromUtf8(child.name());
      // Sub-items wait for loadChildren below, so the item's own commands and nodes are set first.
      // Text and comment nodes are skipped.
      if (tag == QLatin1String("Item") || child.type() != pugi::node_element) continue;
      if (tag == QLatin1String("Command")) {
        item->SetCommand(QString::fromUtf8(child.attribute("event").value()),
                         {QString::fromUtf8(child.attribute("target").value()),
                          QString::fromUtf8(child.attribute("handler").value()),
                          QString::fromUtf8(child.attribute("param").value())});
      } else if (tag == QLatin1String("Column")) {
        addColumn(child, item, name);
      } else if (tag == QLatin1String("Entry")) {
        if (auto* combo = dynamic_cast<CPnItemComboBox*>(item)) {
          combo->AddString(text(child.attribute("text"), name), QString::fromUtf8(child.attribute("key").value()));
        }
      } else if (item->HasFormat(tag)) {
        const QString value = QString::fromUtf8(child.text().get());
        item->SetNodeText(tag, value);
        if (value.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) &&
            !QFileInfo::exists(stage_.GetDataPath() + value)) {
          problem(QStringLiteral("image \"%1\" of item \"%2\" not found").arg(value, name));
        }
      } else {
        problem(QStringLiteral("node <%1> of item \"%2\" not read").arg(tag, name));
      }
    }
    if (auto* list = dynamic_cast<CPnItemListView*>(item)) {
      // The list events every list raises unless its stage file names others.
      const std::pair<const QString*, const char*> defaults[] = {
          {&ItemEvent::Header, "SortFileList"}, {&ItemEvent::DblClick, "DblClk"}, {&ItemEvent::Menu, "Menu"}};
      for (const auto& [event, handler] : defaults) {
        // A Command node from the file already set for the event wins; the default has an empty
        // target.
        if (!list->GetCommand(*event)) list->SetCommand(*event, {QString(), QString::fromLatin1(handler), QString()});
      }
    }
    // The parent is both the widget and the item, so sub-items can be made by this item's NewItem.
    loadChildren(node, item, item);
    item->OnXMLLoadEnd();
    // Visibility defaults to shown and is applied only after the sub-items are loaded.
    item->setVisible(node.attribute("visible").as_bool(true));
    // Children are pushed before their parent, so the OnCreateEnd calls run bottom-up.
    created.push_back(item);
  }

  void applyAttributes(const pugi::xml_node& node, CPnItem* item, const QString& name) {
    // A missing or malformed rect stores a null base rect, and the item keeps an empty geometry.
    item->SetBaseGeometry(parseRect(node.attribute("rect").value()), parseAnchors(node.attribute("anchor")));
    if (const auto image = node.attribute("image")) {
      const QString base = QString::fromUtf8(image.value());
      if (!stage_.GetSkin().Exists(base)) problem(QStringLiteral("image \"%1\" of item \"%2\" not found").arg(base, name));
      item->SetSkinImage(base, node.attribute("border").as_int(0));
    }
    if (const auto back = node.attribute("back")) item->SetBackColor(QColor(QString::fromUtf8(back.value())));
    if (const auto mode = node.attribute("mode")) item->SetItemMode(QString::fromUtf8(mode.value()));
    // An explicit disable sets the forced-disable state that SetEnable compares against.
    if (!node.attribute("enable").as_bool(true)) item->setEnabled(false);
    if (const auto tip = node.attribute("tip")) item->setToolTip(text(tip, name));
    // Pictures and labels laid over other items let the mouse through to them.
    if (node.attribute("passMouse").as_bool(false)) item->setAttribute(Qt::WA_TransparentForMouseEvents);

    ItemTextStyle style;
    style.pixelSize = node.attribute("font").as_int(style.pixelSize);
    style.bold = node.attribute("bold").as_bool(false);
    if (const auto color = node.attribute("textColor")) style.color = QColor(QString::fromUtf8(color.value()));
    style.wrap = node.attribute("wrap").as_bool(false);
    style.margin = node.attribute("margin").as_int(0);
    if (auto* button = dynamic_cast<CPnItemButton*>(item)) {
      style.align = node.attribute("align") ? parseAlign(QString::fromUtf8(node.attribute("align").value()))
                                            : Qt::AlignCenter;
      // The style is set before the text. A button's alignment defaults to centred, a text box's
      // to left.
      button->SetTextStyle(style);
      if (const auto t = node.attribute("text")) button->SetButtonTitle(text(t, name));
    } else if (auto* box = dynamic_cast<CPnItemTextBox*>(item)) {
      style.align = parseAlign(QString::fromUtf8(node.attribute("align").value()));
      box->SetTextStyle(style);
      // SetText sends Change here already, during the load.
      if (const auto t = node.attribute("text")) box->SetText(text(t, name));
      if (node.attribute("editable").as_bool(false)) box->SetEditable(true);
    } else if (auto* list = dynamic_cast<CPnItemListView*>(item)) {
      // The row height defaults to 30. iconCell must be "w,h", otherwise it is ignored. The view
      // mode is set last, after drag and drop.
      list->SetRowHeight(node.attribute("rowHeight").as_int(30));
      if (const auto cell = node.attribute("iconCell")) {
        const QStringList wh = QString::fromUtf8(cell.value()).split(QLatin1Char(','));
        if (wh.size() == 2) list->SetIconCellSize(QSize(wh[0].toInt(), wh[1].toInt()));
      }
      if (node.attribute("drag").as_bool(false)) list->AddDragProp();
      if (node.attribute("drop").as_bool(false)) list->SetDropTarget(true);
      list->SetViewMode(node.attribute("viewMode").as_int(kViewModeReport));
    }
  }

  // The width defaults to 100. A text setting is stored under the column's name only when a format
  // is given.
  void addColumn(const pugi::xml_node& node, CPnItem* item, const QString& name) {
    auto* list = dynamic_cast<CPnItemListView*>(item);
    if (!list) {
      problem(QStringLiteral("column of item \"%1\" that is no list").arg(name));
      return;
    }
    CItemListViewColumnInfo column;
    column.name = QString::fromUtf8(node.attribute("name").value());
    column.number = node.attribute("number").as_int(0);
    column.title = node.attribute("title") ? text(node.attribute("title"), name) : QString();
    column.width = node.attribute("width").as_int(100);
    column.visible = node.attribute("visible").as_bool(true);
    list->AddColumn(column);
    if (const auto format = node.attribute("format")) {
      CPnHookListViewElementDraw::CTextSetting setting;
      setting.format = format.as_uint(setting.format);
      list->SetTextSetting(column.name, setting);
    }
  }

  CPnStage& stage_;
  CPnClassFactory& factory_;
};

// --- stage ----------------------------------------------------------------------------------

CPnStage::CPnStage() = default;

CPnStage::~CPnStage() {
  // OnDestroy runs while the items still exist. Deleting the items window then deletes them.
  OnDestroy();
  delete itemsWnd_.data();
}

std::unique_ptr<CPnClassFactory> CPnStage::CreateClassFactory() { return std::make_unique<CPnClassFactory>(this); }

bool CPnStage::Create(QWidget* window, const QString& xmlFile, const QString& imageFolder, bool) {
  // Problems are cleared on every call. A second Create, or one with no window, returns false and
  // builds nothing.
  problems_.clear();
  if (!window || itemsWnd_) return false;
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(QFile::encodeName(xmlFile).constData());
  const pugi::xml_node root = document.child("Stage");
  // An unreadable file or a missing Stage root returns false, with the parser's description
  // recorded.
  if (!parsed || !root) {
    problems_ << QStringLiteral("stage file \"%1\" not readable: %2").arg(xmlFile, QString::fromUtf8(parsed.description()));
    return false;
  }
  skin_.SetFolder(imageFolder);
  // The ratio is read once, when the stage is created, and decides whether "@2x" files are used.
  skin_.SetDevicePixelRatio(window->devicePixelRatioF());
  // The trailing slash lets item paths be appended directly, as the loader does.
  dataPath_ = QDir(imageFolder).absolutePath() + QLatin1Char('/');
  factory_ = CreateClassFactory();

  OnXMLLoadBegin();
  itemsWnd_ = new CItemsWnd(this, window);
  // The base size defaults to 800x600 and is the reference for every top-level item's anchors.
  const QSize base(root.attribute("width").as_int(800), root.attribute("height").as_int(600));
  itemsWnd_->SetBaseSize(base);
  itemsWnd_->resize(base);
  if (const auto background = root.attribute("background")) {
    const QString name = QString::fromUtf8(background.value());
    if (!skin_.Exists(name)) problems_ << QStringLiteral("image \"%1\" of the stage not found").arg(name);
    itemsWnd_->setProperty("lpBackground", name);
  }
  if (const auto color = root.attribute("back")) {
    QPalette palette = itemsWnd_->palette();
    palette.setColor(QPalette::Window, QColor(QString::fromUtf8(color.value())));
    itemsWnd_->setPalette(palette);
  }
  if (!window->layout()) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  const QStringList minimum = QString::fromUtf8(root.attribute("minimum").value()).split(QLatin1Char(','));
  // A value other than "w,h" gives an empty minimum, and the scroll area is not used.
  minimum_ = minimum.size() == 2 ? QSize(minimum[0].toInt(), minimum[1].toInt()) : QSize();
  if (minimum_.isEmpty()) {
    window->layout()->addWidget(itemsWnd_);
  } else {
    // Scroll bars only below the minimum; the items keep the keyboard focus.
    auto* scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(itemsWnd_);
    window->layout()->addWidget(scroll);
  }
  // Applies the stored size rules now that the window exists.
  SetAutoResize(autoResize_);

  StageLoader loader(*this, *factory_);
  // Items load first; then the stage's OnXMLLoadEnd, each item's OnCreateEnd in creation order,
  // the stage's OnCreateEnd, and finally the window is shown.
  loader.loadChildren(root, itemsWnd_, nullptr);
  OnXMLLoadEnd();
  for (CPnItem* item : loader.created) item->OnCreateEnd();
  OnCreateEnd();
  itemsWnd_->show();
  return true;
}

void CPnStage::SetAutoResize(bool on, const QRect&) {
  autoResize_ = on;
  if (!itemsWnd_) return;
  // When on, the window grows with the host but never below the minimum. When off, it stays fixed
  // at the base size. Before Create, the setting is only stored. The rect argument is ignored.
  if (on) {
    itemsWnd_->setMinimumSize(minimum_.isEmpty() ? QSize(0, 0) : minimum_);
    itemsWnd_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    itemsWnd_->setFixedSize(itemsWnd_->GetBaseSize());
  }
}

CItem* CPnStage::SearchItem(const QString& name, const QString& className, int) const {
  if (!itemsWnd_) return nullptr;
  // Always searches the whole tree, breadth first, so the nearest match wins. The last argument is
  // ignored.
  std::deque<const QWidget*> queue{itemsWnd_};
  while (!queue.empty()) {
    const QWidget* parent = queue.front();
    queue.pop_front();
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (auto* item = dynamic_cast<CPnItem*>(child)) {
        if (item->GetName() == name && item->ExistClassName(className)) return item;
      }
      queue.push_back(child);
    }
  }
  return nullptr;
}
