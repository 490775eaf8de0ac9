/*
 * Helpers for pages that work on drive-letter paths over mounted file systems: they turn feed HTML
 * into plain text, map drive letters to mount roots through lp::drives, recognise camera-folder
 * (DCF) photo paths and their sibling files, and delete files. CDeleteFileList collects paths
 * through AddFile or AddDcfFileGroup, then DeleteFiles asks once about read-only entries, deletes
 * in insertion order and stops at the first failure. Files on no lettered drive go to the
 * freedesktop trash, while files on a lettered drive are unlinked outright. Failures come back as
 * small codes from errorCode, and the error dialogs map library result codes to resource string
 * ids.
 */
#include "drive_helpers/drive_helpers.h"

#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "platform/drive_table.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/shared_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

// Raw line breaks are dropped before each <br> becomes CRLF, so only the markup decides where
// lines break; e.g. "a\n<br>b" becomes "a\r\nb".
void ReplaceFeedLineBreaks(QString& text) {
  text.remove(QLatin1Char('\n'));
  text.remove(QLatin1Char('\r'));
  text.replace(QLatin1String("<br>"), QLatin1String("\r\n"));
}

// Removes every <...> tag in place, scanning from p, the position where the last removal happened.
// Text before an unmatched '>' goes with it, and an unmatched '<' cuts off everything from it on.
// Examples: "a<b>c" loses "<b>" with p left at 1, giving "ac"; "x<i>y>z" gives "z"; "a<b" gives
// "a".
void StripHtmlTags(QString& text) {
  // Without any '<' the text is left as it is, so a text holding only stray '>' keeps them.
  if (text.isEmpty() || !text.contains(QLatin1Char('<'))) return;
  qsizetype p = 0;
  while (true) {
    const qsizetype close = text.indexOf(QLatin1Char('>'), p);
    const qsizetype open = text.indexOf(QLatin1Char('<'), p);
    if (close < 0 && open < 0) return;
    if (close >= 0 && (open < 0 || close < open)) {
      text.remove(p, close - p + 1);  // a stray '>' takes the text before it along
      continue;
    }
    const qsizetype end = text.indexOf(QLatin1Char('>'), open + 1);
    if (end < 0) {
      text.truncate(open);
      return;
    }
    text.remove(open, end - open + 1);
    p = open;
  }
}

// Line breaks come first: the <br> tags must become CRLF before the tag stripper would drop them.
void HtmlToPlainText(QString& text) {
  ReplaceFeedLineBreaks(text);
  StripHtmlTags(text);
}

// Goes through QString so the UTF-8 text is handled as characters, then is written back as UTF-8.
void HtmlToPlainText(std::string& utf8) {
  QString text = QString::fromStdString(utf8);
  HtmlToPlainText(text);
  utf8 = text.toStdString();
}

