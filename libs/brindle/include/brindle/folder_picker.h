// Choosing a folder: the desktop's folder dialog, or a fake a test installs.
#pragma once

#include <QString>

class QWidget;

namespace lp {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the picker over owner; true with the chosen folder, false when cancelled.
  virtual bool chooseFolder(QWidget* owner, const QString& title, QString& folder) = 0;
};

// The picker in use: the real one unless a test installed another.
FolderPicker& folderPicker();
// Installs a picker; null puts the real one back. Not owned.
void setFolderPicker(FolderPicker* picker);

}  // namespace lp
