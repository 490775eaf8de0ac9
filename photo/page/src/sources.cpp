// The roads into the photo source list (picker, drop, command line, clipboard, saved list),
// the information the page keeps per photo, removing and turning.
#include "photo/page/still_panel.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/page_helpers.h"
#include "fileprops/FileInfo.h"
#include "photo/file_times.h"
#include "photo/saved_list.h"
#include "photometa/photometa.h"
#include "pickbox/quill_dialog.h"
#include "pixkit/pixkit.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "platform/private_files.h"
#include "platform/record_fields.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "shared_dialogs/shared_dialogs.h"

namespace {

constexpr int kPhotoFileTypeString = 167;
constexpr int kPathTooLongString = 361;
constexpr int kCannotOpenString = 1022;
constexpr int kFileMissingString = 174;
constexpr int kProductFolderString = 112;
// Path length limit in bytes, compared against the UTF-8 size of a path.
constexpr qsizetype kMaxPathBytes = 260;

// Seconds of an Exif capture time read as local time; 0 without one.
int64_t captureSeconds(const std::string& text) {
  // Reads fixed positions: year from characters 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15,
  // second 17-18; text of 18 characters or fewer gives 0.
  if (text.size() <= 18) return 0;
  struct tm when {};
  when.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
  when.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
  when.tm_mday = std::atoi(text.substr(8, 2).c_str());
  when.tm_hour = std::atoi(text.substr(11, 2).c_str());
  when.tm_min = std::atoi(text.substr(14, 2).c_str());
  when.tm_sec = std::atoi(text.substr(17, 2).c_str());
  // -1 lets mktime decide daylight saving for that local time; a time mktime cannot represent also
  // gives 0.
  when.tm_isdst = -1;
  const time_t seconds = mktime(&when);
  return seconds == time_t(-1) ? 0 : int64_t(seconds);
}

// The page's quarter turns of an Exif orientation code; other codes stay as they are.
int turned(int orientation, bool clockwise) {
  // Clockwise cycle of codes 0, 6, 3, 8. Turning 6 clockwise steps from index 1 to 2 and gives 3;
  // turning it the other way steps three places to index 0 and gives 0. A code such as 2, outside
  // the cycle, is returned unchanged.
  static constexpr int kClockwise[] = {0, 6, 3, 8};
  for (int i = 0; i < 4; ++i)
    if (kClockwise[i] == orientation) return kClockwise[(i + (clockwise ? 1 : 3)) % 4];
  return orientation;
}

// Whether a file that no decoder takes opens for reading: what stands at the name (a FIFO
// included) is never waited on, and one that opens is then refused as unsupported.
bool opensWithoutWaiting(const QString& path) {
  const lp::Fd file = lp::files::openRegularFile(QFile::encodeName(path).toStdString());
  // errno is read right after the open, before any other call can change it.
  return file.valid() || errno == EINVAL;
}

lp::photo::PasswordProtector passwordCipher() {
  // crypt works on its own copy of the text, and the same function serves both directions of the
  // protector.
  auto crypt = [](std::string text) -> std::optional<std::string> {
    if (!lp::settings::CryptWithPassPhrase(reinterpret_cast<uint8_t*>(text.data()), text.size())) return std::nullopt;
    return text;
  };
  // Without the installation's pass phrase a password is left out rather than kept in clear.
  return {[crypt](const std::string& clear) { return crypt(clear).value_or(std::string(256, '\0')); },
          crypt};
}

std::filesystem::path savedListFile() {
  const QString folder = lp::resString(kProductFolderString);
  // An empty product folder string falls back to a fixed folder name.
  return lp::photo::savedListPath(folder.isEmpty() ? "Lumaport 3" : folder.toStdString());
}

}  // namespace

