// The two lists of the video page and their rows: thumbnails, the drags they take, the drop
// that starts the import, and the inline rename of a source's title.
#include "video/page/movie_panel.h"

#include <QImageReader>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "platform/local_path.h"
#include "settings/utilities.h"
#include "video/model/drag_data.h"
#include "video/model/file_names.h"
#include "page_helpers.h"

namespace {

// The capsule frame is always requested at kFrameWidth × kFrameHeight. VideoFrameSize uses the
// same 4:3 ratio to size video frames: a box of 100 pixels gives a 100 × 75 frame.
constexpr int kFrameWidth = 80;
constexpr int kFrameHeight = 60;
constexpr int kTitleTooLongString = 14028;
constexpr int kRenameNeedsConversionString = 14020;
// A title is refused once it reaches this many code points, so 122 is the longest accepted. The
// count is taken over UCS-4, so a surrogate pair counts as one.
constexpr int kMaxTitleCharacters = 123;

}  // namespace

// Sources are tried in order: a still picture through QImageReader, then the capsule's frame when
// capsuleId > 0, then the conversion library's frame of the file at kVideoFramePositionMs. The
// first non-null result wins. unreadable is set only when the library fails on a file that was not
// recognised as a still.
QImage lp::video::MakeVideoThumbnail(const QString& path, int capsuleId, bool& unreadable, qreal scale) {
  unreadable = false;
  const std::string file = lp::localpath::toBytes(path);
  // The box is measured in device pixels. At scale 1.5 a box of 100 becomes 150.
  const int box = qRound(kThumbnailBox * scale);
  // Tagging the picture with the device pixel ratio makes a painter draw it at its logical size.
  // Only the still path uses this.
  const auto atScale = [scale](QImage picture) {
    picture.setDevicePixelRatio(scale);
    return picture;
  };
  // Stills are read as pictures; videos and capsules take the conversion library's frames. A
  // capsule or an element not yet given its file has no path, and a reader opened on an empty
  // name complains on stderr, so it gets none.
  QImageReader reader;
  if (!path.isEmpty()) reader.setFileName(path);
  // A still is any file whose format a Qt image plugin recognises. An empty name is never probed.
  const bool still = !path.isEmpty() && !reader.format().isEmpty();
  if (still) {
    const QSize size = reader.size();
    // Decoding straight to the fitted size avoids reading the full picture. When the header gives
    // no valid size, the picture is read at full size.
    if (size.isValid()) reader.setScaledSize(FitPictureSize(size.width(), size.height(), box, box));
    const QImage picture = reader.read();
    // A still that fails to decode falls through to the video library below. That path does not
    // mark it unreadable, because still is true.
    if (!picture.isNull()) return atScale(picture);
  } else if (capsuleId > 0) {
    std::vector<uint8_t> bits;
    // Zero means success here. The capsule frame is returned at its fixed 80 × 60 size, unscaled.
    if (Movie::GetRbThumnail(capsuleId, kFrameWidth, kFrameHeight, bits) == 0) {
      const QImage frame = BottomUpBgrImage(bits, kFrameWidth, kFrameHeight);
      if (!frame.isNull()) return frame;
    }
  }
  // With no path there is nothing left to try. unreadable stays false, so the element is not
  // invalidated.
  if (path.isEmpty()) return {};
  std::vector<uint8_t> bits;
  const QSize frameSize = VideoFrameSize(scale);
  int width = frameSize.width(), height = frameSize.height(), size = 0;
  // The frame is requested at VideoFrameSize(scale). A non-zero return is treated as failure.
  if (Movie::GetThumbnail(file.c_str(), width, height, kVideoFramePositionMs, bits, size) != 0) {
    unreadable = !still;
    return {};
  }
  // An empty answer yields no picture but does not mark the element unreadable.
  if (size < 1) return {};
  return VideoFrameThumbnail(bits, width, height, scale);
}

QSize lp::video::VideoFrameSize(qreal scale) {
  // The frame is taken at the size it is shown at: the box's width, in the 4:3 of the frame.
  const int box = qRound(kThumbnailBox * scale);
  // Integer division truncates. A box of 150 gives 150 × 60 / 80 = 112.
  return {box, box * kFrameHeight / kFrameWidth};
}

