// The two photo lists and their rows: column texts, thumbnails, the drags they take and the
// drop import of the source list.
#include "photo/page/still_panel.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>

#include "app_windows/app_windows.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/page_helpers.h"
#include "photokit/dcf.h"
#include "photometa/photometa.h"
#include "pixkit/pixkit.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "video/model/drag_data.h"

namespace {

// The resource string put in the Size column when a photo's dimensions cannot be read.
constexpr int kSizeUnknownString = 377;
// Answers from judgeDrag; -1, used there, means the page has no opinion and the list's own answer
// stands.
constexpr int kDropEffectNoneValue = 0;
constexpr int kDropEffectCopyValue = 1;

// "YYYY:MM:DD hh:mm:ss" as a local time; invalid when the text holds none.
QDateTime captureTime(const std::string& text) {
  // At least 19 characters are needed, and only the first 19 are parsed, so any trailing text is
  // ignored.
  if (text.size() <= 18) return {};
  const QDateTime time = QDateTime::fromString(QString::fromStdString(text.substr(0, 19)),
                                               QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  return time.isValid() ? time : QDateTime();
}

// Returns whatever dateTime holds after the read; an empty text gives no date further on.
std::string exifDateTime(const QString& path) {
  lp::photometa::Tags tags;
  lp::photometa::readTags(path.toStdString(), tags);
  return tags.dateTime;
}

// A picture the page takes: a decoder claims it and its size reads.
bool isAcceptablePicture(const QString& path) {
  // Some decoder must claim the path (nonzero low 16 bits of its flag) before probe opens the file
  // to read its size.
  if ((lp::pixkit::flagOf(path) & 0xFFFF) == 0) return false;
  lp::pixkit::Picture picture;
  return lp::pixkit::probe(path, picture) == lp::pixkit::Result::kOk;
}

}  // namespace

namespace lp::photo {

// The short date and the time are joined by " \n", so the Date column shows two lines; a text that
// does not parse gives an empty string.
QString CaptureDateText(const std::string& exifText) {
  const QDateTime time = captureTime(exifText);
  if (!time.isValid()) return {};
  const QLocale locale = QLocale::system();
  return locale.toString(time.date(), QLocale::ShortFormat) + QStringLiteral(" \n") +
         time.time().toString(QStringLiteral("HH:mm:ss"));
}

// The key is year first and zero padded, so sorting the text sorts by time; a photo without a
// capture time gets an empty key.
QString CaptureDateKey(const QString& path) {
  const QDateTime time = captureTime(exifDateTime(path));
  return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// The camera-style name is the first three characters of the folder name, then the separator, then
// the last four of the base name: folder "100ABCDE" with file "ABCD0001.JPG" gives "100-0001".
PhotoTexts MakePhotoTexts(const QString& path, bool dcf, int width, int height) {
  PhotoTexts texts;
  const QFileInfo file(path);
  if (dcf) {
    const std::string folder = file.dir().dirName().toStdString();
    const std::string title = file.completeBaseName().toStdString();
    const bool numbered = lp::photokit::dcf::fileNumber(file.fileName().toStdString()).has_value();
    // '_' is used when the name carries no file number, or when that number also appears elsewhere
    // on the card.
    const QChar separator = !numbered || IsDcfNumberDuplicated(path) ? QLatin1Char('_') : QLatin1Char('-');
    texts.fileName = QString::fromStdString(folder.substr(0, 3)) + separator +
                     QString::fromStdString(title.size() >= 4 ? title.substr(title.size() - 4) : title);
  } else {
    texts.fileName = file.fileName();
  }
  // The file is probed only when a dimension is 0; the upright size is used, so a turned photo
  // reports its shown width and height.
  if (width == 0 || height == 0) {
    lp::pixkit::Picture picture;
    if (lp::pixkit::probe(path, picture) == lp::pixkit::Result::kOk) {
      width = picture.uprightSize.width();
      height = picture.uprightSize.height();
    }
  }
  if (width > 0 && height > 0) {
    texts.size = QStringLiteral("%1x%2").arg(width).arg(height);
    texts.sizeKnown = true;
  } else {
    // With no size known, the camera-style name is dropped as well and the plain file name is
    // shown.
    texts.fileName = file.fileName();
    texts.size = lp::resString(kSizeUnknownString);
  }
  // The date is read separately, even when the size is unknown.
  texts.date = CaptureDateText(exifDateTime(path));
  return texts;
}

QImage MakeThumbnail(const QString& path, int orientation, qreal scale) {
  lp::pixkit::Picture picture;
  lp::pixkit::Request fitted;
  fitted.mode = lp::pixkit::Request::kFit;
  // The decode box is scaled to device pixels and rounded; for a box of 95 at 1.5 that gives 143.
  // Setting the ratio afterwards makes it draw at 95 logical pixels.
  const int box = qRound(kThumbnailBox * scale);
  fitted.box = QSize(box, box);
  if (lp::pixkit::decode(path, fitted, picture) != lp::pixkit::Result::kOk || picture.image.isNull()) return {};
  // The white background is applied before the turn, so the turned picture has no transparent
  // edges.
  QImage thumbnail = lp::pixkit::turn(lp::pixkit::onWhite(picture.image), orientation);
  thumbnail.setDevicePixelRatio(scale);
  return thumbnail;
}

}  // namespace lp::photo

// --- CElement -------------------------------------------------------------------------------

void CPnItemFileViewerPanel::CListView::CElement::SetFile(const QString& path, int orientation, bool dcf, int width,
                                                          int height) {
  // The cached thumbnail is thrown away only when the path or the orientation changes; the texts
  // are recomputed on every call.
  if (m_strPath != path || m_nOrientation != orientation) {
    m_Thumb = QImage();
    m_Framed = QImage();
    m_bBuilt = false;
    m_bThumbnailPossible = true;
  }
  m_strPath = path;
  m_nOrientation = orientation;
  m_bDcf = dcf;
  const lp::photo::PhotoTexts texts = lp::photo::MakePhotoTexts(path, dcf, width, height);
  SetText(QStringLiteral("FileName"), texts.fileName);
  SetText(QStringLiteral("Date"), texts.date);
  SetText(QStringLiteral("Size"), texts.size);
}

void CPnItemFileViewerPanel::CListView::CElement::SetThumbnail(const QImage& thumbnail) {
  m_Thumb = thumbnail;
  m_Framed = QImage();
  // Marked as built, so drawing never decodes this row itself; a null picture marks the row as
  // having no thumbnail.
  m_bBuilt = true;
  m_bThumbnailPossible = !thumbnail.isNull();
  UpdateItem();
}

void CPnItemFileViewerPanel::CListView::CElement::buildThumbnail() {
  if (m_bBuilt || !m_bThumbnailPossible) return;
  // Set before the decode, so the file is decoded at most once per path and orientation.
  m_bBuilt = true;
  m_Thumb = lp::photo::MakeThumbnail(m_strPath, m_nOrientation, ThumbnailScale());
  // A picture that failed once is never read again.
  if (m_Thumb.isNull()) m_bThumbnailPossible = false;
}

void CPnItemFileViewerPanel::CListView::CElement::OnListViewElementDrawBegin(QPainter& painter, const QRect& rect,
                                                                             const QRect& clip) {
  // A card's photo gets its picture from the target loader and has no path of its own.
  if (!m_strPath.isEmpty()) buildThumbnail();
  if (!m_Thumb.isNull()) DrawFramedThumbnail(painter, rect, clip, m_Thumb, m_Framed);
}

// --- CListView ------------------------------------------------------------------------------

CPnItemFileViewerPanel::CListView::CListView(QWidget* parent) : CPnItemListView(parent) {
  // Both lists take part in drags and drops; the target list later refuses every drop in judgeDrag
  // and OnDrop.
  AddDragProp();
  SetDropTarget(true);
}

CPnItemFileViewerPanel::CListView::~CListView() = default;

CPnItemListViewElement* CPnItemFileViewerPanel::CListView::NewElement() { return new CElement; }

CPnItemFileViewerPanel::CListView::CElement* CPnItemFileViewerPanel::CListView::GetPhotoElement(int index) const {
  // Null for a row that is not a CElement.
  return dynamic_cast<CElement*>(GetElement(index));
}

int CPnItemFileViewerPanel::CListView::judgeDrag(const QMimeData* data) {
  if (IsTargetList()) return kDropEffectNoneValue;
  if (!data) return -1;
  const QStringList files = lp::video::DroppedLocalFiles(*data);
  if (files.isEmpty()) return -1;  // none of the page's data: the list's own handling answers
  for (const QString& file : files)
    if (isAcceptablePicture(file)) return kDropEffectCopyValue;
  return kDropEffectNoneValue;
}

int CPnItemFileViewerPanel::CListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  // The base handler always runs so that its own tracking happens; the page's answer wins unless
  // it is -1.
  const int base = CPnItemListView::OnDragEnter(data, pos);
  const int answer = judgeDrag(data);
  return answer >= 0 ? answer : base;
}

int CPnItemFileViewerPanel::CListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  const int base = CPnItemListView::OnDragOver(data, pos);
  const int answer = judgeDrag(data);
  return answer >= 0 ? answer : base;
}

