// The per-file properties the video page stores when a video enters its source list, and the
// column texts built from them.
#include "video/page/movie_panel.h"

#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app_windows/app_windows.h"
#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "pickbox/quill_dialog.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "video/model/conversion_rules.h"
#include "video/model/meta_dates.h"
#include "video/model/texts.h"
#include "page_helpers.h"

namespace {

using lp::video::TimeText;

// Byte length both sides are cut to before IsSameFileDate compares a saved time text with the
// file's present one.
constexpr size_t kSavedTimeTextBytes = 19;

// The head every reader writes first.
void storeHead(fileprops::CFileInfo& info, const std::string& key, int imageIndex) {
  // The path in local bytes is both the record's key and its stored name; orientation, start time
  // and the rest flag start at zero, so SetLengthText finds no rest until one is set.
  info.SetFileName(key, key);
  info.SetImageIndex(key, imageIndex);
  info.SetFileOrientaion(key, 0);
  info.SetFileStartTime(key, 0);
  info.SetFileExistRest(key, 0);
  info.SetFileType(key, lp::resString(lp::video::strings::kFileType).toStdString());
}

// Clips read at once by readClips: enough to hide a read's waits, few beside the other programs.
constexpr size_t kClipReaders = 4;

// One read of a clip, with its picture at frame's size unless frame is empty.
ClipFacts readClipAt(const std::string& path, QSize frame) {
  ClipFacts facts;
  // A default QSize passes -1 for both sides; the picture's position is the same fixed
  // kVideoFramePositionMs for every clip.
  Movie::ReadClip(path.c_str(), &facts, frame.width(), frame.height(), lp::video::kVideoFramePositionMs);
  return facts;
}

// Only the probe's return value is used: every out pointer is null.
int codecType(const std::string& path) { return Movie::IsMP4File2(path.c_str(), nullptr, nullptr, nullptr, nullptr); }

// The metadata properties of a record; recordings keep their times only when they have a length.
void storeMetaRecord(fileprops::CFileInfo& info, const std::string& key, const MovieMetaData& record,
                     bool timesOnlyWhenLong);

}  // namespace

// Returns false, having read nothing, without a property store or when the file's times cannot be
// read. Given facts are moved out of *read and not read again. Every write lies between one Begin
// and End.
bool CPnItemMovieFileViewerPanel::StoreVideoFileInfo(const QString& path, int imageIndex, ClipFacts* read) {
  const std::string key = lp::localpath::toBytes(path);
  QDateTime created, written;
  if (!m_pFileInfo || !lp::video::ReadFileTimes(key, created, written)) return false;
  ClipFacts facts = read ? std::move(*read) : readClip(path);
  fileprops::CFileInfo& info = *m_pFileInfo;
  info.Begin();
  storeHead(info, key, imageIndex);
  info.SetFileContentsType(key, 1);
  info.SetFileCreateTime(key, TimeText(created).toStdString());
  info.SetFileUpdateTime(key, TimeText(written).toStdString());
  // Stills are read as pictures (the library takes none for a video); everything else through
  // the conversion library.
  QImageReader still;
  if (facts.support != 0) still.setFileName(path);
  // Only when the clip read left support nonzero is the path tried as a picture, and then only if
  // Qt recognizes a format and can read it; size comes from the reader without decoding the image.
  if (facts.support != 0 && !still.format().isEmpty() && still.canRead()) {
    const QSize size = still.size();
    info.SetFileWidth(key, size.width());
    info.SetFileHeight(key, size.height());
    const int64_t date = lp::video::ExifDateToTime(still.text(QStringLiteral("DateTime")).toStdString());
    info.SetFileDateTime(key, date);
    // A picture with no readable Exif date gets an empty creation time rather than the file
    // system's.
    if (date == 0) info.SetFileCreateTime(key, "");
    facts.picture.clear();  // its element shows the picture itself
  } else {
    storeMetaRecord(info, key, facts.metaData, false);
  }
  // mp4Kind is read before the facts move into the cache, where SetStateText, sourceMetaData and
  // takeKeptPicture later find them by the same key.
  info.SetFileCodecType(key, facts.mp4Kind);
  m_ClipFacts.put(key, std::move(facts));
  info.End();
  return true;
}

