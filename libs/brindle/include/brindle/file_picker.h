// Choosing files: the desktop's modal multi-selection file dialog, or a fake a test installs.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace lp {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows the picker over owner with a name filter ("Videos (*.mp4 *.avi)"); true with the
  // chosen files in the order the dialog gives them, false when cancelled or nothing chosen.
  virtual bool chooseFiles(QWidget* owner, const QString& title, const QString& filter, QStringList& files) = 0;
};

// The picker in use: the real one unless a test installed another.
FilePicker& filePicker();
// Installs a picker; null puts the real one back. Not owned.
void setFilePicker(FilePicker* picker);

}  // namespace lp