int CPnItemFileViewerPanel::CListView::OnDrop(const QMimeData* data, const QPoint& pos) {
  // The base drop runs first; its result is returned only when the drop carried no local files.
  const int moved = CPnItemListView::OnDrop(data, pos);
  if (IsTargetList() || !data) return kDropEffectNoneValue;
  QStringList files, unusable;
  for (const QString& file : lp::video::DroppedLocalFiles(*data))
    (CPnItemFileViewerPanel::IsUsableName(file) ? files : unusable) << file;
  if (files.isEmpty() && unusable.isEmpty()) return moved;
  int added = 0, duplicates = 0, unsupported = 0;
  QStringList refused;
  ImportDroppedFiles(files, added, duplicates, unsupported, &refused);
  // Duplicates are reported through the host, with one string id for a single duplicate and
  // another for several.
  if (lp::MainWindowHost* host = lp::GetMainWindow())
    if (duplicates > 0) host->PostShowMessage(duplicates == 1 ? 109 : 108);
  // Told once the drop is over, as the host's messages are.
  if ((!refused.isEmpty() || !unusable.isEmpty()) && m_pOwnerPanel)
    lp::postCall(m_pOwnerPanel, [panel = m_pOwnerPanel, refused, unusable, offered = files.size() + unusable.size()] {
      panel->ShowRefusedFiles(refused, offered);
      panel->ShowUnusableNames(unusable);
    });
  // Copy is answered even when every file was refused.
  return kDropEffectCopyValue;
}