void CPnItemMovieFileViewerPanel::StoreMovieMetaData(const QString& path, int capsuleId) {
  const std::string key = lp::localpath::toBytes(path);
  MovieMetaData record;
  // A nonzero capsuleId is read through the capsule reader, zero from the file itself. There is no
  // Begin/End here; StoreCapsuleInfo calls this between its own.
  if (capsuleId != 0) Movie::GetMovieRBMetaData(capsuleId, &record);
  else Movie::GetMovieMetaData(key.c_str(), &record);
  storeMetaRecord(*m_pFileInfo, key, record, false);
}

std::function<ClipFacts(const clipkit::SourceFile&)> CPnItemMovieFileViewerPanel::ClipReader() {
  // The reader captures only the frame size computed now, not the panel, so a later scale change
  // does not reach it.
  return [frame = lp::video::VideoFrameSize(ThumbnailScale())](const clipkit::SourceFile& source) {
    ClipFacts facts;
    Movie::ReadClip(source, &facts, frame.width(), frame.height(), lp::video::kVideoFramePositionMs);
    return facts;
  };
}

ClipFacts CPnItemMovieFileViewerPanel::readClip(const QString& path, bool withPicture) const {
  // Without a picture the default QSize is passed instead of the thumbnail frame.
  return readClipAt(lp::localpath::toBytes(path), withPicture ? lp::video::VideoFrameSize(ThumbnailScale()) : QSize());
}

