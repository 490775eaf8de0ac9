/*
 * Gives each list element a lazily made draw module that holds per-column texts and pictures, and
 * ties the element to its list for index, rect, selection and repaint. Text changes are checked to
 * run on the UI thread and repaint the shown viewport. Reads never create a module: an element
 * without one reports empty texts.
 */
#include "stage/list_element.h"

#include "stage/list_view.h"

#include "platform/utf8.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {

// Elements belong to the UI thread: a worker that sets one ends the program at once instead of
// racing the painter.
void requireUiThread() {
  // Before any application object exists, there is no UI thread to compare against, so the check
  // is skipped.
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) qFatal("a list element was changed off the UI thread");
}

}  // namespace

// Items that are not list elements get null. An element gets one module, made on the first call
// and returned by every later one.
CPnHookListViewElementDraw* CPnHookListViewElementDraw::CreateModule(CItem* item) {
  auto* element = dynamic_cast<CPnItemListViewElement*>(item);
  if (!element) return nullptr;
  if (!element->draw_) element->draw_.reset(new CPnHookListViewElementDraw(element));
  return element->draw_.get();
}

void CPnHookListViewElementDraw::SetText(const QString& column, const QString& text) {
  requireUiThread();
  // Cells show feed, list and tag texts: each is laid out at every paint, so none is unbounded.
  const QString shown = lp::utf8::shownText(text);
  // A linear list keyed by column keeps insertion order. A column set again is replaced in place
  // rather than added twice.
  const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const auto& entry) { return entry.first == column; });
  if (found != texts_.end()) found->second = shown;
  else texts_.emplace_back(column, shown);
  element_->UpdateItem();
}

QString CPnHookListViewElementDraw::GetText(const QString& column) const {
  const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const auto& entry) { return entry.first == column; });
  return found != texts_.end() ? found->second : QString();
}

void CPnHookListViewElementDraw::SetPicture(const QString& column, const QString& path, int width,
                                            int height, int position) {
  // The image is loaded once, when set. A path that fails to load leaves a null QImage.
  CellPicture picture{path, QImage(path), width, height, position};
  // Setting a column again replaces its picture.
  pictures_.insert(column, picture);
  element_->UpdateItem();
}

const CellPicture* CPnHookListViewElementDraw::GetPicture(const QString& column) const {
  auto it = pictures_.constFind(column);
  // The pointer is into the hash, so it lasts only until the next SetPicture.
  return it == pictures_.constEnd() ? nullptr : &it.value();
}

CPnItemListViewElement::CPnItemListViewElement() = default;
CPnItemListViewElement::~CPnItemListViewElement() = default;

// -1 while the element belongs to no list.
int CPnItemListViewElement::GetIndex() const { return list_ ? list_->GetElementIndex(this) : -1; }

// Reading does not create a module.
QString CPnItemListViewElement::GetText(const QString& column) const {
  return draw_ ? draw_->GetText(column) : QString();
}

void CPnItemListViewElement::SetText(const QString& column, const QString& text) {
  GetDrawModule()->SetText(column, text);
}

void CPnItemListViewElement::SetName(const QString& name) {
  requireUiThread();
  CItem::SetName(name);
  // A rename counts toward the list's change count.
  if (list_) ++list_->elementChanges_;
}

// The host is the viewport of whichever view is shown, so it changes with the view mode.
QWidget* CPnItemListViewElement::GetHostWidget() const { return list_ ? list_->GetViewport() : nullptr; }

QRect CPnItemListViewElement::GetRect() const { return list_ ? list_->ElementRect(GetIndex()) : QRect(); }

void CPnItemListViewElement::UpdateItem(bool) {
  // Cheap on purpose: filling thousands of elements must not look each one up.
  if (list_) list_->GetViewport()->update();
}

bool CPnItemListViewElement::IsSelected() const { return list_ && list_->isRowSelected(GetIndex()); }
