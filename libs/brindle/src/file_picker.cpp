/*
 * Supplies the file picker the program uses: the desktop one unless setFilePicker installed
 * another, which is not owned (null puts the desktop one back). Choosing files to open goes
 * through the suite's OpenFileDialog, which runs modally; choosing a name to save under goes
 * through QFileDialog. Each method leaves its output untouched and returns false when the user
 * cancels.
 */
#include "brindle/file_picker.h"

#include "brindle/open_file_dialog.h"

#include <QFileDialog>

namespace lp {

namespace {

// Files to open through the suite's own dialog, which lists names that are no UTF-8; a name to
// save under is typed, so Qt's dialog serves there.
class DesktopFilePicker : public FilePicker {
 public:
  bool chooseOpenFile(QWidget* owner, const QString& filter, QString& path) override {
    QStringList paths;
    // chooseToOpen returns true only with a list that is not empty, so paths has a front here.
    if (!chooseToOpen(owner, filter, OpenFileDialog::Choice::OneFile, paths)) return false;
    path = paths.front();
    return true;
  }
  bool chooseSaveFile(QWidget* owner, const QString& filter, QString& path) override {
    // No caption and no start folder are passed. An empty name means the dialog was cancelled.
    const QString chosen = QFileDialog::getSaveFileName(owner, {}, {}, filter);
    if (chosen.isEmpty()) return false;
    path = chosen;
    return true;
  }
  bool chooseOpenFiles(QWidget* owner, const QString& filter, const QString& firstFolder, QStringList& paths) override {
    return chooseToOpen(owner, filter, OpenFileDialog::Choice::Files, paths, firstFolder);
  }

 private:
  static bool chooseToOpen(QWidget* owner, const QString& filter, OpenFileDialog::Choice choice, QStringList& paths,
                           const QString& firstFolder = {}) {
    OpenFileDialog dialog(owner, filter, choice, firstFolder);
    // An accepted dialog with no path counts as a cancel, and paths is left as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.chosenPaths().isEmpty()) return false;
    paths = dialog.chosenPaths();
    return true;
  }
};

// Not owned: whoever installs a picker keeps it alive while it is installed.
FilePicker* installedPicker = nullptr;

}  // namespace

FilePicker& filePicker() {
  static DesktopFilePicker desktop;
  return installedPicker ? *installedPicker : desktop;
}

void setFilePicker(FilePicker* picker) { installedPicker = picker; }

}  // namespace lp