bool CPnItemFileViewerPanel::RegisterPhotoFile(const QString& path, int imageIndex) {
  // Paths with no pixkit format flag are refused before the file is opened.
  if (lp::pixkit::flagOf(path) == 0) return false;
  // Opened without waiting: a FIFO or device planted at a listed photo's name is refused here
  // instead of holding the page.
  const lp::Fd file = lp::files::openRegularFile(QFile::encodeName(path).toStdString());
  struct stat st {};
  // Returns false for a name that does not open as a regular file or cannot be stat'ed; st_size is
  // the size recorded below.
  if (!file.valid() || fstat(file.get(), &st) != 0) return false;
  lp::pixkit::Picture picture;
  // A file that opens but does not probe returns true with nothing recorded, so callers keep it
  // listed without information.
  if (lp::pixkit::probe(path, picture) != lp::pixkit::Result::kOk) return true;
  const lp::photometa::Tags& tags = picture.tags;
  const std::string key = path.toStdString();
  // Every field is written between Begin and End. Orientation, start time and the exist flag start
  // at 0, the date comes from the Exif capture time, and contents type 1 marks a photo file.
  m_pFileInfo->Begin();
  m_pFileInfo->SetFileName(key, key);
  m_pFileInfo->SetFileWidth(key, picture.uprightSize.width());
  m_pFileInfo->SetFileHeight(key, picture.uprightSize.height());
  m_pFileInfo->SetFileSize(key, st.st_size);
  m_pFileInfo->SetImageIndex(key, imageIndex);
  m_pFileInfo->SetFileOrientaion(key, 0);
  m_pFileInfo->SetFileStartTime(key, 0);
  m_pFileInfo->SetFileExistRest(key, 0);
  m_pFileInfo->SetFileDateTime(key, captureSeconds(tags.dateTime));
  // Kept in one form whatever the locale, so that a restart compares them exactly.
  m_pFileInfo->SetFileCreateTime(key, lp::photo::createTimeText(key));
  m_pFileInfo->SetFileUpdateTime(key, lp::photo::updateTimeText(key));
  m_pFileInfo->SetFileType(key, lp::resString(kPhotoFileTypeString).toStdString());
  m_pFileInfo->SetFileContentsType(key, 1);
  m_pFileInfo->End();
  return true;
}

void CPnItemFileViewerPanel::RegisterAddedPhoto(const QString& path, int imageIndex) {
  // DisableCom is hidden first; the BCheck mark is set whatever RegisterPhotoFile returns.
  setBoxVisible(QStringLiteral("DisableCom"), false);
  RegisterPhotoFile(path, imageIndex);
  m_pFileInfo->SetFileBCheck(path.toStdString(), 1);
}

void CPnItemFileViewerPanel::RegisterPickedObject(const lp::PickedPhoto& picked, int imageIndex) {
  // A picked object has no local file: its path serves as both name and URL, no size is set, and
  // contents type 5 selects the thumbnail and password handling elsewhere on the page.
  const std::string key = picked.path.toStdString();
  m_pFileInfo->Begin();
  m_pFileInfo->SetFileName(key, key);
  m_pFileInfo->SetFileUrl(key, key);
  m_pFileInfo->SetFileOrientaion(key, 0);
  m_pFileInfo->SetFileType(key, lp::resString(kPhotoFileTypeString).toStdString());
  m_pFileInfo->SetImageIndex(key, imageIndex);
  if (!picked.title.isEmpty()) m_pFileInfo->SetFileTitle(key, picked.title.toStdString());
  m_pFileInfo->SetFileContentsType(key, 5);
  m_pFileInfo->End();
}

void CPnItemFileViewerPanel::fillSourceElement(const QString& path, CPnItemListViewElement* item) {
  auto* element = dynamic_cast<CListView::CElement*>(item);
  if (!element) return;
  const std::string key = path.toStdString();
  element->GetDrawModule();
  const int contentType = m_pFileInfo->GetFileContentsType(key);
  const int orientation = m_pFileInfo->GetFileOrientaion(key);
  // A picked object draws its thumbnail at size 0 by 0; a photo draws from its own file at its
  // recorded width and height. Both use the stored orientation, which is how a turn shows up.
  if (contentType == 5) {
    element->SetFile(QString::fromStdString(m_pFileInfo->GetFileThumnailPath(key)), orientation, false, 0, 0);
  } else {
    element->SetFile(path, orientation, false, m_pFileInfo->GetFileWidth(key), m_pFileInfo->GetFileHeight(key));
  }
  element->SetName(path);
  const std::string title = m_pFileInfo->GetFileTitle(key);
  // A stored title replaces the element's FileName column text.
  if (!title.empty()) element->SetText(QStringLiteral("FileName"), QString::fromStdString(title));
}

void CPnItemFileViewerPanel::ChooseSourceFiles() {
  {
    ScopedModalState modal(ownerWindow());
    // The modal state covers only the picker and its messages; UpdateItem runs after it has ended.
    ImportPickedFiles();
  }
  UpdateItem(true);
}

