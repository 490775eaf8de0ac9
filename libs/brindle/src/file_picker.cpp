#include "brindle/file_picker.h"

#include <QFileDialog>

namespace lp {

namespace {

class DesktopFilePicker : public FilePicker {
 public:
  bool chooseOpenFile(QWidget* owner, const QString& filter, QString& path) override {
    return take(QFileDialog::getOpenFileName(owner, {}, {}, filter), path);
  }
  bool chooseSaveFile(QWidget* owner, const QString& filter, QString& path) override {
    return take(QFileDialog::getSaveFileName(owner, {}, {}, filter), path);
  }
  bool chooseOpenFiles(QWidget* owner, const QString& filter, QStringList& paths) override {
    const QStringList chosen = QFileDialog::getOpenFileNames(owner, {}, {}, filter);
    if (chosen.isEmpty()) return false;
    paths = chosen;
    return true;
  }

 private:
  static bool take(const QString& chosen, QString& path) {
    if (chosen.isEmpty()) return false;
    path = chosen;
    return true;
  }
};

FilePicker* installedPicker = nullptr;

}  // namespace

FilePicker& filePicker() {
  static DesktopFilePicker desktop;
  return installedPicker ? *installedPicker : desktop;
}

void setFilePicker(FilePicker* picker) { installedPicker = picker; }

}  // namespace lp