namespace {

bool asciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool asciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
// The characters allowed in the free parts of DCF folder and file names: ASCII letters, digits and
// underscore.
bool dcfChar(QChar c) { return asciiLetter(c) || asciiDigit(c) || c == QLatin1Char('_'); }
bool slash(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// The message box runs inside a ScopedModalState that lasts for the dialog's lifetime, with the
// exclamation icon.
void showError(const QString& text) {
  ScopedModalState modal(nullptr);
  BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
}

void showError(int stringId) { showError(lp::resString(stringId)); }

// A letter counts as present only when lp::drives knows a root for it and statvfs succeeds on that
// root; the root is returned then, else nullopt.
std::optional<fs::path> mediaRoot(char letter) {
  fs::path root = lp::drives::rootOf(letter);
  if (root.empty()) return std::nullopt;
  struct statvfs st {};
  if (statvfs(root.c_str(), &st) != 0) return std::nullopt;
  return root;
}

// A path as the camera rules see it: "E:/" and the part below the drive's mount root. A path
// already written with a letter stays as it is.
struct DcfView {
  // The path with letter, ':' and a slash in front; a converted native path uses '/' throughout.
  QString form;
  // The drive's mount root; empty when a lettered path names a letter with no root.
  fs::path root;
};

// A path already starting with a letter, ':' and a slash is kept verbatim, together with that
// letter's root. Otherwise the native path is mapped to its drive letter and the part below the
// root follows "X:/". Example: with E mounted at /media/card,
// "/media/card/DCIM/100ABCDE/ABCD0001.JPG" gives form "E:/DCIM/100ABCDE/ABCD0001.JPG". A path on
// no lettered drive gives nullopt.
std::optional<DcfView> dcfView(const QString& path) {
  if (path.size() >= 3 && asciiLetter(path[0]) && path[1] == QLatin1Char(':') && slash(path[2])) {
    fs::path root = lp::drives::rootOf(path[0].toLatin1());
    return DcfView{path, root};
  }
  const fs::path native = path.toStdString();
  const char letter = lp::drives::letterOf(native);
  if (!letter) return std::nullopt;
  const fs::path root = lp::drives::rootOf(letter);
  const fs::path relative = native.lexically_normal().lexically_relative(root.lexically_normal());
  return DcfView{QString(QLatin1Char(letter)) + QStringLiteral(":/") +
                     QString::fromStdString(relative.generic_string()),
                 root};
}

// Checks the exact 29-character layout "X:/DCIM/NNNxxxxx/xxxxNNNN.JPG": a folder number 100 to 999
// (first digit not 0), five name characters, a four-character file prefix and a file number 0001
// to 9999, with DCIM and JPG in any letter case and either kind of slash. Example:
// "E:/DCIM/100ABCDE/ABCD0042.JPG" passes, and "E:/DCIM/099ABCDE/ABCD0042.JPG" fails at the folder
// number.
bool isDcfForm(const QString& p) {
  if (p.size() != 29) return false;
  if (!asciiLetter(p[0]) || p[1] != QLatin1Char(':') || !slash(p[2])) return false;
  if (p.mid(3, 4).compare(QLatin1String("DCIM"), Qt::CaseInsensitive) != 0 || !slash(p[7]))
    return false;
  for (int i = 8; i <= 10; ++i)
    if (!asciiDigit(p[i])) return false;
  if (p[8] == QLatin1Char('0')) return false;
  for (int i = 11; i <= 15; ++i)
    if (!dcfChar(p[i])) return false;
  if (!slash(p[16])) return false;
  for (int i = 17; i <= 20; ++i)
    if (!dcfChar(p[i])) return false;
  for (int i = 21; i <= 24; ++i)
    if (!asciiDigit(p[i])) return false;
  if (p.mid(21, 4).toInt() == 0) return false;
  return p[25] == QLatin1Char('.') && p.mid(26, 3).compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0;
}

// The native folder of a DCF path (its first 16 characters).
fs::path dcfFolder(const DcfView& v) {
  // Built from root plus the DCIM and folder-name parts, so the slash kind in the form doesn't
  // matter; the DCIM spelling is taken as the path writes it.
  return v.root / v.form.mid(3, 4).toStdString() / v.form.mid(8, 8).toStdString();
}

// Stops quietly at the first error, so a missing or unreadable folder gives an empty or partial
// list.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  return entries;
}

// Read-only as the file's attributes say (no write bit, which root's access() would ignore), or
// not writable by us.
bool readOnly(const QString& path) {
  const std::string file = path.toStdString();
  struct stat st {};
  // A file that lstat can't find counts as writable; lstat reads a symlink's own mode, not its
  // target's.
  if (lstat(file.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 || access(file.c_str(), W_OK) != 0;
}

// Folds errno values into the small result codes the deletion returns: 0 for success, one code
// each for the permission, busy, not-found and cross-device groups, and 31 for the rest, which
// moveToTrash also returns when it runs out of names.
int errorCode(int error) {
  switch (error) {
    case 0: return 0;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBUSY:
    case ETXTBSY: return 32;
    case ENOENT:
    case ENOTDIR: return 2;
    case EXDEV: return 17;
    default: return 31;
  }
}

// The top folder of the volume that holds path: the last parent on the same device.
fs::path volumeTop(const fs::path& path, dev_t device) {
  fs::path top = path;
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    // A parent that can't be stat'ed also ends the climb, leaving the last folder confirmed on the
    // device.
    if (stat(p.c_str(), &st) != 0 || st.st_dev != device) break;
    top = p;
    // The root ends the climb, since its parent_path is the root again and the loop would
    // otherwise never stop.
    if (p == p.root_path()) break;
  }
  return top;
}

}  // namespace

// True for a path that resolves, with symlinks and ".." followed, to the file system root or to
// any mount point in the process's mountinfo. An empty path or an error while resolving gives
// false.
bool IsDriveRoot(const std::string& path) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (path.empty() || ec) return false;
  if (folder == folder.root_path()) return true;
  for (const lp::drives::MountEntry& mount : lp::drives::readMountTable("/proc/self/mountinfo")) {
    if (mount.mountPoint == folder) return true;
  }
  return false;
}

