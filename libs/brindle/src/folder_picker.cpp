/*
 * Supplies the folder picker in use: one that wraps QFileDialog's existing-folder dialog, unless
 * setFolderPicker installed another. An installed picker is not owned, and null puts the desktop
 * one back.
 */
#include "brindle/folder_picker.h"

#include <QFileDialog>

namespace lp {

namespace {

class DesktopFolderPicker : public FolderPicker {
 public:
  bool chooseFolder(QWidget* owner, const QString& title, QString& folder) override {
    const QString chosen = QFileDialog::getExistingDirectory(owner, title);
    // An empty result means cancel; folder keeps its old value.
    if (chosen.isEmpty()) return false;
    folder = chosen;
    return true;
  }
};

FolderPicker* installedPicker = nullptr;

}  // namespace

FolderPicker& folderPicker() {
  static DesktopFolderPicker desktop;
  return installedPicker ? *installedPicker : desktop;
}

void setFolderPicker(FolderPicker* picker) { installedPicker = picker; }

}  // namespace lp