QImage lp::video::VideoFrameThumbnail(const std::vector<uint8_t>& bits, int width, int height, qreal scale) {
  if (bits.empty()) return {};
  QImage frame = BottomUpBgrImage(bits, width, height);
  if (frame.isNull()) return {};
  const int box = qRound(kThumbnailBox * scale);
  // The target size comes from FitPictureSize. IgnoreAspectRatio therefore scales to exactly that
  // size rather than fitting again.
  QImage picture = frame.scaled(FitPictureSize(width, height, box, box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  picture.setDevicePixelRatio(scale);
  return picture;
}

// --- CElement -------------------------------------------------------------------------------

void CPnItemMovieFileViewerPanel::CListView::CElement::SetVideo(const QString& path, int capsuleId) {
  // Clearing m_bFetched and the framed cache makes fetchThumbnail rebuild the picture at once. An
  // element already marked invalid stays without one, because m_bValid is not reset here.
  m_strPath = path;
  m_nCapsuleId = capsuleId;
  m_bFetched = false;
  m_Framed = QImage();
  fetchThumbnail();
}

// Adopts a picture made elsewhere. With m_bFetched set, fetchThumbnail leaves it alone, and the
// capsule id is cleared.
void CPnItemMovieFileViewerPanel::CListView::CElement::SetLoadedVideo(const QString& path, const QImage& thumbnail) {
  m_strPath = path;
  m_nCapsuleId = 0;
  m_Framed = QImage();
  m_Thumb = thumbnail;
  m_bFetched = true;
}

void CPnItemMovieFileViewerPanel::CListView::CElement::fetchThumbnail() {
  // At most one attempt per SetVideo. Invalid elements never fetch.
  if (m_bFetched || !m_bValid) return;
  // The flag is set before the call, so a null result is not retried on every paint.
  m_bFetched = true;
  bool unreadable = false;
  m_Thumb = lp::video::MakeVideoThumbnail(m_strPath, m_nCapsuleId, unreadable, ThumbnailScale());
  if (unreadable) m_bValid = 0;  // never tried again
}

// The picture is fetched lazily on the first draw. m_Framed is handed on with it, and SetVideo and
// SetLoadedVideo clear it whenever the picture changes.
void CPnItemMovieFileViewerPanel::CListView::CElement::OnListViewElementDrawBegin(QPainter& painter, const QRect& rect,
                                                                                   const QRect& clip) {
  if (!m_bValid) return;
  fetchThumbnail();
  DrawFramedThumbnail(painter, rect, clip, m_Thumb, m_Framed);
}

// --- CListView ------------------------------------------------------------------------------

CPnItemMovieFileViewerPanel::CListView::CListView(QWidget* parent) : CPnItemListView(parent) {
  // Both lists take drags and drops. judgeDrag refuses drops on the target list.
  AddDragProp();
  SetDropTarget(true);
}

CPnItemMovieFileViewerPanel::CListView::~CListView() = default;

// Elements created through this factory are CElement, which GetMovieElement casts back to. The
// cast yields null for any other element type.
CPnItemListViewElement* CPnItemMovieFileViewerPanel::CListView::NewElement() { return new CElement; }

CPnItemMovieFileViewerPanel::CListView::CElement* CPnItemMovieFileViewerPanel::CListView::GetMovieElement(int index) const {
  return dynamic_cast<CElement*>(GetElement(index));
}

// Returns a drop effect for the page's own data, or -1 to hand the event to the base list. Capsule
// validity is computed only on enter and cached in m_nCapsuleCheck for the following drag-over
// events.
int CPnItemMovieFileViewerPanel::CListView::judgeDrag(const QMimeData* data, bool entering) {
  // A road that is adding videos takes no second drop meanwhile.
  if (IsTargetList() || !data || g_AddingVideos) return kDropEffectNone;
  const QString tape = lp::video::CapsuleMimeType(lp::video::kCapsuleTapeFormat);
  const QString multi = lp::video::CapsuleMimeType(lp::video::kCapsuleMultiFormat);
  if (data->hasFormat(tape) || data->hasFormat(multi)) {
    if (entering) {
      if (data->hasFormat(tape)) {
        const auto id = lp::video::ReadSingleCapsule(data->data(tape));
        // A missing id or a missing owner gives 0, which means no drop.
        m_nCapsuleCheck = id && m_pOwnerPanel ? m_pOwnerPanel->CheckCapsuleValidity(*id) : 0;
      } else {
        // The ids are kept for CheckCapsuleValidity(0), which checks this stored list.
        m_CapsuleIds = lp::video::ReadCapsuleList(data->data(multi));
        if (m_pOwnerPanel) m_nCapsuleCheck = m_pOwnerPanel->CheckCapsuleValidity(0);
      }
    }
    // Any non-zero check is accepted. This includes 5, which CheckCapsuleValidity returns when
    // only some capsules in a list are valid.
    return m_nCapsuleCheck != 0 ? kDropEffectCopy : kDropEffectNone;
  }
  const QStringList files = lp::video::DroppedLocalFiles(*data);
  if (!files.isEmpty()) {
    // A name without a video's extension is examined on the worker: "no drop" until it answers.
    // The drop itself judges each file again, so one still being examined is decided there.
    for (const QString& file : files) {
      const std::string path = lp::localpath::toBytes(file);
      // Answer is compared to true, so both "no" and "not yet answered" fall through to the next
      // file. One acceptable file is enough to accept the drop.
      if (lp::video::IsVideoExtension(path) || m_DragExaminer.Answer(path) == true) return kDropEffectCopy;
    }
    return kDropEffectNone;
  }
  return -1;  // none of the page's data: the list's own handling answers
}

int CPnItemMovieFileViewerPanel::CListView::OnDragEnter(const QMimeData* data, const QPoint& pos) {
  const int answer = judgeDrag(data, true);
  return answer >= 0 ? answer : CPnItemListView::OnDragEnter(data, pos);
}

int CPnItemMovieFileViewerPanel::CListView::OnDragOver(const QMimeData* data, const QPoint& pos) {
  const int answer = judgeDrag(data, false);
  return answer >= 0 ? answer : CPnItemListView::OnDragOver(data, pos);
}

int CPnItemMovieFileViewerPanel::CListView::OnDrop(const QMimeData* data, const QPoint& pos) {
  // The base handling runs first, whatever the data, and its effect is returned when none of the
  // page's data is present.
  const int moved = CPnItemListView::OnDrop(data, pos);
  if (IsTargetList() || !data || !m_pOwnerPanel || g_AddingVideos) return kDropEffectNone;
  DroppedData dropped;
  // Each present capsule format is kept under its format name, so runQueuedDrop receives every
  // block the drag carried.
  for (const char* format : {lp::video::kCapsuleTapeFormat, lp::video::kCapsuleListFormat,
                             lp::video::kCapsuleMultiFormat, lp::video::kCapsuleNotPlayFormat}) {
    const QString mime = lp::video::CapsuleMimeType(format);
    if (data->hasFormat(mime)) dropped.capsuleBlocks.insert(QLatin1String(format), data->data(mime));
  }
  dropped.files = lp::video::DroppedLocalFiles(*data);
  if (dropped.files.isEmpty() && dropped.capsuleBlocks.isEmpty()) return moved;
  // The drop answers at once; the import dispatches events, so it runs from the event loop.
  g_AddingVideos = true;
  // The lambda holds its own copy of dropped. Because the panel is the context object, Qt discards
  // the queued call if the panel is destroyed first.
  QMetaObject::invokeMethod(
      m_pOwnerPanel, [panel = m_pOwnerPanel, dropped] { panel->runQueuedDrop(dropped); }, Qt::QueuedConnection);
  return kDropEffectCopy;
}

void CPnItemMovieFileViewerPanel::CListView::OnPnItemListView_EditBoxGetStringCandidate(int index, const QString& column,
                                                                                       QStringList&) {
  // Remembers the text before editing, so every refused edit can restore it.
  if (CPnItemListViewElement* element = GetElement(index)) m_strEditOldText = element->GetText(column);
}

void CPnItemMovieFileViewerPanel::CListView::OnPnListViewElementTextChanged(int index, const QString& column,
                                                                           const QString& text) {
  CPnItemListViewElement* element = GetElement(index);
  if (!element) return;
  const QString path = element->GetName();
  const QString fileName = QStringLiteral("FileName");
  // While a transfer runs, any edit is reverted silently.
  if (g_TransferRunning) {
    element->SetText(fileName, m_strEditOldText);
    return;
  }
  lp::settings::AutoTransferHold hold;
  // The limit is counted in code points: 123 is refused with a message, 122 is accepted.
  if (text.toUcs4().size() >= kMaxTitleCharacters) {
    lp::video::ShowPageMessage(kTitleTooLongString, lp::MB_ICONEXCLAMATION);
    element->SetText(fileName, m_strEditOldText);
    return;
  }
  // An empty title is refused without a message. A file that IsMP4File2 does not report as 1 needs
  // a confirmation, and only a No answer reverts the edit.
  bool accepted = !text.isEmpty();
  if (accepted && Movie::IsMP4File2(lp::localpath::toBytes(path).c_str(), nullptr, nullptr, nullptr, nullptr) != 1)
    accepted = lp::video::ShowPageMessage(kRenameNeedsConversionString, lp::MB_YESNO | lp::MB_ICONEXCLAMATION) != lp::IDNO;
  if (!accepted) {
    element->SetText(fileName, m_strEditOldText);
    return;
  }
  if (m_pOwnerPanel) {
    // The title is stored first. OnSourceTitleEdited then flags the change and rewrites the State
    // column.
    m_pOwnerPanel->StoreEditedTitle(path, text);
    m_pOwnerPanel->OnSourceTitleEdited(path, index);
  }
}