void CPnItemFileViewerPanel::ImportPickedFiles() {
  CListView* list = GetSourceList();
  if (!list || !lp::photoDialogs().pickPhotos) return;
  const std::vector<lp::PickedPhoto> picked = lp::photoDialogs().pickPhotos();
  lp::WaitCursor wait;
  QStringList listed;
  // Names that were already listed, used for the duplicate check; names picked in this same call
  // are not added.
  for (int i = 0; i < list->GetElementCount(); ++i) listed << list->GetElement(i)->GetName();
  int tooLong = 0, duplicates = 0, unopenable = 0;
  QStringList refused, unusable;
  QStringList pending;
  // Each pick goes through the checks in order (empty path, skipped silently; unusable name;
  // length; duplicate; readable type), and only its first failing check is counted.
  for (size_t pos = 0; pos < picked.size(); ++pos) {
    const lp::PickedPhoto& record = picked[pos];
    if (record.path.isEmpty()) continue;
    if (!IsUsableName(record.path)) {
      unusable << record.path;
      continue;
    }
    // A path of 259 UTF-8 bytes passes (259 + 1 = 260); 260 bytes or more counts as too long.
    if (record.path.toUtf8().size() + 1 > kMaxPathBytes) {
      ++tooLong;
      continue;
    }
    if (listed.contains(record.path)) {
      ++duplicates;
      // The picker made that thumbnail for this pick only.
      if (!record.thumbnailPath.isEmpty())
        for (const auto& folder : lp::photoDialogs().pickerFolders)
          if (lp::files::isInside(record.thumbnailPath.toStdString(), folder)) QFile::remove(record.thumbnailPath);
      continue;
    }
    // Contents types 5 to 7 are picked objects without a local file.
    const bool object = record.contentType >= 5 && record.contentType <= 7;
    unsigned type = 0;
    // A path with a pixkit flag takes the probed flag, or 0 when probing fails; a picked object
    // takes a nonzero marker; any other path that does not open without waiting counts as
    // unopenable, and one that does open keeps type 0 and is refused.
    if (lp::pixkit::flagOf(record.path) != 0) {
      lp::pixkit::Picture probe;
      if (lp::pixkit::probe(record.path, probe) == lp::pixkit::Result::kOk) type = probe.flag;
    } else if (object) {
      type = 0xFFFF;
    } else if (!opensWithoutWaiting(record.path)) {
      ++unopenable;
      continue;
    }
    if (type == 0) {
      refused << record.path;
      continue;
    }
    pending << record.path;
    // Types 1, 2 and 9 register as photo files and objects register as picked objects, each with
    // its position among the picks as image index; the picked title, thumbnail and MIME type (up
    // to any ';') then overwrite the registered values.
    if (record.contentType == 1 || record.contentType == 2 || record.contentType == 9) {
      RegisterPhotoFile(record.path, int(pos));
      if (!record.title.isEmpty()) m_pFileInfo->SetFileTitle(record.path.toStdString(), record.title.toStdString());
    } else if (object) {
      RegisterPickedObject(record, int(pos));
      const std::string key = record.path.toStdString();
      if (!record.thumbnailPath.isEmpty()) m_pFileInfo->SetFileThumnailPath(key, record.thumbnailPath.toStdString());
      if (!record.mimeType.isEmpty()) m_pFileInfo->SetFileType(key, record.mimeType.section(QLatin1Char(';'), 0, 0).toStdString());
    }
  }
  // The too-long message shows before the elements are made; the other messages follow together in
  // one modal scope.
  if (tooLong > 0) lp::ShowPageMessage(kPathTooLongString, lp::MB_ICONEXCLAMATION);
  std::vector<CPnItemListViewElement*> made;
  if (!pending.isEmpty()) {
    setBoxVisible(QStringLiteral("DisableCom"), false);
    // New elements are filled in pick order and selected; if CreateElements fails, the registered
    // information stays without any elements.
    if (list->CreateElements(int(pending.size()), &made)) {
      for (size_t n = 0; n < made.size(); ++n) {
        fillSourceElement(pending[qsizetype(n)], made[n]);
        list->SetElementSelect(list->GetElementIndex(made[n]), true);
      }
    }
  }
  {
    ScopedModalState modal(ownerWindow());
    if (duplicates > 0) BrindleMessageBox(duplicates == 1 ? 109 : 108, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
    ShowRefusedFiles(refused, qsizetype(picked.size()));
    ShowUnusableNames(unusable);
    if (unopenable > 0) BrindleMessageBox(kCannotOpenString, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
  }
}

void CPnItemFileViewerPanel::ShowRefusedFiles(const QStringList& refused, qsizetype offered) {
  if (refused.isEmpty()) return;
  ScopedModalState modal(ownerWindow());
  // Several refused files go to the unsupported-files hook as one list text, or nowhere when that
  // hook is unset.
  if (refused.size() > 1) {
    if (lp::photoDialogs().unsupportedFiles) lp::photoDialogs().unsupportedFiles(CAddFileMsgDlg::ListText(refused));
    return;
  }
  // 110 names no file: among several offered, the one refused is named.
  const QString text = offered > 1 ? lp::resString(kCannotConvertNamedString).arg(refused.front()) : lp::resString(110);
  BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
}

// A name is usable only when localpath::shown gives it back unchanged.
bool CPnItemFileViewerPanel::IsUsableName(const QString& path) { return lp::localpath::shown(path) == path; }

void CPnItemFileViewerPanel::ShowUnusableNames(const QStringList& paths) {
  if (paths.isEmpty()) return;
  QStringList shown;
  // The message lists each name the way localpath::shown renders it.
  for (const QString& path : paths) shown << lp::localpath::shown(path);
  ScopedModalState modal(ownerWindow());
  BrindleMessageBox(pickbox::unusableNamesText(shown), QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
}

void CPnItemFileViewerPanel::AddSourceFileList(const QStringList& paths) {
  CListView* list = GetSourceList();
  if (!list) return;
  QStringList accepted, unusable;
  bool tooLong = false;
  for (const QString& path : paths) {
    // Each path is unusable, too long (261 UTF-8 bytes or more) or accepted; the too-long message
    // shows once, however many paths are too long.
    if (!IsUsableName(path)) unusable << path;
    else if (path.toUtf8().size() >= kMaxPathBytes + 1) tooLong = true;
    else accepted << path;
  }
  if (tooLong) lp::ShowPageMessage(kPathTooLongString, lp::MB_ICONEXCLAMATION);
  ShowUnusableNames(unusable);
  int duplicates = 0;
  QStringList fresh;
  for (const QString& path : accepted) {
    int matches = 0;
    for (int i = 0; i < list->GetElementCount(); ++i)
      if (list->GetElement(i)->GetName() == path) ++matches;
    // Every listed element with the same name counts as one duplicate.
    if (matches > 0) duplicates += matches;
    else fresh << path;
  }
  std::vector<CPnItemListViewElement*> made;
  if (!fresh.isEmpty() && list->CreateElements(int(fresh.size()), &made)) {
    for (size_t i = 0; i < made.size(); ++i) {
      auto* element = static_cast<CListView::CElement*>(made[i]);
      element->GetDrawModule();
      // The image index is the position among the fresh paths of this call, starting again at 0 on
      // each call.
      RegisterAddedPhoto(fresh[qsizetype(i)], int(i));
      element->SetFile(fresh[qsizetype(i)], 0, false, 0, 0);
      element->SetName(fresh[qsizetype(i)]);
      list->SetElementSelect(list->GetElementIndex(element), true);
    }
  }
  if (duplicates > 0) lp::ShowPageMessage(duplicates == 1 ? 109 : 108, lp::MB_ICONEXCLAMATION);
  UpdateItem(true);
}

void CPnItemFileViewerPanel::AddClipboardPicture() {
  CListView* list = GetSourceList();
  if (!list || !lp::photoDialogs().pasteClipboardPicture) return;
  const QString path = lp::photoDialogs().pasteClipboardPicture();
  if (path.isEmpty()) return;
  // Kept so the destructor deletes the pasted file, even when no element can be made for it.
  m_vecClipboardFiles << path;
  setBoxVisible(QStringLiteral("DisableCom"), false);
  std::vector<CPnItemListViewElement*> made;
  if (!list->CreateElements(1, &made)) return;
  auto* element = static_cast<CListView::CElement*>(made.front());
  element->GetDrawModule();
  element->SetFile(path, 0, false, 0, 0);
  element->SetName(path);
  // Registered with image index 0 after the element has been set up.
  RegisterPhotoFile(path, 0);
  list->SetElementSelect(list->GetElementIndex(element), true);
  UpdateItem(true);
}

void CPnItemFileViewerPanel::RemoveSelectedSources() {
  CListView* list = GetSourceList();
  if (!list) return;
  CRegulateElementAnime still(list, false);
  lp::WaitCursor wait;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // Last to first, so deleting an element leaves the indices still to be removed unchanged.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    CPnItemListViewElement* element = list->GetElement(*it);
    if (!element) continue;
    const std::string key = element->GetName().toStdString();
    const std::string thumbnail = m_pFileInfo->GetFileThumnailPath(key);
    // Only what the picker made in its own folders is ever deleted.
    if (m_pFileInfo->GetFileContentsType(key) == 5 && !thumbnail.empty())
      for (const auto& folder : lp::photoDialogs().pickerFolders)
        if (lp::files::isInside(thumbnail, folder)) QFile::remove(QString::fromStdString(thumbnail));
    const int removed = *it;
    m_pFileInfo->Delete(key);
    list->DeleteElement(removed);
    // Image indices above the removed position shift down by one: removing position 2 turns 3 and
    // 4 into 2 and 3.
    for (int i = 0; i < list->GetElementCount(); ++i) {
      const std::string other = list->GetElement(i)->GetName().toStdString();
      const int index = m_pFileInfo->GetImageIndex(other);
      if (index > removed) m_pFileInfo->SetImageIndex(other, index - 1);
    }
  }
  UpdateItem(true);
}

void CPnItemFileViewerPanel::rotateSelected(bool clockwise) {
  CListView* list = GetSourceList();
  if (!list) return;
  CRegulateElementAnime still(list, false);
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // The selection is cleared first, and each turned element is selected again below.
  list->SetSelectAll(false);
  for (int index : selected) {
    const QString path = list->GetElement(index)->GetName();
    // If any selected photo file (contents type 1) is gone, nothing turns and the missing-file
    // message shows.
    if (m_pFileInfo->GetFileContentsType(path.toStdString()) == 1 && !QFileInfo::exists(path)) {
      lp::ShowPageMessage(kFileMissingString, lp::MB_ICONEXCLAMATION);
      return;
    }
  }
  // The photo file never changes: the turn lives in the page's information and the thumbnail.
  for (int index : selected) {
    auto* element = list->GetPhotoElement(index);
    if (!element) continue;
    const std::string key = element->GetName().toStdString();
    const int orientation = turned(m_pFileInfo->GetFileOrientaion(key), clockwise);
    m_pFileInfo->SetFileOrientaion(key, orientation);
    fillSourceElement(element->GetName(), element);
    list->SetElementSelect(index, true);
  }
}

void CPnItemFileViewerPanel::SaveSourceList() {
  CListView* list = GetSourceList();
  if (!list) return;
  std::vector<lp::photo::SavedStill> stills;
  for (int i = 0; i < list->GetElementCount(); ++i) {
    const std::string key = list->GetElement(i)->GetName().toStdString();
    lp::photo::SavedStill s;
    s.path = key;
    s.createTime = m_pFileInfo->GetFileCreateTime(key);
    s.updateTime = m_pFileInfo->GetFileUpdateTime(key);
    s.size = m_pFileInfo->GetFileSize(key);
    // Width, height and orientation are stored in 16 bits and the contents type in 8.
    s.width = uint16_t(m_pFileInfo->GetFileWidth(key));
    s.height = uint16_t(m_pFileInfo->GetFileHeight(key));
    s.orientation = uint16_t(m_pFileInfo->GetFileOrientaion(key));
    s.contentType = uint8_t(m_pFileInfo->GetFileContentsType(key));
    // Password, object ID, thumbnail and file type are saved only for picked objects.
    if (s.contentType == 5) {
      s.password = m_pFileInfo->GetFilePassword(key);
      s.objectId = m_pFileInfo->GetFileObjectID(key);
      s.thumbnailPath = m_pFileInfo->GetFileThumnailPath(key);
      s.fileType = m_pFileInfo->GetFileType(key);
    }
    s.title = m_pFileInfo->GetFileTitle(key);
    stills.push_back(std::move(s));
  }
  const std::filesystem::path file = savedListFile();
  // Passwords are encrypted through passwordCipher; a failed save is reported, not retried.
  if (!lp::photo::saveSavedList(file, stills, passwordCipher())) lp::files::reportUnsaved("the photo list", file);
}

void CPnItemFileViewerPanel::LoadSourceList() {
  const std::filesystem::path file = savedListFile();
  // Anything but a file at the list's name would also refuse every save.
  lp::files::setAsideUnusablePrivateFile(file, "the photo list", "the list starts empty");
  std::error_code error;
  // No regular file at that path, or an error while checking, leaves the list empty.
  if (!std::filesystem::is_regular_file(file, error)) return;
  // The file stays until the close replaces it: a run that dies leaves the list of the last close.
  std::vector<lp::photo::SavedStill> stills = lp::photo::readSavedList(file, passwordCipher());
  // Records whose contents type is neither 1 nor 5 are dropped before restoring.
  lp::record::dropUnknownRecords(stills, file.string(), [](const lp::photo::SavedStill& s) {
    return s.contentType == 1 || s.contentType == 5;
  });
  addSavedStills(stills);
}

void CPnItemFileViewerPanel::addSavedStills(const std::vector<lp::photo::SavedStill>& stills) {
  CListView* list = GetSourceList();
  if (!list) return;
  QStringList restore;
  for (const lp::photo::SavedStill& s : stills) {
    const QString path = QString::fromStdString(s.path);
    const std::string& key = s.path;
    if (s.contentType == 1) {
      // A photo file that no longer exists, or that RegisterPhotoFile refuses, is left out.
      if (!QFileInfo::exists(path)) continue;
      // Checked before RegisterPhotoFile, which overwrites the stored update time with the file's
      // current one.
      const bool unchanged = lp::photo::IsUpdateTimeUnchanged(key, s.updateTime);
      if (!RegisterPhotoFile(path, 0)) continue;
      restore << path;
      if (!unchanged) continue;  // changed on disk: its fresh properties hold
    } else {
      restore << path;
      // A picked object is registered again and gets back its thumbnail, file type, object ID and
      // password.
      if (s.contentType == 5) {
        lp::PickedPhoto picked;
        picked.path = path;
        RegisterPickedObject(picked, 0);
        m_pFileInfo->SetFileThumnailPath(key, s.thumbnailPath);
        m_pFileInfo->SetFileType(key, s.fileType);
        m_pFileInfo->SetFileObjectID(key, s.objectId);
        m_pFileInfo->SetFilePassword(key, s.password);
      }
    }
    // Unchanged photos and picked objects get back their saved size, orientation and file size;
    // the saved title and times overwrite only when they are not empty.
    m_pFileInfo->SetFileWidth(key, s.width);
    m_pFileInfo->SetFileHeight(key, s.height);
    m_pFileInfo->SetFileOrientaion(key, s.orientation);
    m_pFileInfo->SetFileSize(key, s.size);
    if (!s.title.empty()) m_pFileInfo->SetFileTitle(key, s.title);
    if (!s.createTime.empty()) m_pFileInfo->SetFileCreateTime(key, s.createTime);
    if (!s.updateTime.empty()) m_pFileInfo->SetFileUpdateTime(key, s.updateTime);
  }
  if (restore.isEmpty()) return;
  setBoxVisible(QStringLiteral("DisableCom"), false);
  const int before = list->GetElementCount();
  QStringList listed;
  for (int i = 0; i < before; ++i) listed << list->GetElement(i)->GetName();
  std::vector<CPnItemListViewElement*> made;
  // Elements are made for every restored path, including paths that were already listed before
  // this call.
  if (!list->CreateElements(int(restore.size()), &made)) return;
  std::vector<CPnItemListViewElement*> duplicated;
  for (size_t i = 0; i < made.size(); ++i) {
    const QString& path = restore[qsizetype(i)];
    if (listed.contains(path)) duplicated.push_back(made[i]);
    fillSourceElement(path, made[i]);
    list->SetElementSelect(list->GetElementIndex(made[i]), true);
  }
  // Those duplicates are deleted only after all elements are filled, and a single message reports
  // them.
  for (CPnItemListViewElement* element : duplicated) list->DeleteElement(list->GetElementIndex(element));
  if (!duplicated.empty()) lp::ShowPageMessage(duplicated.size() == 1 ? 109 : 108, lp::MB_ICONEXCLAMATION);
}
