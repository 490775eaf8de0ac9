// The content picker: the records of chosen items and the dialog that chooses them. The video
// page opens it for videos and the photo page for photos; on this platform the real picker is
// the desktop's file dialog, so every item it gives is a local file (kind 1) without attribute;
// a name it cannot take (typed into the dialog) is named to the user, never dropped silently.
// Tests install a recording picker that hands out records of every kind.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileprops/FileInfo.h"

class QWidget;

namespace pickbox {

// What the picker knows of an item beyond its file. An empty text is an absent one. Times are
// local wall-clock times in fileprops::FileTime units (read as they stand, never converted).
struct ContentAttribute {
  std::string title;
  fileprops::FileTime captureTime = 0;
  std::string fileType;  // "video/mp4;codecs=..." : the part before the first ';' counts
  std::string videoCodec, audioCodec;
  int64_t durationMs = 0;
  int32_t audioBitRate = 0, videoBitRate = 0;
  double frameRate = 0;
  std::string objectId;
  std::string protection;  // the item's password text
  std::string startTimeText;
  int32_t width = 0, height = 0;
  std::string thumbnailPath;  // a picture file the picker made for the item
};

// Item kinds: 1, 2, 8 video files; 3, 4 TV-software capsules; 5, 6, 7 protected or streamed
// contents; 9 recordings.
struct FileType {
  std::string path;  // empty: the item has no file
  std::string url;
  int32_t kind = 1;
  fileprops::FileTime created = 0, written = 0;
  int64_t size = 0;
  std::optional<ContentAttribute> attribute;
};

// What the picker offers: OpenDialog's argument.
enum PickerContent : int { kPickVideos = 0, kPickPhotos = 1 };

class QuillDialog {
 public:
  virtual ~QuillDialog() = default;
  // Shows the picker modally; the number of chosen items (0 when cancelled).
  virtual int OpenDialog(int content) = 0;
  // The chosen items in the picker's order (the copies are the caller's).
  virtual std::vector<FileType> GetSelectedList() = 0;
};

// The picker the pages open: the desktop's file dialog over owner, unless a test installed a
// maker (setQuillDialogMaker; an empty one puts the real picker back).
std::unique_ptr<QuillDialog> makeQuillDialog(QWidget* owner);
void setQuillDialogMaker(std::function<std::unique_ptr<QuillDialog>()> maker);

// The record of one local file: kind 1, its path, size and times (local wall-clock); nullopt
// when the file cannot be read.
std::optional<FileType> fileRecord(const QString& path);

// What the desktop's file dialog gave, split into the records of the files taken and the names
// refused (a typed name of no readable file: missing, a folder, a FIFO), in the dialog's order.
// A name Qt gave with U+FFFD for bytes that are no UTF-8 is the file its folder holds under
// that shown name; where none or several are, the name is unusable: the file must be renamed.
struct ChosenFiles {
  std::vector<FileType> records;
  QStringList refused;
  QStringList unusable;
};
ChosenFiles takeChosenFiles(const QStringList& names);
// The notice naming the refused names, one a line (empty when none was refused).
QString refusedNamesText(const QStringList& refused);
// The notice naming the unusable names and asking to rename them (empty when there is none).
QString unusableNamesText(const QStringList& unusable);

}  // namespace pickbox
