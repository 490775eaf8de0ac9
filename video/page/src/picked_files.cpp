// The content-picker road: the items chosen in the picker enter the source list by their kind,
// with the properties, thumbnails and capture times their records carry.
#include "video/page/movie_panel.h"

#include <QCoreApplication>

#include <filesystem>
#include <system_error>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "pickbox/quill_dialog.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "video/model/picked_items.h"
#include "video/model/roads.h"
#include "video/model/texts.h"
#include "page_helpers.h"

namespace {

namespace fs = std::filesystem;

// Resource string id for the warning shown once after the loop when any picked item had an empty
// path.
constexpr int kNamelessItemsString = 1022;
// Pixel size of the default picture made for an item that brings no thumbnail; it is passed both
// to the loader and to the writer.
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;

// Record times are turned into picker local time first, then into the text stored as the create or
// update time.
QString recordTimeText(fileprops::FileTime time) {
  return lp::video::TimeText(lp::video::PickerLocalTime(time));
}

// A thumbnail the picker made is deleted only when it lies in our own thumbnail folder: the
// record is outside input and may name any file.
void deleteOwnThumbnail(const pickbox::FileType& item) {
  if (!item.attribute || !lp::video::IsOwnThumbnail(item.attribute->thumbnailPath)) return;
  std::error_code error;
  fs::remove(item.attribute->thumbnailPath, error);
}

// The default video picture written into the thumbnail folder under a ".bmp" name; empty when
// it cannot be made.
std::string makeDefaultThumbnail() {
  std::vector<std::uint8_t> bits;
  if (!LoadDefaultThumbnail(bits, kThumbnailWidth, kThumbnailHeight)) return {};
  // The library reserves the output name; an empty answer means no thumbnail can be made.
  const std::string reserved = Movie::GetThumbPath();
  if (reserved.empty()) return {};
  std::error_code error;
  // A non-zero answer is a failure; the reserved file is removed so no half-written picture stays
  // behind.
  if (Movie::CreateExifThumbnail(bits.data(), int(bits.size()), kThumbnailWidth, kThumbnailHeight, 0,
                                 reserved.c_str()) != 0) {
    fs::remove(reserved, error);
    return {};
  }
  const fs::path bmp = fs::path(reserved).replace_extension(".bmp");
  // The library keeps the ".bmp" name free, yet never replace a file that took it meanwhile.
  if (!lp::files::renameNoReplace(reserved, bmp)) {
    fs::remove(reserved, error);
    return {};
  }
  return bmp.string();
}

}  // namespace

// Copies the picker record's properties under key, narrowed by role. Capsule stores no URL,
// Recording stores no title, and only PickedItem stores protection, object id and a start time.
// Without an attribute, only the URL, size and the two times are stored.
void CPnItemMovieFileViewerPanel::storePickedRecord(const std::string& key, const pickbox::FileType& record,
                                                    RecordRole role) {
  fileprops::CFileInfo& info = *m_pFileInfo;
  if (!record.url.empty() && role != RecordRole::Capsule) info.SetFileUrl(key, record.url);
  info.SetFileSize(key, record.size);
  info.SetFileCreateTime(key, recordTimeText(record.created).toStdString());
  info.SetFileUpdateTime(key, recordTimeText(record.written).toStdString());
  if (!record.attribute) return;
  const pickbox::ContentAttribute& a = *record.attribute;
  info.SetFileWidth(key, a.width);
  info.SetFileHeight(key, a.height);
  info.SetFileAudioBitRate(key, a.audioBitRate);
  info.SetFileVideoBitRate(key, a.videoBitRate);
  info.SetFileFrameRate(key, a.frameRate);
  if (!a.audioCodec.empty()) info.SetFileAudioCodec(key, a.audioCodec);
  if (!a.videoCodec.empty()) info.SetFileVideoCodec(key, a.videoCodec);
  if (!a.title.empty() && role != RecordRole::Recording) info.SetFileTitle(key, a.title);
  if (role == RecordRole::PickedItem) {
    if (!a.protection.empty()) info.SetFilePassword(key, a.protection);
    if (!a.objectId.empty()) info.SetFileObjectID(key, a.objectId);
    // The start time text wins. Otherwise the created time is used, then the written time,
    // whichever first has non-zero low 32 bits.
    if (!a.startTimeText.empty()) info.SetHaldenStartTime(key, a.startTimeText);
    else if (uint32_t(record.created) != 0) info.SetHaldenFileTime(key, record.created);
    else if (uint32_t(record.written) != 0) info.SetHaldenFileTime(key, record.written);
  }
  if (a.durationMs > 0) {
    // Only the low 32 bits are kept, read as signed: 90500 ms stays 90500. The duration text gets
    // whole seconds, 90500 / 1000 = 90.
    const auto ms = int32_t(uint32_t(uint64_t(a.durationMs)));
    info.SetFileTime(key, ms);
    info.SetFileRestTime(key, ms);
    info.SetFileDuration(key, lp::video::DurationText(a.durationMs / 1000).toStdString());
  }
}

