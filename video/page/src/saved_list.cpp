// The saved source list: written at the main window's close, read back (with the hand-over
// lists of other programs) when the page starts.
#include "video/page/movie_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "platform/private_files.h"
#include "platform/record_fields.h"
#include "video/model/roads.h"

namespace {

using lp::video::SavedListOrigin;
using lp::video::SavedSource;

constexpr unsigned kOwnListMode = 0600;
constexpr uint32_t kUnsetCapsuleId = 0xCDCDCDCD;

bool isRegularFile(const std::string& path, bool followLink) {
  struct stat st {};
  const int result = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return result == 0 && S_ISREG(st.st_mode);
}

// A list file's whole records; nothing for a file that is missing, unreadable or no regular file.
std::vector<SavedSource> readListFile(const std::filesystem::path& file, SavedListOrigin origin) {
  std::string bytes;
  if (!isRegularFile(file.string(), false) || !lp::files::readAll(file, bytes)) return {};
  std::vector<SavedSource> records = lp::video::ReadSavedSources(bytes, origin, file.string());
  lp::record::dropUnknownRecords(records, file.string(), [](const SavedSource& s) {
    return s.contentsType == 1 || s.contentsType == 3 || s.contentsType == 5;
  });
  return records;
}

SavedSource savedSourceOf(const fileprops::CFileInfo& info, const std::string& key) {
  SavedSource source;
  source.path = key;
  source.createTime = info.GetFileCreateTime(key);
  source.updateTime = info.GetFileUpdateTime(key);
  source.durationMs = info.GetFileTime(key);
  source.startMs = info.GetFileStartTime(key);
  source.restMs = info.GetFileRestTime(key);
  source.preConMs = info.GetFilePreConTime(key);
  source.contentsType = static_cast<uint8_t>(info.GetFileContentsType(key));
  source.existRest = static_cast<uint8_t>(info.GetFileExistRest(key));
  source.width = static_cast<uint16_t>(info.GetFileWidth(key));
  source.height = static_cast<uint16_t>(info.GetFileHeight(key));
  source.quillType = static_cast<uint8_t>(info.GetFileQuillType(key));
  if (source.contentsType == 3 || source.contentsType == 5) {
    const uint32_t capsule = static_cast<uint32_t>(info.GetFileRBCapsule(key));
    source.capsuleId = capsule == kUnsetCapsuleId ? 0 : static_cast<uint16_t>(capsule);
    source.password = info.GetFilePassword(key);
    source.objectId = info.GetFileObjectID(key);
    source.thumbnailPath = info.GetFileThumnailPath(key);
    source.fileType = info.GetFileType(key);
  }
  source.title = info.GetFileTitle(key);
  source.sizeBytes = info.GetFileSize(key);
  source.dateTime = info.GetFileDateTime(key);
  source.titleChanged = info.GetFileTitleChange(key);
  return source;
}

// The fields every contents type restores.
void restoreCommonFields(fileprops::CFileInfo& info, const SavedSource& source) {
  const std::string& key = source.path;
  if (!source.title.empty()) info.SetFileTitle(key, source.title);
  info.SetFileTime(key, source.durationMs);
  info.SetFileStartTime(key, source.startMs);
  info.SetFileExistRest(key, source.existRest);
  info.SetFileRestTime(key, source.restMs);
  info.SetFileQuillType(key, source.quillType);
  info.SetFileCreateTime(key, source.createTime);
  if (source.contentsType == 5 && !source.createTime.empty()) info.SetHaldenStartTime(key, source.createTime);
  if (!source.updateTime.empty()) info.SetFileUpdateTime(key, source.updateTime);
  info.SetFileDateTime(key, source.dateTime);
  info.SetFileSize(key, source.sizeBytes);
  info.SetFileTitleChange(key, source.titleChanged);
}

}  // namespace

void CPnItemMovieFileViewerPanel::SaveMovieSourceList() {
  CListView* source = GetSourceList();
  if (!source || !m_pFileInfo) return;
  std::string bytes;
  for (int i = 0; i < source->GetElementCount(); ++i) {
    const std::string key = lp::localpath::toBytes(source->GetElement(i)->GetName());
    // A path longer than its field is left out: cut, it would name another file.
    lp::video::AppendSavedSource(bytes, savedSourceOf(*m_pFileInfo, key));
  }
  // Replaced whole: a close that ends half-way leaves the old list or the new one. An empty
  // list removes it, so that nothing the user removed comes back.
  const std::filesystem::path list = lp::video::OwnSourceListPath();
  if (!lp::files::replaceOrRemove(list, bytes, kOwnListMode)) lp::files::reportUnsaved("the video list", list);
}

void CPnItemMovieFileViewerPanel::LoadMovieSourceLists() {
  struct ListFile {
    std::filesystem::path path;
    SavedListOrigin origin;
  };
  std::vector<ListFile> files{{lp::video::OwnSourceListPath(), SavedListOrigin::Own}};
  // Anything but a file at the own list's name would also refuse every save.
  lp::files::setAsideUnusablePrivateFile(files.front().path, "the video list", "the list starts empty");
  std::string allUsers;
  if (Movie::GetAllUsersInfoFileName(allUsers) != 0 && !allUsers.empty())
    files.push_back({allUsers, SavedListOrigin::HandOver});
  files.push_back({lp::video::OlderTvSourceListPath(), SavedListOrigin::HandOver});

  std::vector<std::filesystem::path> handedOver;
  for (const ListFile& file : files) {
    struct stat st {};
    if (::lstat(file.path.c_str(), &st) != 0) continue;
    addSavedSources(readListFile(file.path, file.origin), file.origin);
    if (file.origin == SavedListOrigin::HandOver) handedOver.push_back(file.path);
  }
  UpdateItem(true);
  // Only now that the elements exist may the hand-over lists go. The own list stays until the
  // close replaces it: a run that dies leaves the list of the last close.
  for (const auto& path : handedOver) ::unlink(path.c_str());
}