std::vector<ClipFacts> CPnItemMovieFileViewerPanel::readClips(const std::vector<ClipRead>& reads) const {
  const QSize frame = lp::video::VideoFrameSize(ThumbnailScale());
  // One slot per read, each filled by whichever thread takes its index, so results keep the order
  // of reads.
  std::vector<ClipFacts> facts(reads.size());
  std::atomic<size_t> next{0};
  const auto readNext = [&] {
    // Each fetch of the atomic counter hands out one index, so no clip is read twice; a thread
    // stops once the counter passes the end.
    for (size_t i = next++; i < reads.size(); i = next++)
      facts[i] = readClipAt(reads[i].path, reads[i].withPicture ? frame : QSize());
  };
  // For example, 10 reads on 8 hardware threads start 4 threads; an empty list starts none and
  // returns an empty vector. A hardware count of 0 is taken as 1.
  const size_t readers =
      std::min<size_t>({reads.size(), kClipReaders, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> threads;
  for (size_t i = 0; i < readers; ++i) threads.emplace_back(readNext);
  // Blocks the caller until every read finishes.
  for (std::thread& thread : threads) thread.join();
  return facts;
}

MovieMetaData CPnItemMovieFileViewerPanel::sourceMetaData(const QString& path) const {
  const std::string key = lp::localpath::toBytes(path);
  // A cached clip whose metadata read failed yields an empty record instead of being read again;
  // only paths never cached go to the file.
  if (const ClipFacts* facts = m_ClipFacts.find(key)) return facts->metaDataResult == 0 ? facts->metaData : MovieMetaData{};
  MovieMetaData record;
  Movie::GetMovieMetaData(key.c_str(), &record);
  return record;
}

QImage CPnItemMovieFileViewerPanel::takeKeptPicture(const QString& path) {
  int width = 0, height = 0;
  const std::vector<uint8_t> bits = m_ClipFacts.takePicture(lp::localpath::toBytes(path), width, height);
  return lp::video::VideoFrameThumbnail(bits, width, height, ThumbnailScale());
}

void CPnItemMovieFileViewerPanel::showSourceVideo(CPnItemListViewElement* element, const QString& path) {
  auto* movieElement = dynamic_cast<CListView::CElement*>(element);
  if (!movieElement) return;
  const QImage picture = takeKeptPicture(path);
  // Without a kept picture the element is given the path alone; elements of any other type are
  // left as they are.
  if (picture.isNull()) movieElement->SetVideo(path, 0);
  else movieElement->SetLoadedVideo(path, picture);
}

namespace {

void storeMetaRecord(fileprops::CFileInfo& info, const std::string& key, const MovieMetaData& record,
                     bool timesOnlyWhenLong) {
  info.SetFileWidth(key, record.width);
  info.SetFileHeight(key, record.height);
  // The record's frame rate is divided by 1000, so 29970 is stored as 29.97.
  info.SetFileFrameRate(key, record.frameRate / 1000.0);
  // The total bit rate is the video and audio rates summed, e.g. 4000 and 128 give 4128.
  info.SetFileBitRate(key, record.videoBitRate + record.audioBitRate);
  info.SetFileVideoBitRate(key, record.videoBitRate);
  info.SetFileAudioBitRate(key, record.audioBitRate);
  // Empty codec names and titles leave whatever the store already holds.
  if (!record.audioCodec.empty()) info.SetFileAudioCodec(key, record.audioCodec);
  if (!record.videoCodec.empty()) info.SetFileVideoCodec(key, record.videoCodec);
  info.SetFileDateTime(key, lp::video::MetaDateToTime({record.year, record.month, record.day, record.hour,
                                                       record.minute, record.second}));
  info.SetFileDuration(key, lp::video::DurationText(record.duration / 1000).toStdString());
  // With timesOnlyWhenLong, a zero or negative duration leaves time and rest time unwritten.
  if (!timesOnlyWhenLong || record.duration > 0) {
    info.SetFileTime(key, record.duration);
    info.SetFileRestTime(key, record.duration);
  }
  if (!record.title.empty()) info.SetFileTitle(key, record.title);
}

}  // namespace

// With a picked record its own data is stored and the recording is read only when the record has
// no attribute or a non-positive duration. Without one, the file's times are required.
bool CPnItemMovieFileViewerPanel::StoreRecordingInfo(const QString& path, const pickbox::FileType* record,
                                                     int imageIndex) {
  if (!m_pFileInfo) return false;
  const std::string key = lp::localpath::toBytes(path);
  fileprops::CFileInfo& info = *m_pFileInfo;
  info.Begin();
  storeHead(info, key, imageIndex);
  info.SetFileContentsType(key, 1);
  const auto readMetadata = [&] {
    MovieMetaData meta;
    Movie::GetMovieDVRMSMetaData(key.c_str(), &meta);
    storeMetaRecord(info, key, meta, true);
  };
  if (record) {
    storePickedRecord(key, *record, RecordRole::Recording);
    if (!record->attribute || record->attribute->durationMs <= 0) readMetadata();
  } else {
    QDateTime created, written;
    if (!lp::video::ReadFileTimes(key, created, written)) {
      // The batch is closed before the failure return, so each Begin keeps its End.
      info.End();
      return false;
    }
    info.SetFileCreateTime(key, TimeText(created).toStdString());
    info.SetFileUpdateTime(key, TimeText(written).toStdString());
    readMetadata();
  }
  // Written again after the steps above, so the last value stored is 1.
  info.SetFileContentsType(key, 1);
  info.SetFileCodecType(key, codecType(key));
  info.End();
  return true;
}

// A nonzero capsuleId stores contents type 3 and codec type 1 without probing any file; zero
// stores 1 and probes the path. The capsule field is zeroed only when no picked record is given.
bool CPnItemMovieFileViewerPanel::StoreCapsuleInfo(const QString& path, int capsuleId, int imageIndex,
                                                   const pickbox::FileType* record) {
  if (!m_pFileInfo) return false;
  const std::string key = lp::localpath::toBytes(path);
  fileprops::CFileInfo& info = *m_pFileInfo;
  info.Begin();
  storeHead(info, key, imageIndex);
  if (record) {
    storePickedRecord(key, *record, RecordRole::Capsule);
  } else {
    // A capsule has no file of its own: its times stay empty rather than borrow another file's.
    info.SetFileCreateTime(key, "");
    info.SetFileUpdateTime(key, "");
    StoreMovieMetaData(path, capsuleId);
  }
  info.SetFileContentsType(key, capsuleId != 0 ? 3 : 1);
  info.SetFileCodecType(key, capsuleId != 0 ? 1 : codecType(key));
  if (!record) info.SetFileRBCapsule(key, 0);
  info.End();
  return true;
}

// Nothing is read from disk: contents type 5 and codec type 1 are fixed, the rest comes from the
// picked record if any.
bool CPnItemMovieFileViewerPanel::StorePickedItemInfo(const QString& path, int imageIndex,
                                                      const pickbox::FileType* record) {
  if (!m_pFileInfo) return false;
  const std::string key = lp::localpath::toBytes(path);
  fileprops::CFileInfo& info = *m_pFileInfo;
  info.Begin();
  storeHead(info, key, imageIndex);
  info.SetFileContentsType(key, 5);
  info.SetFileCodecType(key, 1);
  if (record) storePickedRecord(key, *record, RecordRole::PickedItem);
  info.End();
  return true;
}

void CPnItemMovieFileViewerPanel::SetStateText(const QString& column, const QString& path, CPnHookListViewElementDraw* hook,
                                               const lp::video::DeviceDecisionSettings* settings) {
  if (!hook) return;
  // A listed clip's one read stands for the file; a source never read (a capsule, a content
  // item) is probed.
  const ClipFacts* kept = m_ClipFacts.find(lp::localpath::toBytes(path));
  // Without settings from the caller, those stored for the current target drive are read.
  if (!settings) settings = &m_ConversionSettings.read(*m_pFileInfo, m_cTargetDrive).decision;
  const auto needsConversion = [this, kept, settings](const std::string& file, int kind, int kbps, int fps) {
    return lp::video::NeedsConversionForDevice(*settings, m_pFileInfo->GetFileTitleChange(file), file, kind, kbps, fps,
                                               kept);
  };
  // The flag tells StateText whether this column is the one named "State".
  hook->SetText(column,
                lp::video::StateText(lp::localpath::toBytes(path), column == QLatin1String("State"), needsConversion, kept));
}

void CPnItemMovieFileViewerPanel::SetLengthText(const QString& column, const QString& path, qint64 durationMs,
                                                CPnHookListViewElementDraw* hook, bool withRest) {
  // A zero duration or no hook leaves both the column and the stored duration as they were.
  if (durationMs == 0 || !hook) return;
  const std::string key = lp::localpath::toBytes(path);
  QString text = lp::video::DurationText(durationMs / 1000);
  // For example, time 60000 and rest 15000 show the duration with a rest of 15 and store start
  // time 45000; a rest of zero or less shows 0.
  if (withRest && m_pFileInfo->GetFileExistRest(key) != 0) {
    const int32_t rest = m_pFileInfo->GetFileRestTime(key);
    text = text + QLatin1Char(' ') + lp::video::RestTimeText(rest > 0 ? rest / 1000 : 0);
    m_pFileInfo->SetFileExistRest(key, 1);
    m_pFileInfo->SetFileRestTime(key, rest);
    m_pFileInfo->SetFileStartTime(key, m_pFileInfo->GetFileTime(key) - rest);
  }
  hook->SetText(column, text);
  // The stored duration takes the shown text, rest part included.
  m_pFileInfo->SetFileDuration(key, text.toStdString());
}

void CPnItemMovieFileViewerPanel::AppendRestText(const QString& path, CPnHookListViewElementDraw* hook) {
  const int32_t rest = m_pFileInfo->GetFileRestTime(lp::localpath::toBytes(path));
  // A rest under one millisecond or no hook leaves the "Long" column's text as it is.
  if (rest < 1 || !hook) return;
  const QString column = QStringLiteral("Long");
  hook->SetText(column, lp::video::WithRestText(hook->GetText(column), lp::video::RestTimeText(rest / 1000)));
}

void CPnItemMovieFileViewerPanel::SetDateText(const QString& column, const QString& path, CPnHookListViewElementDraw* hook) {
  QDateTime created, written;
  if (!hook || !lp::video::ReadFileTimes(lp::localpath::toBytes(path), created, written)) return;
  // The column shows the creation time, while IsSameFileDate compares the write time.
  hook->SetText(column, TimeText(created));
}

bool CPnItemMovieFileViewerPanel::IsSameFileDate(const QString& path, const QString& text) const {
  QDateTime created, written;
  // A file whose times cannot be read never matches.
  if (!lp::video::ReadFileTimes(lp::localpath::toBytes(path), created, written)) return false;
  // Saved texts are cut to their 19-byte field: the present text is compared cut alike.
  const std::string present = lp::utf8::cut(TimeText(written).toStdString(), kSavedTimeTextBytes);
  const std::string saved = lp::utf8::cut(text.toStdString(), kSavedTimeTextBytes);
  // The cut texts are compared ignoring case.
  return QString::fromStdString(present).compare(QString::fromStdString(saved), Qt::CaseInsensitive) == 0;
}

void CPnItemMovieFileViewerPanel::FillSourceElement(const QString& path, CPnItemListViewElement* element,
                                                    ClipFacts* read) {
  // The box is hidden once a source arrives, before its properties are stored.
  if (CItem* hint = SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CPnItemTextBox"))) hint->SetVisible(false);
  // A null element stores image index 0.
  StoreVideoFileInfo(path, element ? element->GetIndex() : 0, read);
}