// The picker's own thumbnail wins. Otherwise the default picture is written, and when that fails
// the item keeps no thumbnail path.
void CPnItemMovieFileViewerPanel::storePickedThumbnail(const std::string& key, const pickbox::FileType& item) {
  if (item.attribute && !item.attribute->thumbnailPath.empty()) {
    m_pFileInfo->SetFileThumnailPath(key, item.attribute->thumbnailPath);
    return;
  }
  const std::string made = makeDefaultThumbnail();
  if (!made.empty()) m_pFileInfo->SetFileThumnailPath(key, made);
}

// Dispatches on the picker kind. Kinds 1, 2 and 8 are stored as video files from the facts already
// read (quill type 1); 5 to 7 as picked items (5); 3 and 4 as capsules with id 0 (3); 9 as
// recordings (9). Any other kind stores no properties.
void CPnItemMovieFileViewerPanel::storePickedItem(const pickbox::FileType& item, int index, ClipFacts& facts) {
  const QString path = lp::localpath::fromBytes(item.path);
  const std::string& key = item.path;
  fileprops::CFileInfo& info = *m_pFileInfo;
  const pickbox::ContentAttribute* attribute = item.attribute ? &*item.attribute : nullptr;
  const bool hasThumbnail = attribute && !attribute->thumbnailPath.empty();
  // Set only by the video-file road; every other kind, unknown kinds included, hands its facts to
  // m_ClipFacts below.
  bool factsKept = false;
  switch (item.kind) {
    case 1: case 2: case 8:
      factsKept = StoreVideoFileInfo(path, index, &facts);
      if (attribute && !attribute->title.empty()) info.SetFileTitle(key, attribute->title);
      info.SetFileQuillType(key, 1);
      break;
    case 5: case 6: case 7:
      StorePickedItemInfo(path, index, &item);
      storePickedThumbnail(key, item);
      if (attribute && !attribute->fileType.empty()) info.SetFileType(key, lp::video::PickedTypeText(attribute->fileType));
      info.SetFileQuillType(key, 5);
      break;
    case 3: case 4:
      StoreCapsuleInfo(path, 0, index, &item);
      if (hasThumbnail) info.SetFileThumnailPath(key, attribute->thumbnailPath);
      info.SetFileRBCapsule(key, 0);
      info.SetFileQuillType(key, 3);
      break;
    case 9:
      StoreRecordingInfo(path, &item, index);
      if (hasThumbnail) info.SetFileThumnailPath(key, attribute->thumbnailPath);
      info.SetFileQuillType(key, 9);
      break;
    default:
      break;
  }
  // The other kinds keep the read for the list's texts and the capacity bar; their elements
  // show the picker's picture.
  if (!factsKept) {
    facts.picture.clear();
    m_ClipFacts.put(key, std::move(facts));
  }
  // The capture time is used only when nothing has set a date yet and both 32-bit halves of the
  // packed value are non-zero.
  if (lp::video::TakesCaptureTime(item.kind) && info.GetFileDateTime(key) == 0 && attribute &&
      uint32_t(attribute->captureTime) != 0 && (attribute->captureTime >> 32) != 0)
    info.SetFileDateTime(key, lp::video::MetaDateToTime(lp::video::PickerTimeFields(attribute->captureTime)));
}

