// Helpers shared by the pages, dialogs and the drive scan. Drives are the lettered removable
// drives of lp::drives; camera (DCF) paths are judged on "<letter>:" followed by the path
// relative to the drive's mount root.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "brindle/message_box.h"  // kLumaportCaption

namespace lp {
class DesktopOpener;
}

// Feed text.
void ReplaceFeedLineBreaks(QString& text);
void StripHtmlTags(QString& text);
void HtmlToPlainText(QString& text);
void HtmlToPlainText(std::string& utf8);

// Drives.
bool IsDriveAvailable(char letter);
int GetRemovableMediaState(int driveIndex);  // 2 with a medium present, else 0
unsigned GetRemovableDriveMask();             // bit n for drive index n (2..25)
// Whether a file or folder exists. "X:…" (either slash) is looked up below the drive's mount
// root; an unknown letter shows message 117 and answers false. A trailing slash is ignored.
bool IsPathPresent(const QString& path);

// Camera file names.
bool IsDcfPhotoPath(const QString& path);
bool IsDcfFileTitle(int number, const QString& title);
bool IsDcfNumberDuplicated(const QString& path);

// Folders offered as a save folder. A drive root is "/" or a mount point. A folder is usable
// when every user may reach it (search permission on it and on each folder above it) and
// read it.
bool IsDriveRoot(const std::string& path);
bool IsFolderUsable(const std::string& path);

// A list of files deleted together.
class CDeleteFileList {
 public:
  void AddPath(const QString& path, bool readOnly);
  void AddFile(const QString& path);
  void AddDcfFileGroup(const QString& path);
  // 0 when done (or nothing to do, or the user cancelled); 5 access denied or read-only
  // medium, 32 in use, 2 not found, 17 the trash lies on another mount of the same volume
  // (a bind mount), 31 any other failure.
  // Files on removable drives are deleted for good; files on the PC go to the trash.
  int DeleteFiles(QObject* owner);

  const QStringList& paths() const { return m_paths; }
  bool hasReadOnly() const { return m_hasReadOnly; }

 private:
  QStringList m_paths;
  bool m_hasReadOnly = false;
};

// Opens a file with its program; shows why when it cannot.
bool ShellOpenFile(const QString& path);
// Whether the desktop has a default application for the type of the file's name; empty while
// the desktop is still being asked (off this thread). Never waits.
std::optional<bool> IsRegisteredExtension(const QString& path);
// The desktop both use: the system's unless a test installed another (null: back).
void SetDocumentOpener(lp::DesktopOpener* opener);

// True when this process may write the machine store (so what it unlocks never fails).
bool IsUserAdmin();

// Byte-limited texts: the cut never splits a UTF-8 character, so it may keep a few bytes more.
bool IsShiftJisLeadByte(unsigned char byte);
void TruncateWithEllipsis(std::string& text, size_t n);

// Result-code messages of the video and photo conversion libraries.
int MovieErrorStringId(int code);
int StillErrorStringId(int code);
// reason, when not empty, follows the code's text in the box (why a save folder was refused).
void ShowMovieError(int code, const std::string& reason = {});
void ShowStillError(int code);
