/*
 * Adds the program's item classes to the stage layer's factory. A class name is tried first in the
 * base factory, then against the page switch and the settings-dialog panel, then in a
 * lowercase-keyed table of creators shared by RegisterItemClass, ClearItemClasses and
 * RegisterPlaceholderItems. The page switch shows one of two child pages, swaps which tab button
 * is enabled, stores the choice in the per-user FILETYPE_PANEL value, rebuilds the menu bar and
 * tells the shown page. A hook on a report-mode list's map paints row bands and column lines, and
 * OpenWebUrl passes only http and https addresses to a swappable opener.
 */
#include "stage_glue/stage_custom.h"

#include "appstate/app_state.h"
#include "fileprops/FileInfo.h"
#include "platform/process.h"

#include <QHash>
#include <QPainter>

#include <atomic>

namespace {

const QString kStillPage = QStringLiteral("FileViewerPanel");
const QString kStillPageClass = QStringLiteral("CPnItemFileViewerPanel");
const QString kMoviePage = QStringLiteral("MovieFileViewerPanel");
const QString kMoviePageClass = QStringLiteral("CPnItemMovieFileViewerPanel");
const QString kButtonClass = QStringLiteral("CPnItemButton");
const QString kTextBoxClass = QStringLiteral("CPnItemTextBox");
constexpr char kPanelValue[] = "FILETYPE_PANEL";

// The function-local static is built on first use, so registration during static start-up still
// finds a constructed table.
QHash<QString, CPnClassFactoryCustom::Creator>& creators() {
  static QHash<QString, CPnClassFactoryCustom::Creator> table;
  return table;
}

}  // namespace

// --- stage and factory ----------------------------------------------------------------------

std::unique_ptr<CPnClassFactory> CPnStageCustom::CreateClassFactory() {
  return std::make_unique<CPnClassFactoryCustom>(this);
}

CPnItem* CPnClassFactoryCustom::NewItem(const QString& className) {
  // The base factory wins, so a registered creator cannot replace one of the layer's own classes.
  if (CPnItem* item = CPnClassFactory::NewItem(className)) return item;
  // Keys are lowercase on both sides, so "CPnItemMenuBar" and "cpnitemmenubar" find the same
  // creator.
  const QString key = className.toLower();
  if (key == QLatin1String("cpnitemcontentspanel")) return new CPnItemContentsPanel;
  if (key == QLatin1String("cpnitemsetenvdlgpanel")) return new CPnItemSetenvDlgPanel;
  auto it = creators().constFind(key);
  // An unknown class yields nullptr.
  return it == creators().constEnd() ? nullptr : it.value()();
}

void CPnClassFactoryCustom::RegisterItemClass(const QString& className, Creator creator) {
  creators().insert(className.toLower(), std::move(creator));
}

void CPnClassFactoryCustom::ClearItemClasses() { creators().clear(); }

// --- page switch ----------------------------------------------------------------------------

// FILETYPE_PANEL (1 photo page, 0 video page) in the per-user settings.
class CPnItemContentsPanel::Settings {
 public:
  // A value that cannot be read counts as 0.
  uint32_t readPanel() {
    auto key = info_.GetRegCurrentUserHandleVersion();
    uint32_t value = 0;
    // A missing key or a failed read both give 0, which ChooseStartPage treats as the video page.
    if (!key.valid() || info_.GetRegCurrentUser(key, kPanelValue, &value) != 0) value = 0;
    info_.CloseRegKeyHandle(key);
    return value;
  }
  void writePanel(int value) {
    auto key = info_.GetRegCurrentUserHandleVersion();
    if (key.valid()) info_.SetRegCurrentUser(key, kPanelValue, value);
    info_.CloseRegKeyHandle(key);
  }

 private:
  fileprops::CFileInfo info_;
};

CPnItemContentsPanel::CPnItemContentsPanel(QWidget* parent)
    : CPnItemPlain(parent), settings_(std::make_unique<Settings>()) {}