// A folder counts as usable when others may read and enter it and may enter every folder above it,
// up to the root. Only the "other" permission bits are checked, not the caller's own access.
// Example: /home/u/pics with mode 0755 under a 0700 /home/u is rejected.
bool IsFolderUsable(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path folder = fs::absolute(path, ec).lexically_normal();
  struct stat st {};
  if (ec || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  // The path is absolute and lexically normal, so the climb reaches root_path, which ends it with
  // true.
  for (fs::path above = folder.parent_path(); ; above = above.parent_path()) {
    if (stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (above == above.root_path()) return true;
  }
}

namespace {

// The freedesktop trash: the home trash for files on the home's volume, else
// "<volume top>/.Trash-<uid>" (paths in its records relative to the top). The record is
// written first, so a failed move leaves nothing behind once the record is removed again.
int moveToTrash(const fs::path& absolute) {
  // The file's folder is opened once; the file is then named relative to that descriptor for both
  // the fstatat and the final rename.
  const lp::shared::CheckedFolder folder = lp::shared::openFolderOf(absolute);
  if (!folder.valid()) return errorCode(errno);
  const std::string base = absolute.filename().string();
  struct stat fileStat {};
  // AT_SYMLINK_NOFOLLOW: a symlink is trashed as the link itself, and its own device decides which
  // trash is used.
  if (fstatat(folder.fd(), base.c_str(), &fileStat, AT_SYMLINK_NOFOLLOW) != 0) return errorCode(errno);

  fs::path trash = lp::paths::home() / ".local" / "share" / "Trash";
  fs::path recorded = absolute;
  if (!lp::paths::ensureFolder(trash / "files") || !lp::paths::ensureFolder(trash / "info"))
    return errorCode(errno);
  struct stat trashStat {};
  if (stat(trash.c_str(), &trashStat) != 0) return errorCode(errno);
  // On another device a rename into the home trash would fail, so the trash at the top of the
  // file's volume is used and its record holds the path relative to that top.
  if (trashStat.st_dev != fileStat.st_dev) {
    const fs::path top = volumeTop(absolute.parent_path(), fileStat.st_dev);
    trash = top / (".Trash-" + std::to_string(getuid()));
    recorded = absolute.lexically_relative(top);
    // Anyone who may write the volume's top (/tmp, say) could have planted that name as a
    // link to a folder of theirs, which would then receive the file.
    if (!lp::paths::ensureOwnPrivateFolder(trash) || !lp::paths::ensureFolder(trash / "files") ||
        !lp::paths::ensureFolder(trash / "info"))
      return errorCode(errno);
  }
  const lp::Fd trashFiles(open((trash / "files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!trashFiles.valid()) return errorCode(errno);
  // Percent-encoded with '/' kept; recorded is absolute for the home trash and relative for a
  // volume trash.
  const QByteArray url =
      QUrl::toPercentEncoding(QString::fromStdString(recorded.string()), "/");
  const QByteArray info = "[Trash Info]\nPath=" + url + "\nDeletionDate=" +
                          QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
  // Tries base, then base.2, base.3 and so on up to base.9999; the O_EXCL create of the record
  // claims a name, and a record already there moves on to the next.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path infoFile = trash / "info" / (name + ".trashinfo");
    int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errorCode(errno);
    }
    const bool written = lp::files::writeAll(fd, std::string_view(info.data(), info.size()));
    close(fd);
    // renameNoReplace fails with EEXIST when files/ already holds that name; the record is then
    // removed and the next name is tried.
    if (written && lp::files::renameNoReplace(folder.fd(), base.c_str(), trashFiles.get(), name.c_str()))
      return 0;
    // A failed write counts as EIO; errno is kept before unlink can change it.
    const int error = written ? errno : EIO;
    unlink(infoFile.c_str());
    if (error != EEXIST) return errorCode(error);
  }
  // All 9999 names were taken.
  return 31;
}

// Returns 0 or an errorCode value; files on no lettered drive go to the trash, and files on a
// lettered drive are unlinked through their opened folder.
int deleteOne(const QString& path) {
  std::error_code ec;
  const fs::path file = fs::absolute(path.toStdString(), ec).lexically_normal();
  if (ec) return errorCode(ec.value());
  if (lp::drives::letterOf(file) == 0) return moveToTrash(file);
  // Trash on a card frees no space.
  const lp::shared::CheckedFolder folder = lp::shared::openFolderOf(file);
  if (!folder.valid()) return errorCode(errno);
  // unlinkat with flag 0 removes only non-folders; a folder gives an error code.
  return unlinkat(folder.fd(), file.filename().c_str(), 0) == 0 ? 0 : errorCode(errno);
}

}  // namespace

// Only ASCII letters are tried, and the drive must have a root that statvfs can read.
bool IsDriveAvailable(char letter) {
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return false;
  return mediaRoot(letter).has_value();
}

// Index 0 is A; an index out of range or an absent drive gives 0, and a present drive gives 2.
int GetRemovableMediaState(int driveIndex) {
  if (driveIndex < 0 || driveIndex > 25) return 0;
  return mediaRoot(static_cast<char>('A' + driveIndex)) ? 2 : 0;
}

// One trailing slash is dropped from paths longer than three characters, so "E:/" keeps its slash
// and "E:/DCIM/" loses it. A lettered path ("E:", or "E:" plus a slash) is rebuilt on the drive's
// mount root with backslashes turned into '/'. An unknown letter shows a message box and gives
// false. Any other path is stat'ed as given.
bool IsPathPresent(const QString& given) {
  if (given.isEmpty()) return false;
  const QString path = given.size() > 3 && slash(given.back()) ? given.chopped(1) : given;
  fs::path native = path.toStdString();
  if (path.size() >= 2 && asciiLetter(path[0]) && path[1] == QLatin1Char(':') &&
      (path.size() == 2 || slash(path[2]))) {
    const fs::path root = lp::drives::rootOf(path[0].toLatin1());
    if (root.empty()) {
      ScopedModalState modal(nullptr);
      BrindleMessageBox(117, QString::fromLatin1(kLumaportCaption), lp::MB_OK);
      return false;
    }
    QString below = path.mid(3);
    below.replace(QLatin1Char('\\'), QLatin1Char('/'));
    native = root / below.toStdString();
  }
  struct stat st {};
  return stat(native.c_str(), &st) == 0;
}

unsigned GetRemovableDriveMask() {
  // The table reads nothing unless the mount table changed; only its drives are looked at.
  const uint32_t present = lp::drives::DriveTable::process().mask();
  unsigned mask = 0;
  // Starts at index 2, so A and B never appear in the mask; each drive the table lists must also
  // pass the statvfs check of GetRemovableMediaState.
  for (int index = 2; index <= 25; ++index)
    if ((present & (1u << index)) && GetRemovableMediaState(index) != 0) mask |= 1u << index;
  return mask;
}

// Only the layout is checked, with the path written with a letter or mapped to one; whether the
// file exists is not.
bool IsDcfPhotoPath(const QString& path) {
  std::optional<DcfView> v = dcfView(path);
  return v && isDcfForm(v->form);
}

// title must be four DCF characters then four digits whose value equals number. Example: for
// number 42, "ABCD0042" and "XY_Z0042" match, but "ABCD042A" does not.
bool IsDcfFileTitle(int number, const QString& title) {
  if (title.size() != 8) return false;
  for (int i = 0; i < 4; ++i)
    if (!dcfChar(title[i])) return false;
  for (int i = 4; i < 8; ++i)
    if (!asciiDigit(title[i])) return false;
  return title.mid(4, 4).toInt() == number;
}

// True when the DCF number of path isn't unique on the card. Either two entries under a DCIM
// folder start with the same three-digit folder number (e.g. 100ABCDE and 100FGHIJ), or the
// photo's folder holds two .JPG files with its file number (e.g. ABCD0042.JPG and WXYZ0042.JPG).
// Paths not in DCF form, or on a drive without a root, give false.
bool IsDcfNumberDuplicated(const QString& path) {
  std::optional<DcfView> v = dcfView(path);
  if (!v || !isDcfForm(v->form) || v->root.empty()) return false;
  const QString dirNumber = v->form.mid(8, 3);
  int count = 0;
  // The card's DCIM folder in whatever letter case it has (a case-sensitive card may even
  // hold several spellings; each counts).
  for (const fs::directory_entry& dcim : entriesOf(v->root)) {
    const QString dcimName = QString::fromStdString(dcim.path().filename().string());
    if (dcimName.compare(QLatin1String("DCIM"), Qt::CaseInsensitive) != 0) continue;
    for (const fs::directory_entry& e : entriesOf(dcim.path())) {
      const QString name = QString::fromStdString(e.path().filename().string());
      if (name.size() == 8 && name.left(3) == dirNumber && ++count == 2) return true;
    }
  }
  const int fileNumber = v->form.mid(21, 4).toInt();
  // The count starts again, so folder duplicates and file duplicates are counted separately.
  count = 0;
  // The folder is read as dcfFolder spells it, so on a case-sensitive card only that DCIM spelling
  // is searched for files.
  for (const fs::directory_entry& e : entriesOf(dcfFolder(*v))) {
    const QString name = QString::fromStdString(e.path().filename().string());
    if (name.size() == 12 && name[8] == QLatin1Char('.') &&
        name.mid(9).compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0 &&
        IsDcfFileTitle(fileNumber, name.left(8)) && ++count == 2)
      return true;
  }
  return false;
}

// One read-only path is enough to make DeleteFiles ask for confirmation once for the whole list.
void CDeleteFileList::AddPath(const QString& path, bool readOnlyFlag) {
  m_paths.append(path);
  if (readOnlyFlag) m_hasReadOnly = true;
}

// A path that lstat can't find is skipped without a message.
void CDeleteFileList::AddFile(const QString& path) {
  struct stat st {};
  if (lstat(path.toStdString().c_str(), &st) != 0) return;
  AddPath(path, readOnly(path));
}

// For a DCF photo with a unique number, queues every entry in its folder whose stem carries the
// same file number, whatever its extension or prefix; e.g. ABCD0042.JPG together with
// ABCD0042.THM. Anything else, a duplicated number included, falls back to the single file.
void CDeleteFileList::AddDcfFileGroup(const QString& path) {
  std::optional<DcfView> v = dcfView(path);
  if (!v || !isDcfForm(v->form) || v->root.empty() || IsDcfNumberDuplicated(path)) {
    AddFile(path);
    return;
  }
  const int fileNumber = v->form.mid(21, 4).toInt();
  const fs::path folder = dcfFolder(*v);
  for (const fs::directory_entry& e : entriesOf(folder)) {
    const QString title = QString::fromStdString(e.path().stem().string());
    if (IsDcfFileTitle(fileNumber, title)) {
      const QString file = QString::fromStdString(e.path().string());
      AddPath(file, readOnly(file));
    }
  }
}

// With any read-only entry, one OK/Cancel box comes first, and Cancel returns 0 with the list
// kept. During deletion the owner, when given, is disabled through its "enabled" property.
// Deletion runs in insertion order and stops at the first failure, whose code is returned. After
// any attempt the list and its read-only mark are cleared.
int CDeleteFileList::DeleteFiles(QObject* owner) {
  if (m_paths.isEmpty()) return 0;
  if (m_hasReadOnly) {
    int answer;
    {
      // The modal state ends with this block, before any file is deleted.
      ScopedModalState modal(owner);
      answer = BrindleMessageBox(256, QString::fromLatin1(kLumaportCaption),
                                 lp::MB_OKCANCEL | lp::MB_ICONEXCLAMATION, owner);
    }
    if (answer != lp::IDOK) return 0;
  }
  if (owner) owner->setProperty("enabled", false);
  int result = 0;
  for (const QString& path : m_paths)
    if ((result = deleteOne(path)) != 0) break;
  if (owner) owner->setProperty("enabled", true);
  m_paths.clear();
  m_hasReadOnly = false;
  return result;
}


namespace {
// Null means the system desktop opener; SetDocumentOpener installs another one, and null brings
// back the default.
lp::DesktopOpener* g_documentOpener = nullptr;
lp::DesktopOpener& documentOpener() { return g_documentOpener ? *g_documentOpener : lp::systemDesktopOpener(); }
}  // namespace

void SetDocumentOpener(lp::DesktopOpener* opener) { g_documentOpener = opener; }

// The opener's answer is passed through, nullopt included.
std::optional<bool> IsRegisteredExtension(const QString& path) { return documentOpener().hasDefaultApplication(path.toStdString()); }

// Checks existence, then readability, then opens, so the error shown matches the first step that
// failed; an opener failure is read from errno. ECANCELED shows nothing, and any errno not listed
// gets the general message.
bool ShellOpenFile(const QString& path) {
  const std::string file = path.toStdString();
  int error = 0;
  if (access(file.c_str(), F_OK) != 0)
    error = errno;
  else if (access(file.c_str(), R_OK) != 0)
    error = errno;
  else if (documentOpener().openDocument(file))
    return true;
  else
    error = errno;
  int stringId = 260;
  switch (error) {
    case ENOENT:
    case ENOTDIR: stringId = 174; break;
    case EACCES:
    case EPERM:
    case EBUSY: stringId = 261; break;
    case ENOMEM: stringId = 180; break;
    case ENOEXEC:
    case ENOSYS: stringId = 262; break;
    case ECANCELED: return false;
    default: break;
  }
  showError(stringId);
  return false;
}

// Root always counts. Without a relocation root no one else does; with one, a user who can write
// the machine store file, or the nearest existing folder above it when the file is missing, counts
// as admin.
bool IsUserAdmin() {
  if (geteuid() == 0) return true;
  if (lp::paths::relocationRoot().empty()) return false;
  // A relocated machine store that belongs to the user: writable, or creatable below the
  // nearest folder that exists.
  fs::path p = lp::paths::machineStoreFile();
  std::error_code ec;
  if (fs::exists(p, ec)) return access(p.c_str(), W_OK) == 0;
  while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
  return !p.empty() && access(p.c_str(), W_OK) == 0;
}

// A byte in 0x81-0x9F or 0xE0-0xFC starts a two-byte Shift JIS character.
bool IsShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Texts of at most n bytes are untouched. Otherwise the cut advances by whole UTF-8 sequences,
// sized from each lead byte, until at least n bytes are covered, so no character is split, and
// "..." is appended. When the last character reaches the end, the text stays whole. Example: n = 4
// on "abc" plus a three-byte character plus "d" stops at 6 and gives those six bytes followed by
// "...".
void TruncateWithEllipsis(std::string& text, size_t n) {
  if (text.size() <= n) return;
  size_t pos = 0;
  while (pos < n) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t step = 1;
    if (c >= 0xF0)
      step = 4;
    else if (c >= 0xE0)
      step = 3;
    else if (c >= 0xC0)
      step = 2;
    pos += step;
  }
  if (pos < text.size()) text = text.substr(0, pos) + "...";
}

namespace {
// The texts both libraries' result codes share; each library has its own text for the rest.
int sharedErrorStringId(int code, int otherwise) {
  switch (code) {
    case 1: return 117;
    case 3: return 116;
    case 4: return 118;
    case 5: return 174;
    case 6: return 180;
    case 7: return 119;
    case 9: return 269;
    default: return otherwise;
  }
}
}  // namespace

// Result 14 has a text only movies use; codes not shared fall back to 128.
int MovieErrorStringId(int code) { return code == 14 ? 272 : sharedErrorStringId(code, 128); }

int StillErrorStringId(int code) {
  // The photo library's 11: the card's camera folders are numbered up to 999 and none can follow.
  constexpr int kNoFolderNumberCode = 11, kNoFolderNumberString = 15796;
  return code == kNoFolderNumberCode ? kNoFolderNumberString : sharedErrorStringId(code, 118);
}

// A non-empty reason follows the message after a blank line.
void ShowMovieError(int code, const std::string& reason) {
  const QString text = lp::resString(MovieErrorStringId(code));
  showError(reason.empty() ? text : text + QStringLiteral("\n\n") + QString::fromStdString(reason));
}

void ShowStillError(int code) { showError(StillErrorStringId(code)); }