bool CPnItemFileViewerPanel::CListView::ImportDroppedFiles(const QStringList& paths, int& added, int& duplicates,
                                                           int& unsupported, QStringList* refused) {
  // The counts are zeroed first, so the target list's false comes with all counts at 0.
  added = duplicates = unsupported = 0;
  if (IsTargetList()) return false;
  lp::WaitCursor wait;
  QStringList listed;
  // Rows are named by their full paths (see SetName below), so a duplicate is a path that is
  // already listed.
  for (int i = 0; i < GetElementCount(); ++i) listed << GetElement(i)->GetName();
  QStringList imported;
  for (const QString& path : paths) {
    // A file with the "dv" suffix is refused even when a decoder claims it.
    const bool dv = QFileInfo(path).suffix().compare(QLatin1String("dv"), Qt::CaseInsensitive) == 0;
    if (path.isEmpty() || dv || !isAcceptablePicture(path)) {
      ++unsupported;
      if (refused) *refused << path;
    } else if (listed.contains(path)) {
      ++duplicates;
    } else {
      imported << path;
      ++added;
    }
  }
  std::vector<CPnItemListViewElement*> made;
  // The elements are created in one batch, in the same order as imported.
  if (!imported.isEmpty() && CreateElements(int(imported.size()), &made)) {
    for (size_t i = 0; i < made.size(); ++i) {
      auto* element = static_cast<CElement*>(made[i]);
      element->GetDrawModule();
      // The photo is registered before SetFile, with its position within this drop as the image
      // index.
      if (m_pOwnerPanel) m_pOwnerPanel->RegisterAddedPhoto(imported[qsizetype(i)], int(i));
      // Orientation 0, not a camera folder, and a size read from the file.
      element->SetFile(imported[qsizetype(i)], 0, false, 0, 0);
      element->SetName(imported[qsizetype(i)]);
      SetElementSelect(GetElementIndex(element), true);
    }
  }
  // Also true when nothing was added; the counts tell what happened.
  return true;
}