// The order is fixed. Drive polling stops, then the picker runs and is destroyed before any file
// is read. Each chosen item is judged and stored, then elements are made and filled. At the end
// the dialogs, the cancel flag and polling are restored.
void CPnItemMovieFileViewerPanel::ImportPickedFiles() {
  m_AddingPaths.clear();
  if (m_pHost) m_pHost->StopDrivePolling();
  CVideoLoadingDlg* box = m_pHost ? m_pHost->loadingBox() : nullptr;

  std::vector<pickbox::FileType> items;
  {
    std::unique_ptr<pickbox::QuillDialog> picker = pickbox::makeQuillDialog(ownerWindow());
    // The loading box appears and the host is disabled only when the picker returns a positive
    // count; otherwise items stays empty and the loop does nothing.
    if (picker->OpenDialog(pickbox::kPickVideos) > 0) {
      if (m_pHost) {
        m_pHost->ShowLoadingDialog(true);
        m_pHost->setEnabled(false);
      }
      items = picker->GetSelectedList();
    }
  }
  lp::video::WaitCursor wait;

  int nameless = 0, duplicates = 0;
  QStringList refused;
  for (size_t i = 0; i < items.size(); ++i) {
    const pickbox::FileType& item = items[i];
    // Letting events run keeps the box painted and lets a cancel click be seen before the next
    // item.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (box && box->IsCanceled()) break;
    if (item.path.empty()) {
      ++nameless;
      continue;
    }
    const QString path = lp::localpath::fromBytes(item.path);
    if (box) box->SetFileName(path);
    // A path listed already, or picked twice, is one video: its picker thumbnail goes.
    if (isListed(path) || m_AddingPaths.contains(path)) {
      // Only paths already in the list count as duplicates; a path picked twice in this batch is
      // skipped without being counted.
      if (isListed(path)) ++duplicates;
      deleteOwnThumbnail(item);
      continue;
    }
    // Each file is read once: the judge, the properties, the texts and the picture use it.
    ClipFacts facts = readClip(path);
    // A refused file is only named in the final report; nothing is stored for it and it gets no
    // element.
    if (!lp::video::JudgePickedFile(item.kind, facts)) {
      refused << path;
      continue;
    }
    m_AddingPaths << path;
    storePickedItem(item, int(i), facts);
  }
  if (nameless > 0) {
    ScopedModalState modal(ownerWindow());
    BrindleMessageBox(kNamelessItemsString, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
  }

  // Elements follow m_AddingPaths, so only items that passed the judge get one; each filled
  // element is also selected.
  std::vector<CPnItemListViewElement*> made;
  makeElements(m_AddingPaths, made);
  fillUnlessCanceled(made, box, [this](CPnItemListViewElement* element) {
    fillFromProperties(element->GetName(), element);
    GetSourceList()->SetElementSelect(element->GetIndex(), true);
  });

  if (m_pHost && !items.empty()) {
    m_pHost->ShowLoadingDialog(false);
    m_pHost->setEnabled(true);
  }
  reportDuplicates(duplicates);
  reportRefused(refused);
  // The adding set is cleared at both ends so the next import starts empty; polling resumes last,
  // after the list is complete.
  m_AddingPaths.clear();
  if (box) box->ResetCanceled();
  if (m_pHost) m_pHost->StartDrivePolling();
}
