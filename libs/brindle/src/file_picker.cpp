#include "brindle/file_picker.h"

#include <QFileDialog>

namespace lp {

namespace {

class DesktopFilePicker : public FilePicker {
 public:
  bool chooseFiles(QWidget* owner, const QString& title, const QString& filter, QStringList& files) override {
    const QStringList chosen = QFileDialog::getOpenFileNames(owner, title, QString(), filter);
    if (chosen.isEmpty()) return false;
    files = chosen;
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