QStringList CPnItemMovieFileViewerPanel::addSavedSources(const std::vector<SavedSource>& records, SavedListOrigin origin) {
  QStringList noted;
  if (!m_pFileInfo) return noted;
  fileprops::CFileInfo& info = *m_pFileInfo;
  // The records kept, with the read each needs; the reads all run before anything is stored.
  struct Kept {
    const SavedSource* source;
    QString path;
    bool unchanged = false;  // a video file as it was saved: its saved values are restored
    size_t read = 0;
  };
  std::vector<Kept> kept;
  std::vector<ClipRead> reads;
  std::set<std::string> taken;
  for (const QString& listed : GetSourceFileNames()) taken.insert(lp::localpath::toBytes(listed));
  for (const SavedSource& source : records) {
    const std::string& key = source.path;
    // Two elements of one path would share one set of properties.
    if (key.empty() || !taken.insert(key).second) continue;
    Kept record{&source, lp::localpath::fromBytes(key)};
    if (source.contentsType == 1) {
      if (!isRegularFile(key, true)) continue;
      record.unchanged = IsSameFileDate(record.path, QString::fromStdString(source.updateTime));
      if (!record.unchanged && origin == SavedListOrigin::HandOver) continue;
    }
    if (source.contentsType == 1 || source.contentsType == 5) {
      record.read = reads.size();
      // A picker item is read like every listed file, so the list's texts and the bar open it no
      // more; its picture comes from its thumbnail.
      reads.push_back({key, source.contentsType == 1});
    }
    kept.push_back(std::move(record));
  }
  std::vector<ClipFacts> facts = readClips(reads);

  for (Kept& record : kept) {
    const SavedSource& source = *record.source;
    const std::string& key = source.path;
    switch (source.contentsType) {
      case 1:
        if (!StoreVideoFileInfo(record.path, 0, &facts[record.read])) continue;
        // A changed file is read again; its saved values belong to the old one.
        if (record.unchanged) restoreCommonFields(info, source);
        break;
      case 5:
        StorePickedItemInfo(record.path, 0);
        m_ClipFacts.put(key, std::move(facts[record.read]));
        info.SetFileThumnailPath(key, source.thumbnailPath);
        info.SetFileType(key, source.fileType);
        info.SetFileObjectID(key, source.objectId);
        info.SetFilePassword(key, source.password);
        info.SetFileWidth(key, source.width);
        info.SetFileHeight(key, source.height);
        info.SetFileRestTime(key, source.restMs);
        restoreCommonFields(info, source);
        break;
      case 3:
        StoreCapsuleInfo(record.path, source.capsuleId, 0);
        info.SetFileRBCapsule(key, source.capsuleId);
        restoreCommonFields(info, source);
        break;
      default:
        restoreCommonFields(info, source);
        break;
    }
    noted << record.path;
  }

  std::vector<CPnItemListViewElement*> made;
  makeElements(noted, made);
  if (made.empty()) return noted;
  // Nothing runs between the elements that could change the settings: read once for all.
  const lp::video::DeviceDecisionSettings settings = lp::video::ReadDeviceDecisionSettings(info, m_cTargetDrive);
  for (size_t i = 0; i < made.size(); ++i) fillSavedElement(noted[qsizetype(i)], made[i], settings);
  return noted;
}

void CPnItemMovieFileViewerPanel::fillSavedElement(const QString& path, CPnItemListViewElement* element,
                                                   const lp::video::DeviceDecisionSettings& settings) {
  fileprops::CFileInfo& info = *m_pFileInfo;
  const std::string key = lp::localpath::toBytes(path);
  const int contentsType = info.GetFileContentsType(key);
  const std::string thumbnail = info.GetFileThumnailPath(key);
  auto* movieElement = dynamic_cast<CListView::CElement*>(element);
  if (contentsType == 3 && movieElement) movieElement->SetVideo(lp::localpath::fromBytes(thumbnail), info.GetFileRBCapsule(key));
  else if (thumbnail.empty()) showSourceVideo(element, path);
  else if (movieElement) movieElement->SetVideo(lp::localpath::fromBytes(thumbnail), 0);
  CPnHookListViewElementDraw* hook = element->GetDrawModule();
  const QString fileName = QStringLiteral("FileName");
  const QString length = QStringLiteral("Long");
  if (contentsType == 1) hook->SetText(fileName, lp::video::BaseName(key));
  else if (contentsType == 5) hook->SetText(fileName, lp::video::BaseName(thumbnail));
  hook->SetText(QStringLiteral("Date"), QString::fromStdString(info.GetFileCreateTime(key)));
  SetStateText(QStringLiteral("State"), path, hook, &settings);
  if (info.GetFileCodecType(key) == 1) {
    const int32_t duration = info.GetFileTime(key);
    SetLengthText(length, path, duration, hook, true);
    if (duration != info.GetFileRestTime(key)) AppendRestText(path, hook);
  } else {
    const MovieMetaData record = sourceMetaData(path);
    SetLengthText(length, path, record.duration, hook, true);
    if (!record.title.empty()) hook->SetText(fileName, QString::fromStdString(record.title));
  }
  SetDateText(QStringLiteral("Date"), path, hook);
  const std::string title = info.GetFileTitle(key);
  if (!title.empty()) hook->SetText(fileName, QString::fromStdString(title));
  if (CListView* source = GetSourceList()) source->SetElementSelect(element->GetIndex(), true);
}
