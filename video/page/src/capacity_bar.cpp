// The capacity bar below the target list: the selected device's used space and what the selected
// sources would need there, drawn over the page's children at every paint. The boxes beside it
// change only after the paint, and only when their text or visibility differs, since changing
// a box repaints the page.
#include "video/page/movie_panel.h"

#include <QPainter>
#include <QTimer>

#include "drive_helpers/volume_query.h"
#include "fileprops/FileInfo.h"
#include "video/model/conversion_rules.h"
#include "video/model/profiles.h"

namespace {

constexpr int kBarInset = 2;
const QColor kUsedColour(175, 179, 184);
const QColor kNeedColour(229, 154, 44);
const QColor kFullColour(255, 0, 0);
const QString kTextBoxClass = QStringLiteral("CPnItemTextBox");

// The volume of a drive letter ("X:"); false without a letter or when it cannot be read.
bool readVolume(char letter, lp::VolumeSpace& space) {
  int error = 0;
  return letter != 0 && lp::VolumeQuery::process().space(std::string{letter, ':'}, space, error);
}

void fillColumns(QPainter& painter, const QRect& inner, int begin, int end, const QColor& colour) {
  if (end > begin) painter.fillRect(QRect(begin, inner.top(), end - begin, inner.height()), colour);
}

}  // namespace

void CPnItemMovieFileViewerPanel::OnDrawAfterChildDraw(QPainter& painter, const QRect& rect) {
  CPnItemPlain::OnDrawAfterChildDraw(painter, rect);
  DrawCapacityBar(painter, rect);
}

void CPnItemMovieFileViewerPanel::DrawCapacityBar(QPainter& painter, const QRect&) {
  CItem* bar = SearchChildCItem(QStringLiteral("Bar"), kTextBoxClass);
  // A bar under the disabled cover (no usable device) is not drawn over the cover.
  if (!bar || !bar->GetHostWidget()->isVisibleTo(this)) return;
  const QRect frame(bar->GetHostWidget()->mapTo(this, QPoint(0, 0)), bar->GetRectBaseScale().size());
  const QRect inner = frame.adjusted(kBarInset, kBarInset, -kBarInset, -kBarInset);
  // The need first: the need text is made from the bytes just computed.
  const double need = GetNeedPercent();
  const double used = GetUsedPercent();
  const auto layout = lp::video::LayOutCapacityBar(inner.left(), inner.left() + inner.width(), used, need);
  fillColumns(painter, inner, layout.usedBegin, layout.usedEnd, kUsedColour);
  if (IsConverting()) return;
  fillColumns(painter, inner, layout.needBegin, layout.needEnd, layout.full ? kFullColour : kNeedColour);

  m_ShownCapacityTexts = m_CapacityTexts;
  m_bNeedFull = layout.full;
  const bool barChanged = layout != m_DrawnCapacityBar;
  m_DrawnCapacityBar = layout;
  if (m_bCapacityItemsQueued && !barChanged) return;
  m_bCapacityItemsQueued = true;
  // A paint of another region computed a new bar: the bar's own region follows.
  QTimer::singleShot(0, this, [this, frame, barChanged] {
    applyCapacityItems();
    if (barChanged) update(frame);
  });
}

void CPnItemMovieFileViewerPanel::applyCapacityItems() {
  m_bCapacityItemsQueued = false;
  const auto setText = [this](const char* name, const QString& text) {
    auto* box = SearchChild<CPnItemTextBox>(QLatin1String(name), kTextBoxClass);
    if (box && box->GetText() != text) box->SetText(text);
    return box;
  };
  const lp::video::CapacityTexts& texts = m_ShownCapacityTexts;
  setText("FullTitle", texts.sizeTitle);
  setText("FreeTitle", texts.freeTitle);
  setText("NeedTitle", texts.needTitle);
  setText("Full", texts.size);
  setText("Free", texts.free);
  CItem* shown = setText(m_bNeedFull ? "NeedR" : "NeedB", texts.need);
  CItem* hidden = SearchChildCItem(QLatin1String(m_bNeedFull ? "NeedB" : "NeedR"), kTextBoxClass);
  if (!shown) return;
  if (!shown->IsVisible()) shown->SetVisible(true);
  if (hidden && hidden->IsVisible()) hidden->SetVisible(false);
}

double CPnItemMovieFileViewerPanel::GetUsedPercent() {
  m_CapacityTexts = {};
  lp::VolumeSpace space;
  if (!readVolume(comboDriveLetter(), space)) return 0;
  const auto total = static_cast<double>(space.totalBytes);
  const auto free = static_cast<double>(space.freeBytes);
  m_CapacityTexts = lp::video::MakeCapacityTexts(total, free, m_dNeedBytes);
  return lp::video::UsedPercent(free, total);
}

double CPnItemMovieFileViewerPanel::GetNeedPercent() {
  m_dNeedBytes = 0;
  lp::VolumeSpace space;
  const double total = readVolume(comboDriveLetter(), space) ? static_cast<double>(space.totalBytes) : 0;
  CListView* list = GetSourceList();
  // Recounted only when the selection, a source, the settings or the device changed.
  const lp::video::CapacityNeed need =
      m_CapacityNeed.need(*m_pFileInfo, m_ClipFacts, m_cTargetDrive, list ? list->GetChangeCount() : 0,
                          [list](std::vector<lp::video::SelectedSource>& sources) {
                            if (!list) return;
                            const std::vector<int> indices = list->GetSelectedElementIndices();
                            sources.reserve(indices.size());
                            for (int index : indices) {
                              const CPnItemListViewElement* element = list->GetElement(index);
                              if (element && !element->GetName().isEmpty())
                                sources.push_back({element, &element->GetName()});
                            }
                          });
  // Stored before the reserve is asked, which keeps one only while something is pending.
  m_dNeedBytes = need.bytes;
  if (need.anyConverted) m_dNeedBytes += GetTargetReserve();
  return lp::video::NeedPercent(m_dNeedBytes, total);
}

double CPnItemMovieFileViewerPanel::GetTargetReserve() {
  lp::VolumeSpace space;
  if (!readVolume(comboDriveLetter(), space)) return 0;
  return lp::video::TargetReserveBytes(static_cast<double>(space.totalBytes), m_dNeedBytes);
}
