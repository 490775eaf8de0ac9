// The main program's command line: which switch it carries, its argument and its files.
// The program's argv replaces the Windows command-line string.
#pragma once

#include <QString>
#include <QStringList>

namespace lp::startup {

enum class StartSwitch {
  None,       // no switch: every argument is a file
  NoStart,    // "/n": message 113, start-up ends
  CachedUrl,  // "/c": one file named by a "file://" URL
  FileList,   // "/m": the rest are files
  Skip,       // "/s": the rest is dropped
  Uninstall,  // "/uninstall": start-up ends at once
  CaptureIds, // "/g": the command-line conversion dialog
  Video,      // "/video": start on the video page
  Photo,      // "/photo": start on the photo page
};

// What start-up does with the command line.
struct StartRequest {
  StartSwitch kind = StartSwitch::None;
  // "/g": the rest of the arguments joined by blanks.
  QString argument;
  // The files, absolute paths, in order.
  QStringList files;
  // The main window is built with the file list even when it came out empty ("/c").
  bool withFileList = false;
  // The page to start on (g_StartPanel): 1 video, 2 photo, 3 the stored one.
  int startPanel = 3;
  // A message shown before start-up ends (0: none).
  int messageId = 0;
  // Start-up ends here (after the message, if any).
  bool end = false;
};

// The string shown for "/n" and for a "/c" URL that names no local file.
inline constexpr int kIdsCannotStart = 113;

// Reads argv without the program name. A switch counts only as the exact first argument;
// otherwise every argument is one file, made absolute against currentDir.
StartRequest ParseCommandLine(const QStringList& args, const QString& currentDir);

// Appends the tokens of text: blank-separated runs, or the text between double quotes (an
// unclosed quote runs to the end).
void SplitCommandLine(const QString& text, QStringList& tokens);

// The local path of a "file://" URL: "%XX" decoded as bytes (UTF-8), a '%' without two hex
// digits kept; the '/' after "file://" stays (an absolute path). False when the text is no
// "file:///" URL or decodes to a NUL.
bool FileUrlToPath(const QString& url, QString& path);

}  // namespace lp::startup