CPnItemContentsPanel::~CPnItemContentsPanel() = default;

void CPnItemContentsPanel::ChooseStartPage() {
  bool still = false;
  // Values below kStartPanelStored are a choice made on the command line; kStartPanelPhoto picks
  // the photo page and any other such value picks the video page.
  const int start = g_StartPanel.load();
  if (start < kStartPanelStored) {
    still = start == kStartPanelPhoto;
  } else {
    still = settings_->readPanel() != 0;
  }
  // If either page is missing, nothing is shown and g_StartPanel is left as it was, so a later
  // call still uses the command-line choice.
  if (!SearchChildCItem(kStillPage, kStillPageClass) || !SearchChildCItem(kMoviePage, kMoviePageClass)) return;
  if (still) {
    ShowStillPage();
  } else {
    ShowMoviePage();
  }
  // Once a page has been shown, later calls read the stored value instead of the command-line
  // choice.
  g_StartPanel = kStartPanelStored;
}

void CPnItemContentsPanel::ShowStillPage() { showPage(true); }

void CPnItemContentsPanel::ShowMoviePage() { showPage(false); }

// The buttons are updated before the pages are checked, so they change even when a page is missing
// and false is returned.
bool CPnItemContentsPanel::showPage(bool still) {
  CItem* stillButton = SearchChildCItem(QStringLiteral("StillButton"), kButtonClass);
  CItem* movieButton = SearchChildCItem(QStringLiteral("MovieButton"), kButtonClass);
  CItem* shownButton = still ? stillButton : movieButton;
  CItem* otherButton = still ? movieButton : stillButton;
  if (shownButton) {
    // The current page's button is disabled so it cannot be pressed again; its text hook gets
    // translucency off and the other button's gets it on.
    shownButton->SetEnable(false);
    CPnHookTextDraw::CreateModule(shownButton)->SetDisableTranslucent(false);
  }
  if (otherButton) {
    otherButton->SetEnable(true);
    CPnHookTextDraw::CreateModule(otherButton)->SetDisableTranslucent(true);
  }

  CItem* stillPage = SearchChildCItem(kStillPage, kStillPageClass);
  CItem* moviePage = SearchChildCItem(kMoviePage, kMoviePageClass);
  if (!stillPage || !moviePage) return false;
  CItem* shown = still ? stillPage : moviePage;
  CItem* hidden = still ? moviePage : stillPage;
  hidden->SetVisible(false);
  shown->SetVisible(true);
  // Raising order: the page first, then its button, then the two tab images, each placed above the
  // one before.
  shown->SetZOrderTop();
  if (shownButton) shownButton->SetZOrderTop();
  if (CItem* tab = SearchChildCItem(QStringLiteral("StillTabImage"), kTextBoxClass)) {
    tab->SetZOrderTop();
    // The tab images are enabled opposite to the page: StillTabImage is enabled while the video
    // page shows.
    tab->SetEnable(!still);
  }
  if (CItem* tab = SearchChildCItem(QStringLiteral("MovieTabImage"), kTextBoxClass)) {
    tab->SetZOrderTop();
    tab->SetEnable(still);
  }

  // Writes 1 for the photo page, the value readPanel reports as non-zero.
  settings_->writePanel(still ? 1 : 0);
  if (auto* bar = dynamic_cast<CPnMenuBarHost*>(SearchChildCItem(QStringLiteral("MenuBar"), QStringLiteral("CPnItemMenuBar")))) {
    // Menu type 0 is the photo menu and 1 the video menu. A bar that is missing or does not
    // implement CPnMenuBarHost is skipped.
    bar->CreateMenuBar(still ? 0 : 1);
  }
  // Only pages that implement CPnSwitchedPage are told; placeholders count these calls.
  if (auto* page = dynamic_cast<CPnSwitchedPage*>(shown)) page->OnPageShown();
  return true;
}

