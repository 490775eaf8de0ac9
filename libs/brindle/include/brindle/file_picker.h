// Choosing files to open (the suite's own dialog, brindle/open_file_dialog.h) or a name to save
// under (the desktop's file dialog), or a fake a test installs. Paths are lp::localpath texts.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace lp {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // filter in Qt's form ("OPML FILE (*.opml);;All files (*)"). True with the chosen file's
  // full path, false when cancelled.
  virtual bool chooseOpenFile(QWidget* owner, const QString& filter, QString& path) = 0;
  // The same for a file to write; the picker asks before an existing file is chosen and adds
  // no extension of its own.
  virtual bool chooseSaveFile(QWidget* owner, const QString& filter, QString& path) = 0;
  // Several files to open, in the order the dialog gives them; true when at least one was
  // chosen. firstFolder: where a dialog never used before opens (the user's videos, say). A
  // picker that takes one file at a time gives that one.
  virtual bool chooseOpenFiles(QWidget* owner, const QString& filter, [[maybe_unused]] const QString& firstFolder,
                               QStringList& paths) {
    QString path;
    if (!chooseOpenFile(owner, filter, path)) return false;
    paths = QStringList{path};
    return true;
  }
};

// The picker in use: the real one unless a test installed another.
FilePicker& filePicker();
// Installs a picker; null puts the real one back. Not owned.
void setFilePicker(FilePicker* picker);

}  // namespace lp
