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