void CPnItemContentsPanel::OnCommand(const CPnCommand& command) {
  // Commands for other items are ignored, and so are other handler names for this one.
  if (command.itemName != QLatin1String("ContentsPanel")) return;
  if (command.handlerName == QLatin1String("StillButtonHandler")) {
    ShowStillPage();
  } else if (command.handlerName == QLatin1String("MovieButtonHandler")) {
    ShowMoviePage();
  }
}

// --- settings-dialog panel ------------------------------------------------------------------

CPnItem* CPnItemSetenvDlgPanel::NewItem(const QString& className) {
  if (className.compare(QLatin1String("CPnItemSetenvDlgPanel"), Qt::CaseInsensitive) == 0) {
    return new CPnItemSetenvDlgPanel;
  }
  return nullptr;
}

void CPnItemSetenvDlgPanel::OnCommand(const CPnCommand& command) {
  // "OK", "Cancel" and "Help" of "SetenvDlgPanel" are accepted and need no action.
}

// --- list grid ------------------------------------------------------------------------------

CPnAttachDrawListViewMap::CPnAttachDrawListViewMap(CItem* host) {
  // Adds the drawing hook to the list's map item at most once; a host that is not a list view, or
  // a list with no map, gets no hook.
  auto* list = dynamic_cast<CPnItemListView*>(host);
  CItem* map = list ? list->GetMap() : nullptr;
  if (!map || map->GetHookModule(CHookMap::kTypeName)) return;
  map->AddHookModule(std::make_unique<CHookMap>(CPnItemListView::GetListViewByMap(map)));
}

void CPnAttachDrawListViewMap::CHookMap::OnDraw(QPainter& painter, const QRect& drawRect, const QRect& clipRect) {
  // Nothing is painted outside report mode or for an empty list, so the list's own background
  // shows.
  if (!list_ || list_->GetViewMode() != kViewModeReport || list_->GetElementCount() == 0) return;
  const auto columns = list_->GetColumnInfo();
  // COLORREF 0x00BBGGRR values of the grid.
  const QColor grey(0xEE, 0xEF, 0xF1);
  const QColor white(0xFF, 0xFF, 0xFF);
  const QColor line(0xAC, 0xB4, 0xBC);
  // One band a row: 30 pixels on the pages, the picker's rows are taller.
  const int kBand = list_->GetRowHeight();

  painter.save();
  painter.setClipRect(clipRect);
  const int left = drawRect.left();
  const int right = drawRect.right();
  int lastBottom = drawRect.top();
  bool lastGrey = false;
  bool anyBand = false;
  const int count = list_->GetElementCount();
  for (int i = 0; i < count; ++i) {
    const QRect element = list_->ElementRect(i);
    if (element.bottom() < drawRect.top()) continue;  // scrolled away above
    if (element.top() > drawRect.bottom()) break;      // the rest lies below the view
    // Even rows are grey and odd rows white: row 0 grey, row 1 white.
    const bool greyBand = i % 2 == 0;
    // Each band is kBand tall from the element's top; with a top of 60 and a band of 30, it fills
    // 60..89 and ends at 90.
    int bottom = element.top() + kBand;
    // After the first band, if the previous band already ended below the view, this band is cut
    // off at the view's bottom.
    if (anyBand && lastBottom > drawRect.bottom()) bottom = drawRect.bottom();
    painter.fillRect(QRect(QPoint(left, element.top()), QPoint(right, bottom - 1)), greyBand ? grey : white);
    lastBottom = bottom;
    lastGrey = greyBand;
    anyBand = true;
  }
  // Filler bands down to the bottom of the view, alternating on from the last element's.
  while (lastBottom <= drawRect.bottom()) {
    // With no element band drawn, the filler starts grey; otherwise it continues the alternation,
    // so a white last row is followed by a grey filler band.
    lastGrey = anyBand ? !lastGrey : true;
    anyBand = true;
    painter.fillRect(QRect(QPoint(left, lastBottom), QPoint(right, lastBottom + kBand - 1)), lastGrey ? grey : white);
    lastBottom += kBand;
  }
  QPen pen(line);
  pen.setWidthF(0.5);
  painter.setPen(pen);
  for (const auto& column : columns) {
    if (!column.visible) continue;
    // Half a pixel left of the column's right edge centres the 0.5-wide pen; with a left of 0 and
    // a column right of 120, the line sits at 119.5.
    const qreal x = drawRect.left() + column.right - 0.5;
    // QRect::bottom() is inclusive, so +1 carries the line through the last pixel row.
    painter.drawLine(QPointF(x, drawRect.top()), QPointF(x, drawRect.bottom() + 1));
  }
  painter.restore();
}

CPnAttachDrawListViewMap* AttachListViewMap(CItem* list) {
  if (!list) return nullptr;
  // The static_cast rests on kTypeName identifying only CPnAttachDrawListViewMap modules.
  if (auto* found = list->GetAttachModule(CPnAttachDrawListViewMap::kTypeName)) {
    return static_cast<CPnAttachDrawListViewMap*>(found);
  }
  return static_cast<CPnAttachDrawListViewMap*>(list->AddAttachModule(std::make_unique<CPnAttachDrawListViewMap>(list)));
}

// --- web addresses --------------------------------------------------------------------------

namespace {
// Atomic, so installing an opener and reading it from different threads do not race.
std::atomic<lp::DesktopOpener*> webOpener{nullptr};
}

void SetWebUrlOpener(lp::DesktopOpener* opener) { webOpener = opener; }

bool OpenWebUrl(const std::string& address) {
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return false;
  lp::DesktopOpener* opener = webOpener.load();
  return (opener ? *opener : lp::systemDesktopOpener()).openUrl(address);
}

// --- placeholders ---------------------------------------------------------------------------

namespace {

// A list of a nested class name ("CPnItemMovieFileViewerPanel::CListView").
class PlaceholderList : public CPnItemListView {
 public:
  explicit PlaceholderList(const QString& className) : className_(className) {}
  void GetClassNames(QStringList& names) const override {
    CPnItemListView::GetClassNames(names);
    names << className_;
  }
  bool ExistClassName(const QString& name) const override {
    // Its own name matches exactly, case included; other names go to the list view's checks.
    return name == className_ || CPnItemListView::ExistClassName(name);
  }

 private:
  QString className_;
};

}  // namespace

CPnItemPlaceholder::CPnItemPlaceholder(const QString& className) : className_(className) {
  if (className_ == QLatin1String("CPnItemMenuBar")) AddFormat(QStringLiteral("MenuBarBMP"));
}

void CPnItemPlaceholder::GetClassNames(QStringList& names) const {
  CPnItemPlain::GetClassNames(names);
  names << className_;
}

bool CPnItemPlaceholder::ExistClassName(const QString& name) const {
  return name == className_ || CPnItemPlain::ExistClassName(name);
}

CPnItem* CPnItemPlaceholder::NewItem(const QString& className) {
  const QString prefix = className_ + QStringLiteral("::");
  // Accepts only names nested under this class that end in "ListView", ignoring case: the
  // placeholder for CPnItemMovieFileViewerPanel creates a PlaceholderList for
  // "CPnItemMovieFileViewerPanel::CListView" and returns nullptr for anything else.
  if (className.startsWith(prefix, Qt::CaseInsensitive) && className.endsWith(QLatin1String("ListView"), Qt::CaseInsensitive)) {
    return new PlaceholderList(className);
  }
  return nullptr;
}

void RegisterPlaceholderItems() {
  for (const char* name : {"CPnItemFileViewerPanel", "CPnItemMovieFileViewerPanel", "CPnItemControlPanel",
                           "CPnItemMenuBar", "CPnItemRSSViewerPanel"}) {
    const QString className = QString::fromLatin1(name);
    // Names that already have a creator are skipped; a later RegisterItemClass for a name still
    // replaces its placeholder, since insert overwrites.
    if (creators().contains(className.toLower())) continue;
    CPnClassFactoryCustom::RegisterItemClass(className, [className] { return new CPnItemPlaceholder(className); });
  }
}
